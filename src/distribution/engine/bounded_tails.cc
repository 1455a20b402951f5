#include "distribution/engine/bounded_tails.h"

#include <cmath>
#include <limits>

#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"

namespace ombrix::distribution::engine {
namespace {

// A series of positive terms sum_n t_n, t_0 = 1, t_(n+1) = t_n (c + n) v /
// (d + n) (or t_n v / (d + n) without c, the gamma function's), with a
// bound on its relative error. What is left after a term t is at most
// t r / (1 - r), r the largest ratio to come: the ratios fall towards v
// when c >= d and rise towards it when c < d.
//
// The head in Real: c + n and d + n are exact or a unit off (they are
// counted in Real from c and d, each a unit off), so that each ratio
// carries at most five roundings and the n-th term at most 8n (a generous
// count: three for c + n, d + n and v, two for the product and quotient,
// one for the running product); the sum is compensated (Kahan and
// Babuska's, each addition's error exact), within two units. Its error is then u (8 W + 5), W
// = sum n t_n / sum t_n (counted in double: a bound needs few digits).
//
// Once what is left is small enough that double precision costs at most
// half a unit of Real (left (1 + 8r/(1-r)) <= u / 2^-52 of the sum, 2^-12
// in long double; the factor from the terms' errors below), the terms go on in double,
// until what is left is below 2^-8 u of the sum. The k-th of them carries
// the head term's 8n units of Real, one rounding to double and eight per
// step (c + n and d + n formed afresh from c and d and the exact count:
// two each; v one; product, quotient and running product three), and
// they are summed with compensation (Neumaier's: FastTwoSum, the running
// sum being the larger), within two roundings of
// their sum; the bound adds these up as the terms come.
template <typename Real>
std::optional<Bounded<Real>> PositiveSeries(std::optional<Real> c_or_none, Real d, Real v,
                                            int max_terms) {
  constexpr double u = Arithmetic<Real>::kUnit;
  constexpr double kDoubleUnit = 0x1p-53;
  const bool with_c = c_or_none.has_value();
  const Real c = with_c ? *c_or_none : Real{1};
  const bool rising_ratios = with_c && c < d;
  // Otherwise the ratios fall: where the last one allowed is still above 1
  // (with a margin for its rounding), none is below it, and the terms
  // would only grow until max_terms.
  if (!rising_ratios) {
    const double last = max_terms;
    const double c_d = with_c ? static_cast<double>(c) + last : 1.0,
                 d_d = static_cast<double>(d) + last;
    if (c_d * static_cast<double>(v) > 1.001 * d_d) return std::nullopt;
  }
  Real ratio = c * v / d, term = 1, sum = 1, compensation = 0;
  Real cn = c, dn = d;  // c + n, d + n
  double weighted = 0;  // sum n t_n
  const double stop_share = u * 0x1p-8;
  constexpr double kSwitch = u / kDoubleUnit / 2;  // 2^-12 in long double
  for (int n = 1; n <= max_terms; ++n) {
    term *= ratio;
    Real rounding;
    // Both positive: Dekker's sum with the larger first is as exact as
    // Knuth's in half the operations (which count in quadruple precision).
    if (sum >= term) {
      FastTwoSum(sum, term, sum, rounding);
    } else {
      FastTwoSum(term, sum, sum, rounding);
    }
    compensation += rounding;
    const double term_d = static_cast<double>(term);
    weighted += n * term_d;
    if (with_c) cn += 1;
    dn += 1;
    ratio = cn * v / dn;
    const double r = static_cast<double>(rising_ratios ? v : ratio);
    if (!(r < 1)) continue;
    // What is left, at most term r / (1 - r), against the sum.
    if (term_d * r * (1 + 7 * r) > kSwitch * static_cast<double>(sum) * (1 - r) * (1 - r)) {
      continue;
    }
    const Real head = sum + compensation;
    const double c_d = static_cast<double>(c), d_d = static_cast<double>(d),
                 v_d = static_cast<double>(v);
    const double stop = stop_share * static_cast<double>(head);
    double t = term_d, tail = 0, tail_compensation = 0, term_errors = 0;
    for (int k = 1;; ++k) {
      if (n + k > max_terms) return std::nullopt;
      const double count = n + k - 1;  // the ratio from t_(n+k-1) to t_(n+k)
      t *= (with_c ? (c_d + count) * v_d : v_d) / (d_d + count);
      double tail_rounding;
      FastTwoSum(tail, t, tail, tail_rounding);
      tail_compensation += tail_rounding;
      term_errors += (1 + 8 * k) * t;
      const double next =
          rising_ratios ? v_d : (with_c ? (c_d + count + 1) * v_d : v_d) / (d_d + count + 1);
      if (next < 1 && t * next <= stop * (1 - next)) break;
    }
    tail += tail_compensation;
    const Real total = head + Real{tail};
    const double size = static_cast<double>(total);
    const double relative = u * (8 * weighted / static_cast<double>(head) + 5) +
                            8 * n * u * tail / size +
                            1.01 * kDoubleUnit * (term_errors + 2 * tail) / size;
    return Bounded<Real>{total, relative};
  }
  return std::nullopt;
}

template <typename Real>
std::optional<BoundedTails<Real>> BetaTailsIn(Real a, Real b, Real x, Real y, Real n,
                                              double n_error, int max_terms) {
  using A = Arithmetic<Real>;
  constexpr double u = A::kUnit;
  // I_x = x^a y^b / (a B) sum_n (a+b)_n / (a+1)_n x^n, or 1 - I_x from b,
  // a and y: the one with the smaller variable, whose ratios end near it.
  const bool lower = x <= y;
  const std::optional<Bounded<Real>> series =
      PositiveSeries<Real>(a + b, (lower ? a : b) + 1, lower ? x : y, max_terms);
  if (!series) return std::nullopt;
  const Bounded<Real> log_kernel = LogBetaKernelBounded<Real>(a, b, x, y, n, n_error);
  const Real kernel = A::Exp(log_kernel.value);
  const double kernel_error = log_kernel.error + (kCallUlps + 1) * u;
  const Real summed = kernel / (lower ? a : b) * series->value;
  const double error = static_cast<double>(summed) * (kernel_error + series->error + 3 * u);
  const Real other = 1 - summed;
  return BoundedTails<Real>{lower ? summed : other, lower ? other : summed, error, lower,
                            kernel / (x * y),       kernel_error + 4 * u};
}

// The residual F(v0) - target and a bound on its absolute error.
template <typename Real>
struct Residual {
  Real value;
  double error;
};

template <typename Real>
Residual<Real> ResidualIn(const BoundedTails<Real>& tails, bool rising_is_lower, Quad target) {
  constexpr double u = Arithmetic<Real>::kUnit;
  const Real t = static_cast<Real>(target);
  Real r;
  double error = tails.error;
  if (tails.summed_lower == rising_is_lower) {
    r = (rising_is_lower ? tails.lower : tails.upper) - t;
  } else {
    // (The other tail's own rounding does not enter.)
    // 1 - (summed + target), from summed + target = s + e exactly.
    const Real summed = rising_is_lower ? tails.upper : tails.lower;
    Real s, e;
    TwoSum(summed, t, s, e);
    r = (1 - s) - e;
  }
  return {r, error + u * std::fabs(static_cast<double>(target)) +
                 2 * u * std::fabs(static_cast<double>(r))};
}

template <typename Real>
std::optional<double> RoundedRootIn(double v0, const Residual<Real>& r, Real slope,
                                    double slope_error, double curvature, double scale) {
  constexpr double u = Arithmetic<Real>::kUnit;
  // In Real throughout: slope and step may lie outside the doubles' range
  // (a quantile of 1e298 has a density of 1e-301).
  const Real step = r.value / slope;
  const Real abs_step = step < 0 ? -step : step;
  if (!(abs_step <= Real{1e-8} * v0) || !(slope > 0)) return std::nullopt;
  // F(v*) = target: r = F'(v0) (v0 - v*) - R with |R| <= (v0 - v*)^2
  // max|F''| / 2, so that v* = v0 - r / F'(v0) - R / F'(v0). To first
  // order |v* - v0| is at most `reach`: the step and what r's error and
  // the slope's leave. F'' = F' (d log F' / dv), and F' changes by a factor
  // e^(curvature |v - v0|) at most: required below 1.001 (else, for a
  // density that changes by orders within a unit in the last place, the
  // linear model says nothing), so that with the curvature's own change
  // (reach is required within 1e-6 of `scale`, the distance from v0 to
  // where the curvature's bound is singular) |R / F'(v0)| stays below
  // 1.01 reach^2 curvature / 2.
  const Real from_error = Real{r.error} / slope * (1 + slope_error);
  const Real reach = abs_step * (1 + slope_error) + from_error;
  if (!(reach * curvature <= Real{1e-3}) || !(reach <= Real{1e-6} * scale)) return std::nullopt;
  const Real second_order = Real{1.01} * reach * reach * curvature / 2;
  // The centre v0 - step: the quotient's rounding and the slope's error
  // (abs_step (slope_error + 2u)) and the difference's (4 units, with room).
  const Real centre = Real{v0} - step;
  const Real half_width =
      from_error + abs_step * (slope_error + 2 * u) + second_order + Real{4 * u} * centre;
  // Every point of the interval rounds to xr: it lies strictly between
  // the midpoints to xr's neighbours (which long double and quadruple
  // precision hold exactly).
  const double xr = static_cast<double>(centre);
  if (!(xr > 0) || !std::isfinite(xr)) return std::nullopt;
  const Real below = (Real{xr} + Real{std::nextafter(xr, 0.0)}) / 2;
  const Real above = (Real{xr} + Real{std::nextafter(xr, HUGE_VAL)}) / 2;
  if (!(centre - half_width > below && centre + half_width < above)) return std::nullopt;
  return xr;
}

}  // namespace

std::optional<BoundedTails<LD>> BetaTails(LD a, LD b, LD x, LD y, LD n, double n_error,
                                          int max_terms) {
  return BetaTailsIn<LD>(a, b, x, y, n, n_error, max_terms);
}

std::optional<BoundedTails<Quad>> BetaTails(Quad a, Quad b, Quad x, Quad y, Quad n, double n_error,
                                            int max_terms) {
  return BetaTailsIn<Quad>(a, b, x, y, n, n_error, max_terms);
}

std::optional<BoundedTails<Quad>> GammaTails(Quad a, Quad z, int max_terms) {
  constexpr double u = Arithmetic<Quad>::kUnit;
  // sum_n z^n / (a + 1)_n: ratios z / (a + 1 + n), falling.
  const std::optional<Bounded<Quad>> series =
      PositiveSeries<Quad>(std::nullopt, a + 1, z, max_terms);
  if (!series) return std::nullopt;
  // z^a e^-z / Gamma(a) from the kernel (about 1e-30 of its terms), over a.
  const Quad log_kernel = LogGammaKernel(a, z, z - a);
  const double kernel_error = kQuadTermsError * (std::fabs(static_cast<double>(log_kernel)) + 1);
  const Quad kernel = expq(log_kernel);
  const Quad lower = kernel / a * series->value;
  const double error = static_cast<double>(lower) * (kernel_error + series->error + 4 * u);
  return BoundedTails<Quad>{lower, 1 - lower, error, true, kernel / z, kernel_error + 4 * u};
}

// The point's n enters as the kernel's n_error. Its x and y, each within
// kQuadPointError (e) of their sizes, enter the summed tail in two places
// only: the kernel's log(1 + t) - t, where |t| reaches kLog1pmxLogForm and
// 1 + t is taken from x (a + b) / a or y (a + b) / b (below it, from n
// alone), by the shape times e each; and the series' ratios, the n-th term
// by n e at most (n up to kPolishTerms). The density, kernel / (x y), and
// the callers' slopes, which multiply it by x y, take the kernel's part and
// four e more. A bound in the shapes alone, (a + b) e absolute, would keep
// the rounding test from deciding wherever the summed tail is near 1 and
// the target small beside the large shape times e: far tails with one tiny
// shape beside a large one.
std::optional<BoundedTails<Quad>> PolishTails(const BetaPoint& p) {
  std::optional<BoundedTails<Quad>> tails =
      BetaTailsIn<Quad>(p.a, p.b, p.x, p.y, p.n, kQuadPointError * fabsq(p.n), kPolishTerms);
  if (!tails) return std::nullopt;
  auto log_form_share = [&](Quad shape) {
    return fabsq(p.n / shape) >= kLog1pmxLogForm ? static_cast<double>(shape) : 0.0;
  };
  const double kernel_share = log_form_share(p.a) + log_form_share(p.b);
  const double summed = static_cast<double>(tails->summed_lower ? tails->lower : tails->upper);
  tails->error += summed * kQuadPointError * (kernel_share + kPolishTerms);
  tails->density_error += kQuadPointError * (kernel_share + 4);
  return tails;
}

template <typename Real>
std::optional<double> PolishRootIn(double v0, const BoundedTails<Real>& tails, bool rising_is_lower,
                                   Quad target, Real slope, double curvature, double scale) {
  return RoundedRootIn<Real>(v0, ResidualIn<Real>(tails, rising_is_lower, target), slope,
                             tails.density_error, curvature, scale);
}

std::optional<double> PolishRoot(double v0, const BoundedTails<LD>& tails, bool rising_is_lower,
                                 Quad target, LD slope, double curvature, double scale) {
  return PolishRootIn<LD>(v0, tails, rising_is_lower, target, slope, curvature, scale);
}

std::optional<double> PolishRoot(double v0, const BoundedTails<Quad>& tails, bool rising_is_lower,
                                 Quad target, Quad slope, double curvature, double scale) {
  return PolishRootIn<Quad>(v0, tails, rising_is_lower, target, slope, curvature, scale);
}

}  // namespace ombrix::distribution::engine
