#include "distribution/engine/fast_beta.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "distribution/engine/asymptotes.h"
#include "distribution/engine/bounded_tails.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {
namespace {

// ---- The first approximation, in double precision ----

// The tail asymptotes I_x ~ x^a / (a B) and 1 - I_x ~ y^b / (b B) where
// they hold: their next terms, relative b x and a y, below kStartNextTerm
// and the point in the outer half of its side of the mean (for a start,
// Halley's steps do the rest); else the normal approximation with a
// skewness correction (Cornish and Fisher) inside (0, 1), else the mean.
constexpr double kStartNextTerm = 0.1;
bool TailStartHolds(double point, double side_of_mean, double other_shape) {
  return point < side_of_mean / 2 && other_shape * point < kStartNextTerm;
}

// log B(a, b) in double precision from the C library's log-gamma function
// (the reentrant lgamma_r, within a few units of the last place; twice as
// quick here as Boost's), for the start and the steering residual only:
// it loses about 1e-16 of the log-gamma terms (more than the decision
// could bear, which takes the kernel's LogBetaKernelBounded instead), but
// costs a tenth of it.
double LogGamma(double v) {
  int sign;
  return lgamma_r(v, &sign);
}
double StartLogBeta(double a, double b) { return LogGamma(a) + LogGamma(b) - LogGamma(a + b); }

double Start(double a, double b, double p, double log_beta) {
  const double mean = a / (a + b);
  const double low = std::exp((std::log(p) + std::log(a) + log_beta) / a);
  if (TailStartHolds(low, mean, b)) return low;
  const double high = std::exp((std::log1p(-p) + std::log(b) + log_beta) / b);
  if (TailStartHolds(high, 1 - mean, a)) return 1 - high;
  if (a > 1 && b > 1) {
    const double x = mean + BetaCornishFisher(a, b, NormalQuantile(p)).deviation / (a + b);
    if (x > 0 && x < 1) return x;
  }
  return mean;
}

// The continued fraction of I_x(a, b) x^-a y^-b a B(a, b),
//   1 / (1 + d_1 / (1 + d_2 / (1 + ...))),
//   d_(2m+1) = -(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)),
//   d_(2m) = m (b - m) x / ((a + 2m - 1)(a + 2m)),
// for x below (a + 1) / (a + b + 2), where it converges in a few dozen
// steps for shapes up to 1e4. Its convergents A/B by the three-term
// recurrence, each d's denominator moved into the recurrence (the
// equivalent fraction with partial numerators num_n den_(n-1) and partial
// denominators den_n), so that a step has no division; A and B are scaled
// by 1/B once per pair of steps, which keeps them in range and leaves the
// convergent in A. One division per pair instead of Lentz's six. It stops
// at 1e-13 relative: the Halley steps it steers need no more, and the
// decision's bound covers whatever their start leaves (the share of random
// ordinary quantiles decided in long double stays at 94 %).
double ContinuedFraction(double a, double b, double x) {
  // Convergents n - 1 and n, scaled so that B_n = 1.
  double a_prev = 0, b_prev = 1;  // A_0 = 0, B_0 = 1
  double a_now = 1, b_now = 1;    // A_1 = 1, B_1 = 1: the leading 1 / ...
  double den_prev = 1;            // the previous d's denominator
  auto step = [&](double num, double den) {
    const double a_next = den * a_now + den_prev * num * a_prev;
    const double b_next = den * b_now + den_prev * num * b_prev;
    a_prev = a_now, b_prev = b_now, a_now = a_next, b_now = b_next, den_prev = den;
  };
  step(-(a + b) * x, a + 1);
  double value = a_now / b_now;
  for (int m = 1; m <= 500; ++m) {
    const int m2 = 2 * m;
    step(m * (b - m) * x, (a - 1 + m2) * (a + m2));
    step(-(a + m) * (a + b + m) * x, (a + m2) * (a + 1 + m2));
    const double scale = 1 / b_now;
    a_prev *= scale, b_prev *= scale, a_now *= scale, b_now = 1;
    const double last = value;
    value = a_now;
    if (std::fabs(value - last) <= 1e-13 * std::fabs(value)) break;
  }
  return value;
}

// I_x(a, b) - p (from the smaller tail: q - (1 - I_x) for the upper one)
// and the density, to about 1e-14: enough to steer Newton's steps.
struct Steer {
  double residual, density;
};
Steer DoubleResidual(double a, double b, double p, double x, double log_beta) {
  const double y = 1 - x;
  const double kernel = std::exp(a * std::log(x) + b * std::log1p(-x) - log_beta);
  double lower, upper;
  if (x < (a + 1) / (a + b + 2)) {
    lower = kernel / a * ContinuedFraction(a, b, x);
    upper = 1 - lower;
  } else {
    upper = kernel / b * ContinuedFraction(b, a, y);
    lower = 1 - upper;
  }
  const double residual = p <= 0.5 ? lower - p : (1 - p) - upper;
  return {residual, kernel / (x * y)};
}

// Halley's method from the start until a step leaves, by the cubic
// convergence, an error of about k^2 step^3 below 1e-12 of x (k the
// relative change of the density, (a-1)/x - (b-1)/y): the residual's
// Newton step then leaves a second-order error below 1e-24 k x^2. Steps
// are at most 3e-5 of x. Whatever it leaves, the residual's bound takes
// into account.
std::optional<double> FirstApproximation(double a, double b, double p, double log_beta) {
  double x = Start(a, b, p, log_beta);
  for (int i = 0; i < 20; ++i) {
    const Steer s = DoubleResidual(a, b, p, x, log_beta);
    if (!(s.density > 0) || !std::isfinite(s.residual)) return std::nullopt;
    const double ratio = s.residual / s.density;
    const double curvature = (a - 1) / x - (b - 1) / (1 - x);  // f' / f
    const double step = ratio / (1 - 0.5 * ratio * curvature);
    double next = x - (std::isfinite(step) ? step : ratio);
    if (!(next > 0)) next = x / 2;
    if (!(next < 1)) next = (x + 1) / 2;
    const double moved = std::fabs(next - x);
    const bool settled =
        moved <= 3e-5 * x && curvature * curvature * moved * moved * moved <= 1e-12 * x;
    x = next;
    if (settled) return x;
  }
  return std::nullopt;
}

// The deviation n = x (a + b) - a of x from the mean, scaled by a + b, as
// hi + lo to about 2^-100 of x a + x b + a (a sum of five exact parts).
struct Deviation {
  double hi, lo, error;
};
Deviation DeviationOf(double a, double b, double x) {
  double p1, e1, p2, e2;
  TwoProduct(x, a, p1, e1);
  TwoProduct(x, b, p2, e2);
  double s, e, t, f;
  TwoSum(p1, -a, s, e);  // the largest parts first: they cancel
  TwoSum(s, p2, t, f);
  const double lo = e + f + e1 + e2;
  double hi2, lo2;
  TwoSum(t, lo, hi2, lo2);
  return {hi2, lo2, 0x1p-100 * (std::fabs(p1) + std::fabs(p2) + a)};
}

// ---- The residual with a bound on its error ----

// The correctly rounded quantile from the residual at x0 in Real, or
// nothing where its bound leaves two doubles possible.
//
// Why the answer is right. Let u be Real's unit roundoff (2^-64 in long
// double, 2^-113 in quadruple precision), x* the exact quantile. Nothing
// is assumed of x0 but that it is a double in (0, 1); every error below
// is bounded and the bound computed beside the value (bounded_tails.cc,
// kernels.cc and stirling.cc count each operation as it goes).
//  1. The point. x0 and the shapes are doubles, exact in Real; y = 1 - x0
//     is exact in Real for x0 >= 2^-11 and a unit off below. The deviation
//     n = x0 (a + b) - a, which the kernel needs without cancellation, is
//     summed from Dekker's exact products as hi + lo within 2^-100 of
//     x0 a + x0 b + a (DeviationOf), plus a unit of n in Real.
//  2. The kernel K = x0^a y^b / B(a, b), from its logarithm: the half log
//     of a b / (2 pi (a + b)), three Stirling remainders and the two terms
//     a log1pmx(n/a), b log1pmx(-n/b) (LogBetaKernelBounded, kernels.cc;
//     Stirling's remainder in stirling.cc): each part within a few units
//     of its size (library logarithms within kCallUlps = 2 units, series
//     truncated below 2^-69), the parts' sum a unit of each partial sum;
//     the exponential adds kCallUlps + 1 units, relative.
//  3. The tail of the smaller variable, K / a times a series of positive
//     terms (PositiveSeries): u (8 W + 5) relative, W the terms' mean
//     index, and what double precision adds to its end, counted term by
//     term; the product and quotient three units more. This is
//     BoundedTails::error, absolute.
//  4. The residual r = I_x0 - p, from the summed tail directly or as
//     1 - (summed + p) from its exact two-sum: nothing cancels, two
//     units of r more (PolishRoot).
//  5. The root (PolishRoot): with f = K / (x0 y) the density (its bound:
//     K's and four units), x* = x0 - r/f - R/f with |R/f| below
//     1.01 reach^2 c / 2, c = |a-1| / x0 + |b-1| / y the bound of
//     |f'/f| = |(a-1)/x - (b-1)/y| near x0, reach the first-order bound
//     of |x* - x0|; required: reach c <= 1e-3 (f changes by 0.1 % at most)
//     and reach <= 1e-6 min(x0, y) (so does c). So x* lies within
//     half_width of centre = x0 - r/f: r's bound over f, the step's share
//     of f's bound and its own rounding, the second-order term and four
//     units of centre for its rounding.
//  6. The test: the double xr nearest centre is returned only where
//     centre - half_width and centre + half_width lie strictly between the
//     midpoints from xr to its neighbours (exact in Real). Then x*, inside
//     that interval, rounds to xr: the correctly rounded quantile. Where
//     the interval reaches a midpoint, nothing is returned: the slower
//     decision (quadruple precision, then the robust solver) takes over.
// In long double the bound is about 1e-18 of the tail, half_width from
// 0.002 to 0.03 of a unit in the last place at ordinary shapes: about 95 %
// of random ordinary quantiles are decided here. near_boundaries.csv, the
// rounding test's table, holds quantiles 1e-9 to 1e-5 ULP from a midpoint,
// which the long double bound must leave to the slower decision.
template <typename Real>
std::optional<double> Decide(double a, double b, double p, double x0, int max_terms) {
  const Deviation n = DeviationOf(a, b, x0);
  const auto tails = BetaTails(Real{a}, Real{b}, Real{x0}, 1 - Real{x0}, Real{n.hi} + Real{n.lo},
                               n.error, max_terms);
  if (!tails) return std::nullopt;
  // d log f / dx = (a-1)/x - (b-1)/y for the density f, singular at 0 and 1.
  const double y0 = 1 - x0;
  const double curvature = std::fabs(a - 1) / x0 + std::fabs(b - 1) / y0;
  return PolishRoot(x0, *tails, true, p, tails->density, curvature, std::min(x0, y0));
}

// ---- Near 1, where the doubles are coarse beside y = 1 - x ----

// The upper tail 1 - I_x(a, b) at x = 1 - y, y exact in long double and
// tiny, with the bound on its absolute error (BetaTails sums it in y). The
// deviation n = b - y (a + b) carries three roundings: a + b (a unit of
// it, times y), y (a + b) and the difference (a unit of each).
std::optional<Bounded<LD>> UpperTailNearOne(double a, double b, LD y) {
  constexpr double u = Arithmetic<LD>::kUnit;
  const LD r = LD{a} + LD{b};
  const LD yr = y * r;
  const LD n = LD{b} - yr;
  const double n_error = u * (2 * static_cast<double>(yr) + std::fabs(static_cast<double>(n)));
  const auto tails = BetaTails(LD{a}, LD{b}, 1 - y, y, n, n_error, kFastTerms);
  if (!tails || tails->summed_lower) return std::nullopt;
  return Bounded<LD>{tails->upper, tails->error};
}

// Within 2^-30 of 1 the residual's linear model (PolishRoot) asks the
// root to lie within 1e-6 of y0 from x0, and a unit in the last place of
// x0 is already 1e-7 of y0 or more: it cannot decide. There the double x
// is the correctly rounded quantile exactly where the exact one lies
// strictly between the midpoints m- and m+ from x to its neighbours: the
// upper tail Q falls with x, so where Q(m-) > 1 - p > Q(m+), each beyond
// its bound and 1 - p's rounding. The midpoints and y = 1 - m are exact
// in long double (11 more bits than a double; Sterbenz). Where the
// quantile lies beyond a midpoint for certain, the neighbour on that side
// is tried instead, at most `steps` times; else nothing.
std::optional<double> DecideNearOne(double a, double b, double p, double x,
                                    int steps = kNearOneSteps) {
  constexpr double u = Arithmetic<LD>::kUnit;
  const LD q = 1 - LD{p};
  const LD q_error = u * q;
  // Certainly above (+1), below (-1) 1 - p, or too near to tell (0).
  auto side = [&](const Bounded<LD>& tail) {
    if (tail.value - tail.error > q + q_error) return 1;
    if (tail.value + tail.error < q - q_error) return -1;
    return 0;
  };
  for (int step = 0; step < steps; ++step) {
    const LD below = (LD{x} + LD{std::nextafter(x, 0.0)}) / 2;
    const std::optional<Bounded<LD>> at_below = UpperTailNearOne(a, b, 1 - below);
    if (!at_below) return std::nullopt;
    const int below_side = side(*at_below);
    if (below_side < 0) {  // Q(m-) < 1 - p: the quantile lies below m-
      x = std::nextafter(x, 0.0);
      continue;
    }
    // Above 1 no double: Q is 0 there.
    const double up = std::nextafter(x, 2.0);
    int above_side = -1;
    if (x < 1) {
      const std::optional<Bounded<LD>> at_above = UpperTailNearOne(a, b, 1 - (LD{x} + LD{up}) / 2);
      if (!at_above) return std::nullopt;
      above_side = side(*at_above);
    }
    if (below_side > 0 && above_side < 0) return x;
    if (above_side > 0) {  // Q(m+) > 1 - p: the quantile lies above m+
      x = up;
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

double BetaQuantileStart(double a, double b, double p) {
  return Start(a, b, p, StartLogBeta(a, b));
}

std::optional<double> FastBetaQuantile(double a, double b, double p, BetaPath* path) {
  const double log_beta = StartLogBeta(a, b);
  const std::optional<double> x0 = FirstApproximation(a, b, p, log_beta);
  if (!x0) {
    // Halley's steps fail where they reach 1 (the density is 0 there in
    // double): the quantile may round to 1 itself, which one tail at the
    // midpoint below 1 tells.
    if (p > 0.5) {
      if (const std::optional<double> x = DecideNearOne(a, b, p, 1.0, 1)) {
        if (path) *path = BetaPath::kLongDouble;
        return x;
      }
    }
    return std::nullopt;
  }
  if (const std::optional<double> x = Decide<LD>(a, b, p, *x0, kFastTerms)) {
    if (path) *path = BetaPath::kLongDouble;
    return x;
  }
  if (1 - *x0 < kNearOne) {
    if (const std::optional<double> x = DecideNearOne(a, b, p, *x0)) {
      if (path) *path = BetaPath::kLongDouble;
      return x;
    }
  }
  if (const std::optional<double> x = Decide<Quad>(a, b, p, *x0, kFastTerms)) {
    if (path) *path = BetaPath::kQuad;
    return x;
  }
  return std::nullopt;
}

std::optional<double> PolishBetaQuantile(double a, double b, double p, double x0) {
  if (!(x0 > 0 && x0 < 1) || !(a <= kPolishMaxShape && b <= kPolishMaxShape)) {
    return std::nullopt;
  }
  return Decide<Quad>(a, b, p, x0, kPolishTerms);
}

}  // namespace ombrix::distribution::engine
