#include "distribution/engine/incomplete.h"

#include <algorithm>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <optional>

#include "distribution/engine/asymptotes.h"
#include "distribution/engine/boost_policy.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/solve_tail.h"
#include "distribution/engine/stirling.h"

namespace ombrix::distribution::engine {
namespace {

TailPair BoostBeta(const BetaPoint& p) {
  // Boost is given the smaller of x and y, as the variable of its own
  // tail: the other, 1 minus it, is then formed from a number near 1.
  const bool mirrored = p.x > p.y;
  const LD s1 = static_cast<LD>(mirrored ? p.b : p.a), s2 = static_cast<LD>(mirrored ? p.a : p.b);
  const Quad exact = mirrored ? p.y : p.x;
  const LD v = static_cast<LD>(exact);
  // The point in long double differs from the exact one by up to 2^-64 of
  // it, which a far tail magnifies up to the shape: a first-order term
  // takes it back where there was a rounding.
  const LD shift = static_cast<LD>(exact - v);
  const LD slope = shift == 0 ? 0 : boost::math::ibeta_derivative(s1, s2, v, NoThrow());
  LD near = boost::math::ibeta(s1, s2, v, NoThrow()) + slope * shift;
  LD far = near <= 0.5L ? 1 - near : boost::math::ibetac(s1, s2, v, NoThrow()) - slope * shift;
  return mirrored ? TailPair{far, near} : TailPair{near, far};
}

// A positive quadruple-precision number kept as mantissa 2^exponent, so
// that neither a term of a sum nor the sum itself underflows or overflows
// however far outside the range of long double the whole lies: the
// mantissa of the sum is held in [1, 2) after every term.
struct ScaledSum {
  Quad sum = 0, term = 0;
  long exponent = 0;

