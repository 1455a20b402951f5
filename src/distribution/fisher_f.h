// The F distribution.
#ifndef OMBRIX_DISTRIBUTION_FISHER_F_H_
#define OMBRIX_DISTRIBUTION_FISHER_F_H_

#include <string_view>

namespace ombrix::distribution {

// `kind` "cdf": the distribution function at f (0 at f = 0, 1 at +Inf);
// "pdf": the density at f (0 for f < 0; at f = 0 the limit: +Inf for
// d1 < 2, 1 for d1 = 2, 0 for d1 > 2); any other text: the quantile of
// probability f (0 at 0, +Inf at 1). NaN outside d1 > 0, d2 > 0, for a
// negative argument of the distribution function, a probability outside
// [0, 1] and NaN inputs.
double F(std::string_view kind, double d1, double d2, double f);

double FCdf(double d1, double d2, double f);
double FPdf(double d1, double d2, double f);
double FQuantile(double d1, double d2, double q);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_FISHER_F_H_
