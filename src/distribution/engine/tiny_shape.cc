#include "distribution/engine/tiny_shape.h"

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/expint.hpp>
#include <boost/math/special_functions/polygamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>

#include "distribution/engine/boost_policy.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/large_shapes.h"
#include "distribution/engine/regimes.h"

namespace ombrix::distribution::engine {
namespace {

constexpr LD kEulerGamma = 0.577215664901532860606512090082402431L;
constexpr LD kZeta2 = 1.644934066848226436472415166646025189L;  // pi^2 / 6
constexpr LD kZeta3 = 1.202056903159594285399738161511449991L;

// The far tail, times B(s, B), is
//   R = int_v^1 u^(s-1) (1-u)^(B-1) du
//     = (1 - v^s) / s + (B(s, B) - 1/s) - int_0^v u^(s-1) ((1-u)^(B-1) - 1) du.
// Its first part, -expm1(s log v) / s = -log v (1 + s log v / 2 + ...), is
// taken whole: to first order in s it would be -log v, short by
// s log(v)^2 / 2, which reaches 2.8e5 s in log v at v = e^-745 (a unit in
// the last place from s = 4e-22 on). The constant is -(psi(B) + gamma) +
// s c1(B), c1 = (zeta(2) - psi'(B) + (psi(B) + gamma)^2) / 2, from the
// series of log Gamma(1+s) and log Gamma(B+s) in s, and its term in s^2,
// s^2 c2(B) (below). The last integral is exact in s for a small B (its
// series below carries v^s and s); for a large B it is the expansion in 1/B
// at s = 0 plus s M1(log v) + s^2 M2(log v) / 2 (see LastIntegralTerms).
// What is left is of order s^3: s^3 (log B)^4 / 24 from the constant, below
// 1e-20 in log v for s up to kTinyShape (1e-10) and any B below 1e300, and
// s^3 (1 + |log v|)^3 / 6 <= 7e-23 from the integral.
// With G(v) = 1/B - (psi(1+B) + gamma) - (the last integral), smooth and of
// the size of log B, the quantile solves
//   expm1(s l) / s = G(e^l) + s c1 - R,  l = log v,
// whose large parts (1/B for a small B, log T for a large one, and R) are
// kept in quadruple precision.
struct Remainder {
  Quad exact_part;  // the part of G - R formed in quadruple precision
  LD rest;          // the rest of G, of the size of its last terms
};

// B up to kLargeShape (above it, as for the gamma-function series of the
// incomplete beta function, the expansion in 1/B below), with B v <= 1.3 and v <= 1/e (which R >= 1
// and a start at or below -1 guarantee: for B >= 1, the tail is at most E1((B-1) v) and at most
// -log v; for B < 1, G falls, so that log v stays below its start):
//   G(v) = 1/B - (psi(1+B) + gamma) - v^s sum_{n>=1} (1-B)_n v^n / ((n + s) n!)
// from int_0^1 ((1-u)^(B-1) - 1) / u du = -(psi(B) + gamma) and the
// binomial series of (1-u)^(B-1) on (0, v). With B v <= 1.3 and v <= 1/2
// the terms fall from the third on and nothing cancels.
LD SmallOtherSeries(LD s, LD big, LD v) {
  LD term = 1, sum = 0;
  for (int n = 1; n < 400; ++n) {
    term *= (n - big) * v / n;  // (1-B)_n v^n / n!
    const LD add = term / (n + s);
    sum += add;
    if (std::fabs(add) <= kSeriesEnd * (1 + std::fabs(sum))) break;
  }
  return -std::exp(s * std::log(v)) * sum;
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

// For a large B, the last integral's terms in s: s M1(l) + s^2 M2(l) / 2,
//   Mk(l) = int_-inf^l t^k ((1 - e^t)^(B-1) - 1) dt,  l = log v,
// (u = e^t; u^(s-1) = u^-1 (1 + s log u + (s log u)^2 / 2 + ...)); in the
// far tail B v < 1, so that M1 <= (1 + |l|) and |M2| <= (1 + |l|)^2. About
// t0 = -log(B-1) the integrand turns from -t^k (above t0 + 4, where
// (1-u)^(B-1) <= e^-e^4 <= 2e-24 of it is left out) to -t^k (B-1) e^t
// (below t0 - 32, where the part left out is below e^-32 (1 + |t|)^2); in
// between, 16-point Gauss-Legendre rules on pieces of length 2 (the
// integrand is analytic within about 1.5 of the real axis: a relative 1e-14
// each).
struct ShapeTerms {
  LD m1, m2;
};
ShapeTerms LastIntegralTerms(LD b, LD l) {
  const LD t0 = -std::log(b - 1), lo = t0 - 32, hi = std::min(l, t0 + 4);
  ShapeTerms m{0, 0};
  auto inner = [&](LD t) { return std::expm1((b - 1) * std::log1p(-std::exp(t))); };
  for (LD from = lo; from < hi; from += 2) {
    const LD to = std::min(from + 2, hi);
    m.m1 += GaussLegendre16([&](LD t) { return t * inner(t); }, from, to);
    m.m2 += GaussLegendre16([&](LD t) { return t * t * inner(t); }, from, to);
  }
  if (l > hi) {  // int_hi^l -t^k dt
    m.m1 += (hi * hi - l * l) / 2;
    m.m2 += (hi * hi * hi - l * l * l) / 3;
  }
  return m;
}

}  // namespace

std::optional<Quad> TinyShapeFarTailLogQuantile(Quad s, Quad big, double target) {
  const Quad r = Quad{target} * expq(LogBeta(s, big));
  if (!(r >= 1)) return std::nullopt;
  const bool large = big > kLargeShape;
  const LD b = static_cast<LD>(big), t = b - 0.5L;
  // The parts of G - R that are large: 1/B - R, or -log T - R.
  const Quad exact_part = large ? -logq(big - Quad{0.5}) - r : 1 / big - r;
  // The constant's term in s (above), with psi(B) = psi(1+B) - 1/B and
  // psi'(B) = psi'(1+B) + 1/B^2, whose 1/B^2 cancel: for a small B,
  // c1 = (zeta(2) - psi'(1+B) + P^2 - 2P/B) / 2, P = psi(1+B) + gamma.
  const LD p1 = boost::math::digamma(1 + b, NoThrow()) + kEulerGamma;
  const LD q2 = kZeta2 - boost::math::trigamma(1 + b, NoThrow());
  const LD q3 = -kZeta3 / 3 - boost::math::polygamma(2, 1 + b, NoThrow()) / 6;
  const LD c1 = (q2 + p1 * p1 - 2 * p1 / b) / 2;
  // The term in s^2 likewise (its 1/B^3 and 1/B^2 cancel):
  // c2 = Q3 + ((Q2 + P^2) / B - P Q2) / 2 - P^3 / 6, Q2 = zeta(2) - psi'(1+B),
  // Q3 = -zeta(3) / 3 - psi''(1+B) / 6.
  const LD c2 = q3 + ((q2 + p1 * p1) / b - p1 * q2) / 2 - p1 * p1 * p1 / 6;
  const LD small = static_cast<LD>(s);
  auto rest = [&](LD v) {
    if (v <= 0) return large ? -kEulerGamma : -p1;
    return large ? LargeOtherRest(t, v) : SmallOtherSeries(small, b, v) - p1;
  };
  const Quad constant_s = Quad{small * c1 + small * small * c2};
  // expm1(s l) / s (near l: s l is far below 1), in quadruple precision.
  auto main_part = [&](Quad l) { return expm1q(s * l) / s; };
  // Newton's method on h(l) = expm1(s l) / s - (G(e^l) + s c1 - R), with
  // h'(l) = (1 - v)^(B-1) e^(s l) near enough; G changes little with l
  // where the tail is dominated by log(1/v), so the first step lands close.
  Quad l = exact_part + rest(0) + constant_s;
  // Beyond 1/e (possible only for B < 1, where G falls) the tail is not
  // dominated by log(1/v).
  if (!(l <= -1)) return std::nullopt;
  // For a large B, the last integral's terms in s are taken at the start
  // and again where Newton's steps end (they move by s |l| for a unit of
  // l), and the steps resumed from there.
  LD first_order = 0;  // s M1 + s^2 M2 / 2
  auto terms = [&] {
    const ShapeTerms m = LastIntegralTerms(b, static_cast<LD>(l));
    return small * m.m1 + small * small * m.m2 / 2;
  };
  auto solve = [&] {
    for (int i = 0; i < 40; ++i) {
      if (l < -12000) return;  // beyond any double's reach
      const LD v = std::exp(static_cast<LD>(l));
      const Quad h = main_part(l) - exact_part - rest(v) - constant_s + Quad{first_order};
      const LD slope = std::exp((b - 1) * std::log1p(-v) + small * static_cast<LD>(l));
      const Quad step = h / slope;
      l -= step;
      if (fabsq(step) <= kLogNewtonEnd) return;
    }
  };
  if (large) first_order = terms();
  solve();
  if (large && l >= -12000) {
    first_order = terms();
    solve();
  }
  return l;
}

}  // namespace ombrix::distribution::engine
