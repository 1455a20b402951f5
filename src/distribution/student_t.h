// Student's t distribution with location 0 and scale 1.
#ifndef OMBRIX_DISTRIBUTION_STUDENT_T_H_
#define OMBRIX_DISTRIBUTION_STUDENT_T_H_

#include "distribution/evaluation_kind.h"

namespace ombrix::distribution {

// kCdf: the distribution function at t (exactly 0.5 at t = 0);
// kPdf: the density at t; kQuantile: the quantile of probability t
// (exactly 0 at 0.5, -Inf at 0, +Inf at 1). nu is the degrees of freedom.
// NaN outside nu > 0, outside [0, 1] for a probability, and for NaN inputs.
double StudentT(EvaluationKind kind, double nu, double t);

double StudentTCdf(double nu, double t);
double StudentTPdf(double nu, double t);
double StudentTQuantile(double nu, double q);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_STUDENT_T_H_
