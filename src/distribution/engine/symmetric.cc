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
// the first part (1 - e^(-a L)) / a = L - L phi(a L), phi(z) =
// 1 - (1 - e^-z) / z, kept as L (exact) minus a small correction, K of
// the size of a. The deviation is at most 1/4 here, so that J <= 1/(2a)
// and a L <= log 2.
struct Deviation {
  LD correction;  // J(L) - L
  LD slope;       // dJ / dL
};

// phi(z) = z/2 - z^2/6 + z^3/24 - ... for 0 <= z <= 1.
LD Phi(LD z) {
  LD term = 1, sum = 0;
  for (int k = 1; k < 40; ++k) {
    term *= -z / (k + 1);  // (-z)^k / (k+1)!
    sum -= term;
    if (std::fabs(term) <= kSeriesEnd * sum) break;
  }
  return sum;
}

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
  return {-l * Phi(a * l) + k, slope};
}

}  // namespace

Quad SymmetricLogOdds(Quad a, double deviation) {
  // J(L) = deviation B(a, a); J rises and is concave, so Newton's method
  // from L = 0 climbs to the root without passing it.
  const Quad target = Quad{deviation} * expq(LogBeta(a, a));
  const LD al = static_cast<LD>(a);
  Quad l = 0;
  for (int i = 0; i < 60; ++i) {
    const Deviation d = DeviationAt(al, static_cast<LD>(l));
    const Quad step = (target - l - d.correction) / d.slope;
    l += step;
    if (fabsq(step) <= kLogNewtonEnd * (1 + l)) break;
  }
  return l;
}

}  // namespace ombrix::distribution::engine
