#include "distribution/engine/symmetric.h"

#include <cmath>

#include "distribution/engine/kernels.h"
#include "distribution/engine/large_shapes.h"

namespace ombrix::distribution::engine {
namespace {

constexpr LD kLog2 = 0.693147180559945309417232121458176568L;

// 1/2 - I_x(a, a) = J(L) / B(a, a) for x < 1/2, where with t the log
// odds of u (du = u (1-u) dt, u (1-u) = 1 / (2 cosh(t/2))^2)
//   J(L) = int_0^L (2 cosh(t/2))^(-2a) dt
//        = int_0^L e^(-a t) dt + K(L),
//   K(L) = int_0^L e^(-a t) ((1 + e^-t)^(-2a) - 1) dt,
// the first part -expm1(-a L) / a, of the size of L, in quadruple
// precision; K, negative and small (|K| <= 2a int_0^inf log(1 + e^-t) dt
// = a pi^2 / 6), in long double. The deviation is at most 1/4 here, so
// that J <= 1/(2a) and a L <= log 2.
//
// The first part must be exact to far below a long double's unit: the
// quantile is x = 1 / (1 + e^L), of relative error the absolute error of
// L, and L reaches 745 (where x leaves the doubles) for a shape of 1e-3
// at a quarter from 1/2. Formed in long double, as L - L phi(a L), its
// correction of up to a third of L carried 745 x 1e-19 = 1e-16 of x, half
// a unit. K's error, a few units of long double in a, moves L by about
// 1e-18 a: 1e-21 for a shape of 1e-3, and at a shape of 1 a hundredth of
// a unit of x.
struct Deviation {
  LD k;      // K(L)
  LD slope;  // dJ / dL
};

Deviation DeviationAt(LD a, LD l) {
  // K on (0, min(L, log 2)) by the 16-point Gauss-Legendre rule: the
  // integrand is analytic within pi of the real axis, so that on an
  // interval of half-length 0.35 the rule's error is below 1e-30.
  const LD head = std::min(l, kLog2);
  auto integrand = [&](LD t) {
    return std::exp(-a * t) * std::expm1(-2 * a * std::log1p(std::exp(-t)));
  };
  LD k = GaussLegendre16(integrand, 0, head);
  if (l > kLog2) {
    // Beyond log 2, (1 + e^-t)^(-2a) - 1 = sum_k c_k e^(-k t) with
    // c_k = binom(-2a, k) and e^-t <= 1/2: term by term,
    // sum_k c_k (2^-(a+k) - e^(-(a+k) L)) / (a + k).
    LD c = 1, half = std::exp2(-a), far = std::exp(-a * l), e_l = std::exp(-l);
    for (int j = 1; j < 200; ++j) {
      c *= (-2 * a - (j - 1)) / j;
      half /= 2;
      far *= e_l;
      const LD add = c * (half - far) / (a + j);
      k += add;
      if (std::fabs(add) <= kSeriesEnd * std::fabs(k)) break;
    }
  }
  const LD slope = std::exp(-a * l - 2 * a * std::log1p(std::exp(-l)));
  return {k, slope};
}

}  // namespace

Quad SymmetricLogOdds(Quad a, double deviation) {
  // J(L) = deviation B(a, a). J rises and is concave, so that Newton's
  // method from below the root climbs to it without passing it. The
  // start is the root of J's first part alone, -log(1 - a target) / a
  // (a target = a B(a, a) deviation < 1/2): below the root, as K < 0.
  // Near the root each step leaves about a step^2 a / 2 (|J''/J'| <= a)
  // and K's long double error, about 1e-19 a: a step below kStepEnd of
  // (1 + L) ends the climb. (A tighter end would never be met where K's
  // error exceeds it, near a shape of 1.)
  constexpr double kStepEnd = 1e-17;
  const Quad target = Quad{deviation} * expq(LogBeta(a, a));
  const LD al = static_cast<LD>(a);
  Quad l = a * target < 1 ? -log1pq(-a * target) / a : Quad{0};
  for (int i = 0; i < 60; ++i) {
    const Deviation d = DeviationAt(al, static_cast<LD>(l));
    const Quad j = -expm1q(-a * l) / a + d.k;
    const Quad step = (target - j) / d.slope;
    l += step;
    if (fabsq(step) <= kStepEnd * (1 + l)) break;
  }
  return l;
}

}  // namespace ombrix::distribution::engine
