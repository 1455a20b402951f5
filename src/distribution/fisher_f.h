// The F distribution.
#ifndef OMBRIX_DISTRIBUTION_FISHER_F_H_
#define OMBRIX_DISTRIBUTION_FISHER_F_H_

#include "distribution/evaluation_kind.h"

namespace ombrix::distribution {

// kCdf: the distribution function at f (0 at f = 0, 1 at +Inf);
// kPdf: the density at f (0 for f < 0; at f = 0 the limit: +Inf for
// d1 < 2, 1 for d1 = 2, 0 for d1 > 2); kQuantile: the quantile of
// probability f (0 at 0, +Inf at 1). NaN outside d1 > 0, d2 > 0, for a
// negative argument of the distribution function, a probability outside
// [0, 1] and NaN inputs.
double FisherF(EvaluationKind kind, double d1, double d2, double f);

double FisherFCdf(double d1, double d2, double f);
// 1 - FisherFCdf(d1, d2, f), computed as the upper tail (without the
// cancellation of 1 - cdf): 1 at f = 0, 0 at +Inf, NaN where the
// distribution function is.
double FisherFUpperTail(double d1, double d2, double f);
double FisherFPdf(double d1, double d2, double f);
double FisherFQuantile(double d1, double d2, double q);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_FISHER_F_H_
