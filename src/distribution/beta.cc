#include "distribution/beta.h"

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>
#include <optional>

#include "distribution/engine/asymptotes.h"
#include "distribution/engine/boost_policy.h"
#include "distribution/engine/fast_beta.h"
#include "distribution/engine/incomplete.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/solve_tail.h"
#include "distribution/engine/symmetric.h"
#include "distribution/engine/tiny_shape.h"
#include "distribution/engine/wide.h"
#include "numeric/number_text.h"
#include "numeric/special_values.h"

namespace ombrix::distribution {

using numeric::kInf;
using numeric::kNaN;
using namespace engine;
namespace {

// What every regime of the robust solver is given: the shapes, the
// probability, and the target, the smaller of p and 1 - p (both exact),
// which is the lower tail's when lower_target.
struct Request {
  double a, b, p;
  bool lower_target;
  LD target;
  LD log_beta;  // log B(a, b)
  LD TailOf(const TailPair& t) const { return lower_target ? t.lower : t.upper; }
};

// Equal shapes up to kSymmetricShape near the centre: x = 1 / (1 + e^L)
// below 1/2, 1 / (1 + e^-L) above, from the symmetric log-odds; then the
// polish step, which decides the rounding where the log-odds' long double
// part leaves x within a hundredth of a unit of a midpoint (near a shape
// of 1).
double SymmetricCentreQuantile(double a, double p) {
  const bool upper = p > 0.5;
  const Quad e = expq(-SymmetricLogOdds(a, upper ? p - 0.5 : 0.5 - p));
  const double x = static_cast<double>(upper ? 1 / (1 + e) : e / (1 + e));
  if (const std::optional<double> polished = PolishBetaQuantile(a, a, p, x)) return *polished;
  return x;
}

// Far out in a tail the deviation's long double grid is coarser than the
// quantile's last digit (it spans (mean / x) 2^-11 of an ULP of x): where
// the leading term did not foresee that, the deviation's answer x is
// settled again in the quantile's own variable, x or y = 1 - x (exact for
// x >= 1/2), within kFarTailBracket of it.
double SettledInOwnVariable(const Request& q, double x) {
  const Quad qa = q.a, qb = q.b, r = qa + qb;
  const bool in_x = x < 0.5;
  const double v0 = in_x ? x : 1 - x;
  if (!(v0 > 0) || v0 * kFarFromMean >= (in_x ? qa : qb) / r) return x;
  auto evaluate = [&](LD v) {
    const BetaPoint pt = in_x ? BetaPoint{qa, qb, Quad{v}, 1 - Quad{v}, Quad{v} * r - qa}
                              : BetaPoint{qa, qb, 1 - Quad{v}, Quad{v}, qb - Quad{v} * r};
    return TailAndDensity{q.TailOf(IncompleteBeta(pt)), BetaDensity(pt)};
  };
  auto quantile = [&](LD v) { return static_cast<double>(in_x ? Quad{v} : 1 - Quad{v}); };
  auto settled = [&](LD lo, LD hi) { return quantile(lo) == quantile(hi); };
  const LD spread = kFarTailBracket * static_cast<LD>(v0);
  return quantile(SolveTail(evaluate, q.target, in_x == q.lower_target, static_cast<LD>(v0),
                            v0 - spread, v0 + spread, false, settled));
}

// The point far out in the target's tail from the tail's power series
// (asymptotes.h), in that tail's own variable: x for the lower tail, y for
// the upper; nothing where the series would be longer than max_ratio
// allows.
std::optional<LD> TargetTailPoint(const Request& q, const TailAsymptote& low,
                                  const TailAsymptote& high, LD max_ratio) {
  const LD a = q.a, b = q.b, log_target = std::log(q.target);
  return q.lower_target ? BetaLowerTailPoint(a, b, q.log_beta, log_target,
                                             static_cast<LD>(low.log_point), max_ratio)
                        : BetaLowerTailPoint(b, a, q.log_beta, log_target,
                                             static_cast<LD>(high.log_point), max_ratio);
}

// Both shapes at or above kQuadratureShape, the quantile not far out in a
// tail: solved for the deviation n = x (a+b) - a on the quantile's side of
// the mean (v = |n|), from Cornish and Fisher's start.
double DeviationQuantile(const Request& q, const TailAsymptote& low, const TailAsymptote& high) {
  const double a = q.a, b = q.b;
  const Quad qa = a, qb = b, r = qa + qb;
  bool below;
  LD guess;
  // Far out in the target's tail, on its own side of the mean, the tail's
  // series gives the quantile to about 1e-18 (and the side with it);
  // elsewhere Cornish and Fisher's start, which is a few percent off, and
  // the tail at the mean for the side.
  if (const std::optional<LD> far = TargetTailPoint(q, low, high, kTailSeriesRatio)) {
    below = q.lower_target;
    guess = static_cast<LD>(below ? a : b) - *far * static_cast<LD>(r);
  } else {
    const TailPair at_mean = IncompleteBeta(PointFromDeviation(qa, qb, 0));
    below = q.lower_target ? q.p < at_mean.lower : q.target > at_mean.upper;
    const CornishFisherStart start = BetaCornishFisher(a, b, NormalQuantile(q.p));
    guess = std::fabs(start.deviation);
    if (!(guess > 0)) guess = start.sd;
  }
  // The lower tail rises with n.
  const bool rising = q.lower_target != below;
  auto evaluate = [&](LD v) {
    const BetaPoint pt = PointFromDeviation(qa, qb, below ? -Quad{v} : Quad{v});
    return TailAndDensity{q.TailOf(IncompleteBeta(pt)), BetaDensity(pt) / static_cast<LD>(r)};
  };
  auto quantile = [&](Quad v) { return static_cast<double>((qa + (below ? -v : v)) / r); };
  // The deviation is often far below the quantile's last digit.
  auto settled = [&](LD lo, LD hi) { return quantile(lo) == quantile(hi); };
  // The root in quadruple precision: long double's grid of the deviation
  // spans up to (mean / x) 2^-11 of an ULP of x, which the last Newton
  // step resolves.
  Quad root;
  SolveTail(evaluate, q.target, rising, guess, 0, below ? a : b, true, settled, &root);
  return SettledInOwnVariable(q, quantile(root));
}

// Every other case: solved in x or y = 1 - x, whichever is below one half
// at the quantile, from the tail's leading term (or the fast path's
// start), then polished where a small shape makes the quantile sensitive.
double OwnVariableQuantile(const Request& q, const TailAsymptote& low, const TailAsymptote& high) {
  const double a = q.a, b = q.b, p = q.p;
  const TailPair at_half = IncompleteBeta({a, b, 0.5, 0.5, (Quad{b} - a) / 2});
  const bool in_x = q.lower_target ? p <= at_half.lower : q.target >= at_half.upper;
  const bool rising = in_x == q.lower_target;
  // The deviation n = x (a+b) - a = b - y (a+b) is formed from v, which
  // holds the digits: 1 - v may not (y = 1e-122 leaves x = 1), and a
  // deviation from that x would throw the density far off.
  auto point = [&](LD v) {
    const Quad s = Quad{a} + b;
    if (in_x) return BetaPoint{a, b, Quad{v}, 1 - Quad{v}, Quad{v} * s - a};
    return BetaPoint{a, b, 1 - Quad{v}, Quad{v}, Quad{b} - Quad{v} * s};
  };
  auto evaluate = [&](LD v) {
    const BetaPoint pt = point(v);
    return TailAndDensity{q.TailOf(IncompleteBeta(pt)), BetaDensity(pt)};
  };
  LD guess = static_cast<LD>(expq(in_x ? low.log_point : high.log_point));
  // Out in the target's tail the tail's power series, solved in long
  // double, starts within a step or two of the root, where the leading
  // term misses its factor y^b (or x^a): orders of magnitude beside a
  // large other shape.
  if (const std::optional<LD> far = TargetTailPoint(q, low, high, kTailSeriesRatio)) {
    guess = in_x == q.lower_target ? *far : 1 - *far;
  }
  if (!(guess > 0 && guess < 0.5L)) {
    const double start = BetaQuantileStart(a, b, p);
    guess = in_x ? start : 1 - start;
  }
  auto quantile = [&](LD v) { return static_cast<double>(in_x ? Quad{v} : 1 - Quad{v}); };
  auto settled = [&](LD lo, LD hi) { return quantile(lo) == quantile(hi); };
  const double x =
      quantile(SolveTail(evaluate, q.target, rising, guess > 0 && guess < 0.5L ? guess : 0.25L, 0,
                         0.5L, false, settled));
  // Where a small shape makes x sensitive to p, the long double tails can
  // leave x a unit off: the polish step.
  if (std::min(a, b) < kPolishShape) {
    if (const std::optional<double> polished = PolishBetaQuantile(a, b, p, x)) return *polished;
  }
  return x;
}

// One shape at or below kTinyShape and the probability in its far tail
// (tiny_shape.h): Beta(s, B)'s upper tail 1 - p near x = 0, Beta(B, s)'s
// lower tail p near x = 1 (in y = 1 - x); the quantile from log v. Nothing
// where the tail is not dominated by log(1/v).
std::optional<double> TinyShapeQuantile(double a, double b, double p) {
  const bool near_zero = a <= kTinyShape && p > 0.5;
  if (!near_zero && !(b <= kTinyShape && p < 0.5)) return std::nullopt;
  const std::optional<Quad> l = near_zero ? TinyShapeFarTailLogQuantile(Quad{a}, Quad{b}, 1 - p)
                                          : TinyShapeFarTailLogQuantile(Quad{b}, Quad{a}, p);
  if (!l) return std::nullopt;
  const Quad v = expq(*l);
  return static_cast<double>(near_zero ? v : 1 - v);
}

// Safeguarded Newton steps on the accurate incomplete beta function (see
// solve_tail.h), in the variable that keeps the quantile's digits; the
// regimes, in the order they are tried:
//   equal shapes up to kSymmetricShape near the centre: SymmetricCentreQuantile;
//   one shape up to kTinyShape, p in its far tail: TinyShapeQuantile;
//   a tail's leading term puts the quantile below the doubles: 0, or 1;
//   both shapes from kQuadratureShape, not beyond kFarFromMean of the mean
//     by the leading term: DeviationQuantile (then SettledInOwnVariable);
//   otherwise: OwnVariableQuantile (then the polish step).
double RobustQuantile(double a, double b, double p) {
  if (a == b && a <= kSymmetricShape && std::fabs(p - 0.5) < kCentre) {
    return SymmetricCentreQuantile(a, p);
  }
  if (const std::optional<double> x = TinyShapeQuantile(a, b, p)) return *x;
  // The tail asymptotes: x from p near 0, y = 1 - x from 1 - p near 1.
  const Quad log_beta = LogBeta(a, b);
  const TailAsymptote low = LeadingTermPoint(logq(Quad{p}), a, log_beta);
  const TailAsymptote high = LeadingTermPoint(log1pq(-Quad{p}), b, log_beta);
  if (low.holds && BelowDoubles(low.log_point)) return 0;
  if (high.holds && BelowDoubles(high.log_point)) return 1;
  const bool lower_target = p <= 0.5;
  const Request q{
      a, b, p, lower_target, lower_target ? p : 1 - static_cast<LD>(p), static_cast<LD>(log_beta)};
  // Far out the deviation cannot hold the quantile's last digit, and x (or
  // y) is the variable.
  const bool far_out = lower_target ? low.log_point < logq(Quad{a} / (Quad{a} + b) / kFarFromMean)
                                    : high.log_point < logq(Quad{b} / (Quad{a} + b) / kFarFromMean);
  if (a >= kQuadratureShape && b >= kQuadratureShape && !far_out)
    return DeviationQuantile(q, low, high);
  return OwnVariableQuantile(q, low, high);
}

}  // namespace

Status CheckBetaDomain(double alpha, double beta, double p) {
  using numeric::FormatCompact;
  if (!(p >= 0 && p <= 1)) {
    return Error::InvalidArgument("p must be between 0 and 1, got " + FormatCompact(p));
  }
  if (p == 0 || p == 1) return Status::Ok();
  if (!(alpha > 0)) {
    return Error::InvalidArgument("alpha must be greater than 0, got " + FormatCompact(alpha));
  }
  if (!(beta > 0)) {
    return Error::InvalidArgument("beta must be greater than 0, got " + FormatCompact(beta));
  }
  if (std::isinf(alpha) && std::isinf(beta)) {
    return Error::InvalidArgument("alpha and beta must not both be +Inf");
  }
  return Status::Ok();
}

double BetaQuantile(double alpha, double beta, double p, BetaPath* path) {
  if (path) *path = BetaPath::kRule;
  if (p == 0) return 0;
  if (p == 1) return 1;
  if (!CheckBetaDomain(alpha, beta, p).ok()) return kNaN;
  // An infinite shape puts all the mass at one end.
  if (std::isinf(alpha)) return 1;
  if (std::isinf(beta)) return 0;
  // Equal shapes are symmetric about 1/2: exact there, however flat the
  // distribution function is (with tiny shapes it differs from 1/2 by
  // 1e-300 over most of (0, 1)).
  if (alpha == beta && p == 0.5) return 0.5;
  if (alpha >= kFastMinShape && alpha <= kLargeShape && beta >= kFastMinShape &&
      beta <= kLargeShape && p >= kFastMinProbability && p <= 1 - kFastMinProbability) {
    if (const std::optional<double> x = FastBetaQuantile(alpha, beta, p, path)) return *x;
  }
  if (path) *path = BetaPath::kRobust;
  return RobustQuantile(alpha, beta, p);
}

double BetaQuantile(double alpha, double beta, double p) {
  return BetaQuantile(alpha, beta, p, nullptr);
}

}  // namespace ombrix::distribution
