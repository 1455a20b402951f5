#include "distribution/engine/large_shapes.h"

#include <algorithm>
#include <cmath>

namespace ombrix::distribution::engine {
namespace {

constexpr int kNodes = GaussLegendre::kNodes;

}  // namespace

// By Newton's method on the Legendre polynomial P_16.
const GaussLegendre& GaussLegendreRule() {
  static const GaussLegendre rule = [] {
    GaussLegendre g{};
    for (int i = 0; i < kNodes / 2; ++i) {
      LD x = std::cos(3.14159265358979323846264338327950288L * (i + 0.75L) / (kNodes + 0.5L));
      LD derivative = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        LD p0 = 1, p1 = x;
        for (int j = 2; j <= kNodes; ++j) {
          const LD p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
          p0 = p1;
          p1 = p2;
        }
        derivative = kNodes * (x * p1 - p0) / (x * x - 1);
        const LD step = p1 / derivative;
        x -= step;
        if (std::fabs(step) < 1e-21L) break;
      }
      const LD w = 2 / ((1 - x * x) * derivative * derivative);
      g.node[i] = -x, g.weight[i] = w;
      g.node[kNodes - 1 - i] = x, g.weight[kNodes - 1 - i] = w;
    }
    return g;
  }();
  return rule;
}

namespace {

// int_0^end exp(L(h)) dh for L(0) = 0, L falling and concave. Each piece
// is short enough that L changes by at most about 5 over it (from the
// slope) and its curvature by at most about 6: there 16 Gauss-Legendre
// nodes integrate exp(L) to about 1e-24. The pieces end where L is below
// -64 (1e-28 of the start) or at `end`; a piece may not be shorter than
// 1e-3 of the way done, which bounds their number.
template <typename Decay>
LD IntegrateDecay(const Decay& decay, LD end) {
  const GaussLegendre& rule = GaussLegendreRule();
  LD h = 0, total = 0;
  for (int piece = 0; piece < 400; ++piece) {
    LD slope, curvature;
    decay.Derivatives(h, &slope, &curvature);
    LD step = end - h;
    if (slope < 0) step = std::min(step, 5 / -slope);
    if (curvature < 0) step = std::min(step, 2.5L / std::sqrt(-curvature));
    step = std::max(step, std::min(end - h, h * 1e-3L));
    LD sum = 0;
    for (int i = 0; i < kNodes; ++i) {
      sum += rule.weight[i] * std::exp(decay.Value(h + step * (1 + rule.node[i]) / 2));
    }
    total += sum * step / 2;
    h += step;
    if (!(h < end) || decay.Value(h) < -64) break;
  }
  return total;
}

// log(f(x - h) / f(x)) for the Beta(a, b) density f, x at or below its
// mode: (a-1) log1pmx(-h/x) + (b-1) log1pmx(h/y) - s h with
// s = (a-1)/x - (b-1)/y >= 0; every term <= 0.
struct BetaDecay {
  LD a1, b1, x, y, s;
  LD Value(LD h) const { return a1 * Log1pmx(-h / x) + b1 * Log1pmx(h / y) - s * h; }
  // The slope as -s and two terms <= 0: the textbook -(a-1)/u + (b-1)/v
  // cancels to nothing when both shapes are huge.
  void Derivatives(LD h, LD* d1, LD* d2) const {
    const LD u = x - h, v = y + h;
    *d1 = -s - a1 * h / (x * u) - b1 * h / (y * v);
    *d2 = -a1 / (u * u) - b1 / (v * v);
  }
};

// The lower tail for x at or below the mode.
LD BetaLowerTail(const BetaPoint& p) {
  const LD x = static_cast<LD>(p.x), y = static_cast<LD>(p.y);
  // s = ((a-1) y - (b-1) x) / (x y), and (a-1) y - (b-1) x = x - y - n.
  const BetaDecay decay{static_cast<LD>(p.a - 1), static_cast<LD>(p.b - 1), x, y,
                        static_cast<LD>((p.x - p.y - p.n) / (p.x * p.y))};
  const LD density = static_cast<LD>(expq(LogBetaKernel(p)) / (p.x * p.y));
  return density * IntegrateDecay(decay, x);
}

// log(f(x -+ h) / f(x)) for the Gamma(a) density below (lower) or above
// its mode: (a-1) log1pmx(-+h/x) -+ s h, s = (a-1)/x - 1.
struct GammaDecay {
  LD a1, x, s;
  bool upper;
  LD Value(LD h) const {
    return upper ? a1 * Log1pmx(h / x) + s * h : a1 * Log1pmx(-h / x) - s * h;
  }
  // Likewise from s rather than (a-1)/u - 1, which cancels near the mode.
  void Derivatives(LD h, LD* d1, LD* d2) const {
    const LD u = upper ? x + h : x - h;
    *d1 = (upper ? s : -s) - a1 * h / (x * u);
    *d2 = -a1 / (u * u);
  }
};

}  // namespace

TailPair IncompleteBetaByQuadrature(const BetaPoint& p) {
  // At or below the mode (a-1)/(a+b-2) exactly when n <= x - y.
  if (p.n <= p.x - p.y) {
    const LD lower = BetaLowerTail(p);
    return {lower, 1 - lower};
  }
  const LD upper = BetaLowerTail({p.b, p.a, p.y, p.x, -p.n});
  return {1 - upper, upper};
}

TailPair IncompleteGammaByQuadrature(Quad a, Quad x, Quad n) {
  const bool upper = n > -1;  // above the mode a - 1
  const GammaDecay decay{static_cast<LD>(a - 1), static_cast<LD>(x), static_cast<LD>((-n - 1) / x),
                         upper};
  const LD density = static_cast<LD>(expq(LogGammaKernel(a, x, n)) / x);
  const LD tail = density * IntegrateDecay(decay, upper ? HUGE_VALL : static_cast<LD>(x));
  return upper ? TailPair{1 - tail, tail} : TailPair{tail, 1 - tail};
}

}  // namespace ombrix::distribution::engine
