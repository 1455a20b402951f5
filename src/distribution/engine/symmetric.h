// The centre of a symmetric Beta(a, a) distribution with a small shape.
// There I_x(a, a) is 1/2 plus a deviation of the size of a: computed as a
// difference from 1/2, its digits would be those of 1/2, and the quantile
// would be uncertain by 1e-19 / a. The deviation is computed directly.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_SYMMETRIC_H_
#define OMBRIX_DISTRIBUTION_ENGINE_SYMMETRIC_H_

#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// For Beta(a, a), 0 < a <= kSymmetricShape (regimes.h), and
// 0 < deviation <= kCentre:
// L = log(y / x) >= 0 at the x < 1/2 with 1/2 - I_x(a, a) = deviation,
// to an absolute error of about 1e-19 a (x = 1 / (1 + e^L), whose relative
// error is at most L's absolute one; the quantile of 1/2 + deviation is
// 1 - x, and an F(2a, 2a) quantile is e^-L or e^L). The callers then take
// the polish step (bounded_tails.h), which decides the rounding where that
// error leaves it open.
Quad SymmetricLogOdds(Quad a, double deviation);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_SYMMETRIC_H_