  // Starts at the term e^log_term.
  explicit ScaledSum(Quad log_term) {
    static const Quad log2 = logq(Quad{2});
    exponent = static_cast<long>(floorq(log_term / log2));
    term = expq(log_term - static_cast<Quad>(exponent) * log2);
  }
  void AddTerm() {
    sum += term;
    const int e = ilogbq(sum);
    sum = ldexpq(sum, -e);
    term = ldexpq(term, -e);
    exponent += e;
  }
  // The sum as a number: 0 or a subnormal below quadruple precision's
  // range, which is below that of long double as well.
  Quad Value() const {
    if (exponent < -20000) return 0;
    return ldexpq(sum, static_cast<int>(exponent));
  }
};

// I_x(a, m) for a whole number m below kQuadratureShape, and its
// complement, in quadruple precision. The finite sum
//   I_x(a, m) = sum_{k<m} t_k,  t_k = x^a (a)_k / k! y^k,
// has positive terms only; t_{m-1} = K / (y (a+m-1)) with K = x^a y^m /
// B(a, m) (the Beta kernel, without cancellation) and t_{k-1} = t_k k /
// ((a+k-1) y). The complement is 1 minus the sum while that keeps 1e-10
// of it, else its own series sum_{k>=m} t_k, whose terms then fall fast;
// nothing when that series is too long (the caller asks Boost).
// Both sums start from the log of the kernel and carry their scale apart
// (ScaledSum): K alone is far below the smallest long double where y is
// tiny (y^m with y = 1e-300), while the sum it starts is near 1, and the
// complement may lie anywhere down to e^-10^7.
// Boost's long double function is thousands of ULP off for such a shape
// beside a large other one (Beta(82.83, 11) near 0.8: 1.5e-12), which its
// series with the whole part split off does not survive.
std::optional<TailPair> WholeShapeBeta(const BetaPoint& p) {
  const Quad a = p.a, y = p.y;
  const int m = static_cast<int>(p.b);
  const Quad log_kernel = LogBetaKernel(p);
  ScaledSum near(log_kernel - logq(y * (a + m - 1)));
  for (int k = m - 1;; --k) {
    near.AddTerm();
    if (k == 0) break;
    near.term *= k / ((a + k - 1) * y);
  }
  const Quad lower = near.Value();
  if (lower <= 1 - kWholeShapeComplementFloor) {
    return TailPair{static_cast<LD>(lower), static_cast<LD>(1 - lower)};
  }
  ScaledSum far(log_kernel - logq(Quad{static_cast<Quad>(m)}));  // t_m
  for (int k = m; k < m + kWholeShapeFarTerms; ++k) {
    far.AddTerm();
    if (far.term <= kSeriesEnd * far.sum) {
      return TailPair{static_cast<LD>(lower), static_cast<LD>(far.Value())};
    }
    far.term *= (a + k) * y / (k + 1);
  }
  return std::nullopt;
}

bool IsWholeShape(Quad s) { return s >= 1 && s < kQuadratureShape && floorq(s) == s; }

// The finite sum is for a whole shape beside one of at least 1, where the
// kernel and the sum's ratios are tame; Boost is right beside a smaller
// one.
bool WholeSumFits(Quad whole, Quad other) { return IsWholeShape(whole) && other >= 1; }

// B_2j / (2j (2j)!): log(sinh(z) / z) = sum of 4^j B_2j / (2j (2j)!) z^2j.
const LD* SinhLogCoefficients() {
  static const LD* table = [] {
    static LD d[kBernoulliCount];
    LD factorial = 1;
    for (int j = 1; j <= kBernoulliCount; ++j) {
      factorial *= static_cast<LD>(2 * j - 1) * (2 * j);
      const LD bernoulli = kBernoulli[j - 1].numerator / kBernoulli[j - 1].denominator;
      d[j - 1] = bernoulli / (2 * j * factorial);
    }
    return d;
  }();
  return table;
}

// The tail of Beta(big, small) on the side of the small shape, I_v(small,
// big), and its complement, for big > kLargeShape and small below
// kQuadratureShape; v is the
// variable on that side and u = 1 - v. With T = big + (small - 1)/2 and
// w = -T log(1 - v'), the integrand becomes
//   T^-small w^(small-1) e^-w G(w/T),  G(t) = (sinh(t/2) / (t/2))^(small-1),
// and G's even power series turns both tails into sums of incomplete
// gamma functions of small shapes:
//   I_v(small, big)   = C sum g_k r_k T^-2k P(small + 2k, W),
//   1 - I_v(small, big) = C sum g_k r_k T^-2k Q(small + 2k, W),
// W = -T log u, r_k = Gamma(small + 2k) / Gamma(small) and
// C = Gamma(big + small) / (Gamma(big) T^small). G's series converges for
// t < 2 pi; for W above T the far tail is below e^-10000.
TailPair GammaSeriesBeta(Quad big, Quad small, Quad v, Quad u) {
  const Quad t = big + (small - 1) / 2;
  const Quad w = -t * (v < 0.5 ? log1pq(-v) : logq(u));
  if (w > t) return {1, 0};
  const Quad log_c = (big - static_cast<Quad>(0.5)) * log1pq(small / big) +
                     small * log1pq((small + 1) / (2 * t)) - small +
                     StirlingRemainder(big + small).value - StirlingRemainder(big).value;
  const LD c = static_cast<LD>(expq(log_c));
  const LD s = static_cast<LD>(small), wl = static_cast<LD>(w), t2 = static_cast<LD>(t * t);
  // G(t) = exp((small - 1) sum d_j t^2j) = sum g_k t^2k, by the recurrence
  // for the exponential of a power series; c_k = g_k r_k / T^2k.
  constexpr int kTerms = 20;
  static_assert(kTerms <= kBernoulliCount, "one Bernoulli number a term");
  const LD* d = SinhLogCoefficients();
  LD g[kTerms + 1] = {1}, coefficient[kTerms + 1] = {1};
  LD r_over_t = 1;  // r_k / T^2k
  for (int k = 1; k <= kTerms; ++k) {
    LD sum = 0;
    for (int j = 1; j <= k; ++j) sum += j * (s - 1) * d[j - 1] * g[k - j];
    g[k] = sum / k;
    r_over_t *= (s + (2 * k - 2)) * (s + (2 * k - 1)) / t2;
    coefficient[k] = g[k] * r_over_t;
  }
  // P and Q of shapes s, s+1, ... from one evaluation and the terms
  // e_j = W^(s+j) e^-W / Gamma(s+j+1): Q(s+j+1) = Q(s+j) + e_j adds
  // positive terms; P(s+j+1) = P(s+j) - e_j may cancel, but only where
  // P(s+j+1) is negligible beside P(s), so each sum keeps its own
  // relative accuracy.
  LD p = boost::math::gamma_p(s, wl, NoThrow());
  LD q = p <= 0.5L ? 1 - p : boost::math::gamma_q(s, wl, NoThrow());
  LD e = std::exp(s * std::log(wl) - wl - std::lgamma(s + 1));
  LD near = 0, far = 0;
  for (int k = 0; k <= kTerms; ++k) {
    const LD add_near = coefficient[k] * p, add_far = coefficient[k] * q;
    near += add_near;
    far += add_far;
    if (k > 0 && std::fabs(add_near) <= kSeriesEnd * std::fabs(near) &&
        std::fabs(add_far) <= kSeriesEnd * std::fabs(far)) {
      break;
    }
    for (int i = 0; i < 2; ++i) {  // from s + 2k to s + 2k + 2
      p = std::max<LD>(0, p - e);
      q += e;
      e *= wl / (s + 2 * k + i + 1);
    }
  }
  return {c * near, c * far};
}

}  // namespace

TailPair IncompleteBeta(const BetaPoint& p) {
  if (p.a >= kQuadratureShape && p.b >= kQuadratureShape) return IncompleteBetaByQuadrature(p);
  if (p.a > kLargeShape) {  // b < kQuadratureShape: the mass lies near 1
    const TailPair t = GammaSeriesBeta(p.a, p.b, p.y, p.x);
    return {t.upper, t.lower};
  }
  if (p.b > kLargeShape) return GammaSeriesBeta(p.b, p.a, p.x, p.y);
  // A whole shape: the smaller one, if both are, is the finite sum's.
  if (WholeSumFits(p.b, p.a) && (!IsWholeShape(p.a) || p.b <= p.a)) {
    if (const std::optional<TailPair> t = WholeShapeBeta(p)) return *t;
  } else if (WholeSumFits(p.a, p.b)) {
    if (const std::optional<TailPair> t = WholeShapeBeta({p.b, p.a, p.y, p.x, -p.n})) {
      return {t->upper, t->lower};
    }
  }
  return BoostBeta(p);
}

LD BetaDensity(const BetaPoint& p) { return static_cast<LD>(expq(LogBetaKernel(p)) / (p.x * p.y)); }

TailPair IncompleteGamma(Quad a, Quad x, Quad n) {
  if (a > kLargeShape) return IncompleteGammaByQuadrature(a, x, n);
  const LD al = static_cast<LD>(a), xl = static_cast<LD>(x);
  LD lower = boost::math::gamma_p(al, xl, NoThrow());
  LD upper = lower <= 0.5L ? 1 - lower : boost::math::gamma_q(al, xl, NoThrow());
  // As for the beta function: the rounding of x to long double, taken back
  // to first order where there was one.
  if (const LD shift = static_cast<LD>(x - xl); shift != 0) {
    const LD density = GammaDensity(a, x, n);
    lower += density * shift;
    upper -= density * shift;
  }
  return {lower, upper};
}

LD GammaDensity(Quad a, Quad x, Quad n) {
  return static_cast<LD>(expq(LogGammaKernel(a, x, n)) / x);
}

LD GammaQuantile(Quad a, LD target, bool lower) {
  auto evaluate = [&](LD z) {
    const TailPair t = IncompleteGamma(a, z, Quad{z} - a);
    return TailAndDensity{lower ? t.lower : t.upper, GammaDensity(a, z, Quad{z} - a)};
  };
  // Wilson and Hilferty: (z / a)^(1/3) is nearly normal, a good start from
  // shape 1/2 on; below, the lower tail's asymptote P(a, z) ~ z^a /
  // Gamma(a + 1).
  constexpr LD kWilsonHilfertyShape = 0.5L;
  const LD al = static_cast<LD>(a);
  LD guess = al;
  if (al >= kWilsonHilfertyShape) {
    const LD z = NormalQuantile(lower ? target : 1 - target);
    const LD cube = 1 - 1 / (9 * al) + z / (3 * std::sqrt(al));
    if (cube > 0) guess = al * cube * cube * cube;
  } else if (lower) {
    guess = std::exp((std::log(target) + std::lgamma(al + 1)) / al);
  }
  if (!(guess > 0 && guess < kBeyondDoubles)) guess = al > 1 ? al : 1;
  const LD z = SolveTail(evaluate, target, lower, guess, 0, kBeyondDoubles);
  return z >= kBeyondDoubles ? HUGE_VALL : z;
}

BetaPoint PointFromDeviation(Quad a, Quad b, Quad n) {
  const Quad r = a + b;
  return {a, b, (a + n) / r, (b - n) / r, n};
}

}  // namespace ombrix::distribution::engine
