// The incomplete beta and gamma functions at large shapes, where series and
// continued fractions need about sqrt(shape) terms and lose about
// shape x epsilon of accuracy: the density at the point (from the kernels,
// in quadruple precision) times the integral of the density relative to
// it, taken from the point away from the mode, where the integrand falls
// monotonically from 1 and is smooth.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_LARGE_SHAPES_H_
#define OMBRIX_DISTRIBUTION_ENGINE_LARGE_SHAPES_H_

#include "distribution/engine/kernels.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// The 16-point Gauss-Legendre rule on [-1, 1], computed once.
struct GaussLegendre {
  static constexpr int kNodes = 16;
  LD node[kNodes];
  LD weight[kNodes];
};
const GaussLegendre& GaussLegendreRule();

// int_lo^hi f by the rule above.
template <typename F>
LD GaussLegendre16(const F& f, LD lo, LD hi) {
  const GaussLegendre& rule = GaussLegendreRule();
  const LD half = (hi - lo) / 2, mid = (hi + lo) / 2;
  LD sum = 0;
  for (int i = 0; i < GaussLegendre::kNodes; ++i)
    sum += rule.weight[i] * f(mid + half * rule.node[i]);
  return sum * half;
}

// I_x(a, b) and 1 - I_x(a, b) for a, b >= 1 (accurate for any size; the
// work is a few hundred evaluations of log1pmx, some 10 microseconds).
TailPair IncompleteBetaByQuadrature(const BetaPoint& p);

// P(a, x) and Q(a, x) for a >= 1; n = x - a.
TailPair IncompleteGammaByQuadrature(Quad a, Quad x, Quad n);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_LARGE_SHAPES_H_
