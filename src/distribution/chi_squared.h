// The chi-square distribution.
#ifndef OMBRIX_DISTRIBUTION_CHI_SQUARED_H_
#define OMBRIX_DISTRIBUTION_CHI_SQUARED_H_

#include "distribution/evaluation_kind.h"

namespace ombrix::distribution {

// kCdf: the distribution function at c (0 for c <= 0, 1 at +Inf);
// kPdf: the density at c (0 for c < 0; at c = 0: +Inf for k < 2, 1/2 for
// k = 2, 0 for k > 2); kQuantile: the quantile of probability c (0 at
// 0, +Inf at 1). k is the degrees of freedom. NaN outside k > 0, for a
// probability outside [0, 1] and NaN inputs.
double ChiSquared(EvaluationKind kind, double k, double c);

double ChiSquaredCdf(double k, double c);
double ChiSquaredPdf(double k, double c);
double ChiSquaredQuantile(double k, double q);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_CHI_SQUARED_H_
