// Quantile of the Beta distribution.
#ifndef OMBRIX_DISTRIBUTION_BETA_H_
#define OMBRIX_DISTRIBUTION_BETA_H_

namespace ombrix::distribution {

// The x in [0, 1] with I_x(alpha, beta) = p, within one ULP (correctly
// rounded in all but the rarest cases) for every alpha, beta from the
// smallest positive double to the largest; a quantile below the doubles is
// 0. p = 0 gives 0 and p = 1 gives 1 whatever the shapes; an infinite
// alpha puts the mass at 1 (result 1), an infinite beta at 0. NaN outside
// alpha > 0, beta > 0, 0 <= p <= 1, for a NaN argument and for two
// infinite shapes. Bounded time. Safe to call from several threads at once.
double Quantile(double alpha, double beta, double p);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BETA_H_
