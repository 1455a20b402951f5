// The regularized incomplete beta and gamma functions, both tails, at any
// finite positive shapes: the engine under every distribution here. Which
// method serves which region is mapped in MAP.md.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_INCOMPLETE_H_
#define OMBRIX_DISTRIBUTION_ENGINE_INCOMPLETE_H_

#include "distribution/engine/kernels.h"
#include "distribution/engine/large_shapes.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// I_x(a, b) and 1 - I_x(a, b), each to a relative error of about 1e-18
// (the smaller of the two is never formed as 1 minus the other). The
// method depends on the shapes (regimes.h; MAP.md gives each one's
// guarantee and tables), tried in this order:
//   both at or above kQuadratureShape: quadrature relative to the density
//     at x (large_shapes.h);
//   one above kLargeShape, the other below kQuadratureShape: the
//     gamma-function series of the large shape;
//   a whole-number shape from 1 to below kQuadratureShape beside one of at
//     least 1: the finite sum of positive terms in quadruple precision (the
//     smaller whole shape where both are);
//   otherwise: Boost.Math in long double.
TailPair IncompleteBeta(const BetaPoint& p);

// The Beta(a, b) density at the point, x^(a-1) y^(b-1) / B(a, b).
LD BetaDensity(const BetaPoint& p);

// P(a, x) and Q(a, x) = 1 - P(a, x), with n = x - a; a quadrature above
// kLargeShape (large_shapes.h), Boost.Math in long double below.
TailPair IncompleteGamma(Quad a, Quad x, Quad n);

// The Gamma(a) density at x, x^(a-1) e^-x / Gamma(a).
LD GammaDensity(Quad a, Quad x, Quad n);

// A point of Beta(a, b) given by its deviation n = x (a+b) - a alone.
BetaPoint PointFromDeviation(Quad a, Quad b, Quad n);

// The z > 0 with P(a, z) = target (lower) or Q(a, z) = target; +Inf when
// it lies beyond the doubles, 0 below them.
LD GammaQuantile(Quad a, LD target, bool lower);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_INCOMPLETE_H_
