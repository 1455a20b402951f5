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
// log(2 pi) / 2 in long double. From z = 8 on its series
// sum_k B_2k / (2k (2k-1) z^(2k-1)), whose remainder is below the first
// term left out (for real z > 0; at z >= 8 the terms fall up to the 25th,
// so that the last one summed, at most the 22nd and below 3e-23, bounds
// it); below, mu(z) = mu(z + 1) + g(z)
// with g(z) = (z + 1/2) log(1 + 1/z) - 1 = sum_j w^2j / (2j + 1),
// w = 1/(2z+1), positive terms that keep every digit (for z < 1, where w
// exceeds 1/3, g from its logarithm, within a few units of its size of
// about 1).

// 1 / (2j + 1) for j = 0 to 26.
const LD kReciprocalOdd[] = {1.0L,      1.0L / 3,  1.0L / 5,  1.0L / 7,  1.0L / 9,  1.0L / 11,
                             1.0L / 13, 1.0L / 15, 1.0L / 17, 1.0L / 19, 1.0L / 21, 1.0L / 23,
                             1.0L / 25, 1.0L / 27, 1.0L / 29, 1.0L / 31, 1.0L / 33, 1.0L / 35,
                             1.0L / 37, 1.0L / 39, 1.0L / 41, 1.0L / 43, 1.0L / 45, 1.0L / 47,
                             1.0L / 49, 1.0L / 51, 1.0L / 53};

// Stirling's series for z >= 8, and what it leaves out.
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
  const LD w = 1 / z, w2 = w * w;
  LD power = w, series = 0, left_out = 0;
  for (const LD c : kCoefficients) {
    const LD term = c * power;
    left_out = std::fabs(term);
    if (left_out <= 1e-23L * series) break;
    series += term;
    power *= w2;
  }
  return {series, 8 * kUnit * static_cast<double>(series) + static_cast<double>(left_out)};
}

