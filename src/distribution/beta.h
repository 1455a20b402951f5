// Quantile of the Beta distribution.
#ifndef OMBRIX_DISTRIBUTION_BETA_H_
#define OMBRIX_DISTRIBUTION_BETA_H_

namespace ombrix::distribution {

// The x in [0, 1] with I_x(alpha, beta) = p. p = 0 gives 0 and p = 1 gives 1
// whatever the shapes. NaN outside alpha > 0, beta > 0, 0 <= p <= 1, for a
// NaN argument, and for a shape above 1e10 (where no method here finishes
// in bounded time). Safe to call from several threads at once.
double Quantile(double alpha, double beta, double p);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BETA_H_
