#include "distribution/engine/bounded_tails.h"

#include <cmath>
#include <limits>

#include "distribution/engine/kernels.h"

namespace ombrix::distribution::engine {
namespace {

// The arithmetic of one precision: its unit roundoff, and the library's
// logarithm and exponential, taken to be within kCallUlps units (glibc's
// long double log and exp and libquadmath's are documented within 1
// unit, log1p within 2).
constexpr double kCallUlps = 2;

template <typename Real>
struct Arithmetic;

template <>
struct Arithmetic<LD> {
  static constexpr double kUnit = 0x1p-64;
  static LD Log(LD v) { return std::log(v); }
  static LD Exp(LD v) { return std::exp(v); }
  static LD Log1pmx(LD t, LD one_plus_t) { return engine::Log1pmx(t, one_plus_t); }
};

template <>
struct Arithmetic<Quad> {
  static constexpr double kUnit = 0x1p-113;
  static Quad Log(Quad v) { return logq(v); }
  static Quad Exp(Quad v) { return expq(v); }
  static Quad Log1pmx(Quad t, Quad one_plus_t) { return engine::Log1pmx(t, one_plus_t); }
};

// A value and a bound on its absolute error.
template <typename Real>
struct Bounded {
  Real value;
  double error;
};

// Stirling's remainder mu(z) = log Gamma(z) - (z - 1/2) log z + z -
// log(2 pi) / 2 in long double, within a few units of its size plus
// 2^-69 (absolute; the kernel adds three of them, whose other errors are
// units of their sizes of 1e-1 to 1e1). From z = 8 on its series
// sum_k B_2k / (2k (2k-1) z^(2k-1)), whose remainder is below the first
// term left out (for real z > 0); below, mu(z) = mu(z + 1) + g(z) with
// g(z) = (z + 1/2) log(1 + 1/z) - 1 = sum_(j>=1) s^j / (2j + 1),
// s = 1/(2z+1)^2, positive terms that keep every digit (for z < 1, where
// s exceeds 1/9, g from its logarithm, within a few units of its size of
// about 1).

// 1 / (2j + 1) for j = 0 to 26.
const LD kReciprocalOdd[] = {1.0L,      1.0L / 3,  1.0L / 5,  1.0L / 7,  1.0L / 9,  1.0L / 11,
                             1.0L / 13, 1.0L / 15, 1.0L / 17, 1.0L / 19, 1.0L / 21, 1.0L / 23,
                             1.0L / 25, 1.0L / 27, 1.0L / 29, 1.0L / 31, 1.0L / 33, 1.0L / 35,
                             1.0L / 37, 1.0L / 39, 1.0L / 41, 1.0L / 43, 1.0L / 45, 1.0L / 47,
                             1.0L / 49, 1.0L / 51, 1.0L / 53};

// Stirling's series for z >= 8, and what it leaves out: K terms, K from
// z so that the first term left out, |c_K| z^-(2K+1), is below 2^-72
// (from 18 terms at z = 8 to 1 above 2.4e6; kStirlingTerms[K] is the least
// z where K terms suffice, found from the coefficients). Horner's scheme
// in w^2 = 1/z^2 from the smallest term: the leading term c_0 w carries
// four roundings (c_0, w, the product, the last sum), the others are
// below 1/1900 of it, so that 8 units of the sum bound every rounding.
Bounded<LD> StirlingSeries(LD z) {
  constexpr double kUnit = Arithmetic<LD>::kUnit;
  static const LD kCoefficients[] = {1.0L / 12,
                                     -1.0L / 360,
                                     1.0L / 1260,
                                     -1.0L / 1680,
                                     1.0L / 1188,
                                     -691.0L / 360360,
                                     1.0L / 156,
                                     -3617.0L / 122400,
                                     43867.0L / 244188,
                                     -174611.0L / 125400,
                                     77683.0L / 5796,
                                     -236364091.0L / 1506960,
                                     657931.0L / 300,
                                     -3392780147.0L / 93960,
                                     1723168255201.0L / 2492028,
                                     -7709321041217.0L / 505920,
                                     151628697551.0L / 396,
                                     -26315271553053477373.0L / 2418179400,
                                     154210205991661.0L / 444,
                                     -261082718496449122051.0L / 21106800,
                                     1520097643918070802691.0L / 3109932,
                                     -2530297234481911294093.0L / 118680};
  // |c_K| z^-(2K+1) <= 2^-72 from these z on (rounded up).
  static const LD kEnoughFrom[] = {0,  2358409, 5186, 433, 117, 53,   32,   23,   18,  15,
                                   13, 11,      10.1, 9.4, 8.9, 8.53, 8.26, 8.06, 7.91};
  int terms = 1;
  while (terms < 18 && z < kEnoughFrom[terms]) ++terms;
  const LD w = 1 / z, w2 = w * w;
  LD horner = kCoefficients[terms - 1];
  for (int k = terms - 2; k >= 0; --k) horner = horner * w2 + kCoefficients[k];
  const LD series = horner * w;
  LD left_out = std::fabs(kCoefficients[terms]) * w;
  for (int k = 0; k < terms; ++k) left_out *= w2;
  return {series, 8 * kUnit * static_cast<double>(series) + static_cast<double>(left_out) * 1.01};
}

// g(z) = sum_(j>=1) s^j / (2j + 1), s = 1/(2z+1)^2, for 1 <= z < 8, and
// its error. J terms, J from z so that what is left, at most
// s^(J+1) / (2J+3) / (1 - s), is below 2^-74 (21 terms at z = 1, 14 at 2,
// 12 at 3, 8 at 7), rounded up to a multiple of four: the polynomial in s
// as four Horner chains in s^4 that run side by side (Estrin's scheme).
// The terms are positive: the leading one, s / 3, carries at most eight
// roundings (1/3, w, s = w^2, the product, three sums of the chains, 2z + 1
// is exact); the second, at most 3s/5 <= 1/15 of it, some more: 10 units
// of g bound them all.
Bounded<LD> RecurrenceTerm(LD z) {
  constexpr double kUnit = Arithmetic<LD>::kUnit;
  const LD w = 1 / (2 * z + 1), s = w * w, s2 = s * s, s4 = s2 * s2;
  const int quads = z < 2 ? 6 : z < 3 ? 4 : 3;
  // chain m holds the coefficients 1 / (2(4k + m) + 3), k < quads.
  LD chain[4] = {0, 0, 0, 0};
  for (int k = quads - 1; k >= 0; --k) {
    for (int m = 0; m < 4; ++m) chain[m] = chain[m] * s4 + kReciprocalOdd[4 * k + m + 1];
  }
  const LD g = s * ((chain[0] + s * chain[1]) + s2 * (chain[2] + s * chain[3]));
  return {g, 10 * kUnit * static_cast<double>(g) + 0x1p-74};
}

// mu(z): Stirling's series from kStirlingFrom on, the recurrence below.
// z + 1 is exact: z is a double below 8, long double has 11 more bits.
Bounded<LD> Mu(LD z) {
  constexpr double kUnit = Arithmetic<LD>::kUnit;
  constexpr LD kStirlingFrom = 8;
  LD value = 0;
  double error = 0;
  for (; z < kStirlingFrom; z += 1) {
    if (z < 1) {
      const LD g = (z + 0.5L) * std::log1p(1 / z) - 1;
      value += g;
      error += kUnit * ((kCallUlps + 1) * (std::fabs(g) + 1) + std::fabs(g));
      continue;
    }
    const Bounded<LD> g = RecurrenceTerm(z);
    value += g.value;
    error += g.error;
  }
  const Bounded<LD> tail = StirlingSeries(z);
  return {value + tail.value,
          error + tail.error + 4 * kUnit * static_cast<double>(value + tail.value)};
}

template <typename Real>
struct ShapeMus {
  Bounded<Real> a, b, sum;
};
ShapeMus<LD> MusAt(LD a, LD b, LD sum) { return {Mu(a), Mu(b), Mu(sum)}; }
ShapeMus<Quad> MusAt(Quad a, Quad b, Quad sum) {
  return {{StirlingRemainder(a), kQuadTermsError},
          {StirlingRemainder(b), kQuadTermsError},
          {StirlingRemainder(sum), kQuadTermsError}};
}

// log(x^a y^b / B(a, b)) in the form that cancels nothing at any shapes
// (kernels.h):
//   log sqrt(a b / (2 pi (a+b))) + mu(a+b) - mu(a) - mu(b)
//   + a log1pmx(n/a) + b log1pmx(-n/b).
// Each part carries a bound on its error: a few units of its size, and
// for the log1pmx terms the relative error of n/a as well (log1pmx(t) is
// about -t^2/2, whose relative error is twice t's).
template <typename Real>
Bounded<Real> LogKernel(Real ra, Real rb, Real x, Real y, Real n, double n_error) {
  using A = Arithmetic<Real>;
  constexpr double u = A::kUnit;
  const Real r = ra + rb;
  n_error += u * std::fabs(static_cast<double>(n));
  // (log(a b / (a + b)) - log(2 pi)) / 2: a b / (a + b) carries two
  // roundings (two units of its logarithm), each logarithm kCallUlps units
  // of itself, the difference one unit; all halved.
  static const Real kLogTwoPi = A::Log(2 * static_cast<Real>(acosq(-1)));
  const Real log_ratio = A::Log(ra * rb / r);
  const Real half_log = (log_ratio - kLogTwoPi) / 2;
  double error = u *
                 (kCallUlps * (std::fabs(static_cast<double>(log_ratio)) + 1.84) + 2 +
                  std::fabs(static_cast<double>(log_ratio - kLogTwoPi))) /
                 2;
  const ShapeMus<Real> mus = MusAt(ra, rb, r);
  error += mus.sum.error + mus.a.error + mus.b.error;
  // a log1pmx(n/a), with 1 + n/a = x (a+b) / a, and b log1pmx(-n/b) with
  // 1 - n/b = y (a+b) / b, each formed from the variable that has its
  // digits. t = n/a carries n's relative error and a unit.
  const double relative_t = u + n_error / std::max(std::fabs(static_cast<double>(n)), 1e-300);
  auto part = [&](Real shape, Real t, Real one_plus_t) {
    const Real value = shape * A::Log1pmx(t, one_plus_t);
    const double size = std::fabs(static_cast<double>(value));
    if (std::fabs(static_cast<double>(t)) < 0.5) {
      // The series form: within 6 units; t's relative error enters at
      // most 2.6 times (log1pmx(t) is about -t^2/2); the product a unit.
      error += size * (7 * u + 3 * relative_t);
    } else {
      // log(1 + t) - t, 1 + t from four roundings (the sum a + b, the
      // product and the quotient, and y = 1 - x where x is below 2^-11).
      const double shape_size = std::fabs(static_cast<double>(shape));
      const double log_size = std::fabs(static_cast<double>(shape * A::Log(one_plus_t)));
      const double t_size = std::fabs(static_cast<double>(shape * t));
      error += 4 * u * shape_size + kCallUlps * u * log_size + relative_t * t_size + 2 * u * size;
    }
    return value;
  };
  const Real part_a = part(ra, n / ra, x * r / ra);
  const Real part_b = part(rb, -n / rb, y * r / rb);
  // The sum's own roundings: a unit of each partial sum.
  Real sum = half_log;
  for (const Real add : {mus.sum.value, -mus.a.value, -mus.b.value, part_a, part_b}) {
    sum += add;
    error += u * std::fabs(static_cast<double>(sum));
  }
  return {sum, error};
}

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
// Babuska's, through TwoSum), within two units. Its error is then u (8 W + 5), W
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
  Real ratio = c * v / d, term = 1, sum = 1, compensation = 0;
  Real cn = c, dn = d;  // c + n, d + n
  double weighted = 0;  // sum n t_n
  const double stop_share = u * 0x1p-8;
  constexpr double kSwitch = u / kDoubleUnit / 2;  // 2^-12 in long double
  for (int n = 1; n <= max_terms; ++n) {
    term *= ratio;
    Real rounding;
    TwoSum(sum, term, sum, rounding);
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
      const double next = rising_ratios ? v_d : (c_d + count + 1) * v_d / (d_d + count + 1);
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
  const Bounded<Real> log_kernel = LogKernel<Real>(a, b, x, y, n, n_error);
  const Real kernel = A::Exp(log_kernel.value);
  const double kernel_error = log_kernel.error + (kCallUlps + 1) * u;
  const Real summed = kernel / (lower ? a : b) * series->value;
  const double error = static_cast<double>(summed) * (kernel_error + series->error + 3 * u);
  const Real other = 1 - summed;
  return BoundedTails<Real>{lower ? summed : other, lower ? other : summed, error, lower,
                            kernel / (x * y),       kernel_error + 4 * u};
}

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

Residual<LD> ResidualOf(const BoundedTails<LD>& tails, bool rising_is_lower, Quad target) {
  return ResidualIn<LD>(tails, rising_is_lower, target);
}

Residual<Quad> ResidualOf(const BoundedTails<Quad>& tails, bool rising_is_lower, Quad target) {
  return ResidualIn<Quad>(tails, rising_is_lower, target);
}

std::optional<double> RoundedRoot(double v0, const Residual<LD>& r, LD slope, double slope_error,
                                  double curvature, double scale) {
  return RoundedRootIn<LD>(v0, r, slope, slope_error, curvature, scale);
}

std::optional<double> RoundedRoot(double v0, const Residual<Quad>& r, Quad slope,
                                  double slope_error, double curvature, double scale) {
  return RoundedRootIn<Quad>(v0, r, slope, slope_error, curvature, scale);
}

}  // namespace ombrix::distribution::engine
