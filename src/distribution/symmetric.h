// The centre of a symmetric Beta(a, a) distribution with a small shape.
// There I_x(a, a) is 1/2 plus a deviation of the size of a: computed as a
// difference from 1/2, its digits would be those of 1/2, and the quantile
// would be uncertain by 1e-19 / a. The deviation is computed directly.
#ifndef OMBRIX_DISTRIBUTION_SYMMETRIC_H_
#define OMBRIX_DISTRIBUTION_SYMMETRIC_H_

#include "distribution/wide.h"

namespace ombrix::distribution {

// Up to this shape the deviation below is computed (its series in
// binomial coefficients of -2a converges for any a <= 1); the general
// solver, with an absolute error of about 1e-19 in I_x, is within 1e-18
// of the quantile from a = 0.2 on.
inline constexpr double kSymmetricShape = 1;

// For Beta(a, a), 0 < a <= kSymmetricShape, and 0 < deviation <= 1/4:
// L = log(y / x) >= 0 at the x < 1/2 with 1/2 - I_x(a, a) = deviation,
// to a relative error of about 1e-19 (x = 1 / (1 + e^L); the quantile of
// 1/2 + deviation is 1 - x, and an F(2a, 2a) quantile is e^-L or e^L).
Quad SymmetricLogOdds(Quad a, double deviation);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_SYMMETRIC_H_