// mu(z): Stirling's series from kStirlingFrom on, the recurrence below.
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
    // sum_{j=1}^{J} s^j / (2j + 1), s = w^2, with J from the size of w
    // so that w^(2J) is below 1e-23 w^2 (26 terms at z = 1, 12 at 7), as
    // s (E(s^2) + s O(s^2)): two Horner chains that overlap.
    const LD w = 1 / (2 * z + 1), s = w * w, s2 = s * s;
    const int pairs = z < 2 ? 13 : z < 4 ? 9 : z < 6 ? 7 : 6;
    LD even = 0, odd = 0;
    for (int k = pairs - 1; k >= 0; --k) {
      even = even * s2 + kReciprocalOdd[2 * k + 1];
      odd = odd * s2 + kReciprocalOdd[2 * k + 2];
    }
    const LD g = s * (even + s * odd);
    value += g;
    error += 8 * kUnit * static_cast<double>(g) + 1e-22 * static_cast<double>(g);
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
  return {{StirlingRemainder(a), 1e-30},
          {StirlingRemainder(b), 1e-30},
          {StirlingRemainder(sum), 1e-30}};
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
      // log(1 + t) - t, 1 + t from three roundings.
      const double shape_size = std::fabs(static_cast<double>(shape));
      const double log_size = std::fabs(static_cast<double>(shape * A::Log(one_plus_t)));
      const double t_size = std::fabs(static_cast<double>(shape * t));
      error += 3 * u * shape_size + kCallUlps * u * log_size + relative_t * t_size + 2 * u * size;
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
// (d + n) (or t_n v / (d + n) without c, the gamma function's), summed until what is left is below
// 2^-8 u of the sum: the n-th term carries at most 8n roundings; the sum is compensated (Kahan and
// Babuska's two-sum); what is left is bounded by the last term and the
// largest ratio to come: the ratios fall towards v when c >= d and rise
// towards it when c < d. Once what is left is below 2^44 u of the sum
// (2^-20 in long double), the terms go on in double, whose relative error
// of (8m + 8) units of 1.1e-16 after m more terms then costs about a unit
// of Real. The relative error bound is returned beside the sum.
template <typename Real>
std::optional<Bounded<Real>> PositiveSeries(std::optional<Real> c_or_none, Real d, Real v,
                                            int max_terms) {
  constexpr double u = Arithmetic<Real>::kUnit;
  const bool with_c = c_or_none.has_value();
  const Real c = with_c ? *c_or_none : Real{1};
  const bool rising_ratios = with_c && c < d;
  Real ratio = c * v / d, term = 1, sum = 1, compensation = 0, weighted = 0;
  Real count = 0, cn = c, dn = d;  // n, c + n, d + n
  const Real head_share = Real{u} * Real{0x1p44};
  const double stop_share = u * 0x1p-8;
  for (int n = 0; n < max_terms; ++n) {
    term *= ratio;
    const Real s = sum + term, w = s - sum;
    compensation += (sum - (s - w)) + (term - w);
    sum = s;
    count += 1;
    weighted += count * term;
    if (with_c) cn += 1;
    dn += 1;
    ratio = cn * v / dn;
    const Real bound = rising_ratios ? v : ratio;
    // What is left, at most term bound / (1 - bound).
    if (bound < 1 && term * bound <= head_share * sum * (1 - bound)) {
      const Real head = sum + compensation;
      double t = static_cast<double>(term), cd = static_cast<double>(cn),
             dd = static_cast<double>(dn), vd = static_cast<double>(v), tail = 0;
      const double stop = stop_share * static_cast<double>(head);
      int m = 0;
      for (; m + n < max_terms; ++m) {
        t *= cd * vd / dd;
        tail += t;
        if (with_c) cd += 1;
        dd += 1;
        const double next = rising_ratios ? vd : cd * vd / dd;
        if (next < 1 && t * next <= stop * (1 - next)) break;
      }
      if (m + n >= max_terms) return std::nullopt;
      const Real total = head + Real{tail};
      const double relative = u * (8 * static_cast<double>(weighted / head) + 5) +
                              (8 * m + 8) * 0x1p-53 * tail / static_cast<double>(total);
      return Bounded<Real>{total, relative};
    }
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
    const Real s = summed + t, w = s - summed;
    const Real e = (summed - (s - w)) + (t - w);
    r = (1 - s) - e;
  }
  return {r, error + u * std::fabs(static_cast<double>(target)) +
                 2 * u * std::fabs(static_cast<double>(r))};
}

template <typename Real>
std::optional<double> RoundedRootIn(double v0, const Residual<Real>& r, Real slope,
                                    double slope_error, double curvature) {
  constexpr double u = Arithmetic<Real>::kUnit;
  // In Real throughout: slope and step may lie outside the doubles' range
  // (a quantile of 1e298 has a density of 1e-301).
  const Real step = r.value / slope;
  const Real abs_step = step < 0 ? -step : step;
  if (!(abs_step <= Real{1e-8} * v0) || !(slope > 0)) return std::nullopt;
  // F(v*) = target: r = F'(v0) (v0 - v*) - R with |R| <= (v0 - v*)^2
  // max|F''| / 2, so v* = v0 - r / F'(v0) - R / F'(v0); within 2 |step| of
  // v0 the curvature changes by a relative 1e-8 at most.
  const Real second_order = Real{1.01} * abs_step * abs_step * curvature / 2;
  const Real centre = Real{v0} - step;
  const Real half_width = Real{r.error} / slope * (1 + slope_error) +
                          abs_step * (slope_error + 2 * u) + second_order + Real{4 * u} * centre;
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
  const double kernel_error = 1e-30 * (std::fabs(static_cast<double>(log_kernel)) + 1);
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
                                  double curvature) {
  return RoundedRootIn<LD>(v0, r, slope, slope_error, curvature);
}

std::optional<double> RoundedRoot(double v0, const Residual<Quad>& r, Quad slope,
                                  double slope_error, double curvature) {
  return RoundedRootIn<Quad>(v0, r, slope, slope_error, curvature);
}

}  // namespace ombrix::distribution::engine
