#include "distribution/engine/tiny_shape.h"

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/expint.hpp>
#include <cmath>

#include "distribution/engine/boost_policy.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"

namespace ombrix::distribution::engine {
namespace {

constexpr LD kEulerGamma = 0.577215664901532860606512090082402431L;

// To first order in s, the far tail is
//   1 - I_v(s, B) = Phi(v) / B(s, B),  Phi(v) = int_v^1 (1-u)^(B-1) / u du,
// (the integrand's u^(s-1) is u^-1 to a relative s log(1/u)), and
// Phi(v) = -log v + G(v) with G smooth and of the size of log B. The
// quantile solves log v = G(v) - R for R = target B(s, B); the large
// parts of G (1/B for a small B, log T for a large one) are kept in
// quadruple precision beside R.
struct Remainder {
  Quad exact_part;  // the part of G - R formed in quadruple precision
  LD rest;          // the rest of G, of the size of its last terms
};

// B up to kLargeShape (above it, as for the gamma-function series of the
// incomplete beta function, the expansion in 1/B below), with B v <= 1.3 and v <= 1/e (which R >= 1
// and a start at or below -1 guarantee: for B >= 1, Phi(v) <= E1((B-1) v) and Phi(v) <= -log v; for
// B < 1, G falls, so that log v stays below its start):
//   G(v) = 1/B - (psi(1+B) + gamma) - sum_{n>=1} (1-B)_n v^n / (n n!)
// from int_0^1 ((1-u)^(B-1) - 1) / u du = -(psi(B) + gamma) and the
// binomial series of (1-u)^(B-1) on (0, v). With B v <= 1.3 and v <= 1/2
// the terms fall from the third on and nothing cancels.
LD SmallOtherSeries(LD big, LD v) {
  LD term = 1, sum = 0;
  for (int n = 1; n < 400; ++n) {
    term *= (n - big) * v / n;  // (1-B)_n v^n / n!
    const LD add = term / n;
    sum += add;
    if (std::fabs(add) <= kSeriesEnd * (1 + std::fabs(sum))) break;
  }
  return -sum;
}

// B above kLargeShape: with T = B - 1/2 and W = -T log(1 - v), the
// expansion of the gamma-function series at s = 0 (see incomplete.cc),
//   Phi(v) = E1(W) + sum_k c_k T^-2k Q(2k, W),
// c_k = (2k-1)! g_k, g_k the coefficients of (t/2) / sinh(t/2) in t^2k;
// E1(W) = -gamma - log W + Ein(W), log W = log T + log v + log(-log(1-v)/v).
// T above kLargeShape makes the fourth term below 1e-34.
LD LargeOtherRest(LD t, LD v) {
  const LD w = -t * std::log1p(-v);
  LD ein = 0;
  if (w <= 4) {
    LD term = -1;
    for (int n = 1; n < 80; ++n) {
      term *= -w / n;  // (-1)^(n+1) W^n / n!
      const LD add = term / n;
      ein += add;
      if (std::fabs(add) <= kSeriesEnd * std::fabs(ein)) break;
    }
  } else {
    ein = boost::math::expint(1, w, NoThrow()) + kEulerGamma + std::log(w);
  }
  // Q(2k, W) = e^-W sum_{j < 2k} W^j / j!.
  static const LD kC[] = {-1.0L / 24, 7.0L / 960, -31.0L / 8064};
  LD correction = 0, t_power = 1, partial = 0, wj = 1;
  int j = 0;
  for (int k = 1; k <= 3; ++k) {
    t_power /= t * t;
    for (; j < 2 * k; ++j) {
      partial += wj;
      wj *= w / (j + 1);
    }
    correction += kC[k - 1] * t_power * std::exp(-w) * partial;
  }
  return -kEulerGamma - std::log(-std::log1p(-v) / v) + ein + correction;
}

}  // namespace

std::optional<Quad> TinyShapeFarTailLogQuantile(Quad s, Quad big, double target) {
  const Quad r = Quad{target} * expq(LogBeta(s, big));
  if (!(r >= 1)) return std::nullopt;
  const bool large = big > kLargeShape;
  const LD b = static_cast<LD>(big), t = b - 0.5L;
  // The parts of G - R that are large: 1/B - R, or -log T - R.
  const Quad exact_part = large ? -logq(big - Quad{0.5}) - r : 1 / big - r;
  const LD psi = large ? 0 : boost::math::digamma(1 + b, NoThrow()) + kEulerGamma;
  auto rest = [&](LD v) {
    if (v <= 0) return large ? -kEulerGamma : -psi;
    return large ? LargeOtherRest(t, v) : SmallOtherSeries(b, v) - psi;
  };
  // Newton's method on h(l) = l - G(e^l) + R, h'(l) = (1 - v)^(B-1); G
  // changes little with l where the tail is dominated by log(1/v), so
  // the first step lands close.
  Quad l = exact_part + rest(0);
  // Beyond 1/e (possible only for B < 1, where G falls) the tail is not
  // dominated by log(1/v).
  if (!(l <= -1)) return std::nullopt;
  for (int i = 0; i < 40; ++i) {
    if (l < -12000) return l;  // beyond any double's reach
    const LD v = std::exp(static_cast<LD>(l));
    const Quad h = l - exact_part - rest(v);
    const LD slope = std::exp((b - 1) * std::log1p(-v));
    const Quad step = h / slope;
    l -= step;
    if (fabsq(step) <= kLogNewtonEnd) break;
  }
  return l;
}

}  // namespace ombrix::distribution::engine
