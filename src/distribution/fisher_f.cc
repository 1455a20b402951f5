#include "distribution/fisher_f.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "distribution/engine/asymptotes.h"
#include "distribution/engine/bounded_tails.h"
#include "distribution/engine/incomplete.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/solve_tail.h"
#include "distribution/engine/symmetric.h"
#include "distribution/engine/tiny_shape.h"
#include "distribution/engine/wide.h"
#include "distribution/evaluation_kind.h"
#include "numeric/special_values.h"

namespace ombrix::distribution {

using numeric::kInf;
using numeric::kNaN;
using namespace engine;
namespace {

bool BadShapes(double d1, double d2) {
  return std::isnan(d1) || std::isnan(d2) || !(d1 > 0) || !(d2 > 0);
}

// The point of Beta(d1/2, d2/2) behind f: x = d1 f / (d2 + d1 f),
// y = d2 / (d2 + d1 f), deviation n = d1 d2 (f - 1) / (2 (d2 + d1 f)).
BetaPoint FPoint(double d1, double d2, LD f) {
  const Quad q1 = d1, q2 = d2, qf = f, s = q2 + q1 * qf;
  return {q1 / 2, q2 / 2, q1 * qf / s, q2 / s, q1 * q2 * (qf - 1) / (2 * s)};
}

// With one infinite degree of freedom the distribution has a limit: as
// d1 grows, chi2(d1)/d1 tends to 1 and F to d2 / chi2(d2); as d2 grows, F
// tends to chi2(d1) / d1. Their gamma variable z and its shape.
struct GammaLimit {
  Quad shape, z;
  bool reversed;  // F's distribution function is the upper tail in z
};
GammaLimit Limit(double d1, double d2, LD f) {
  if (std::isinf(d1)) return {Quad{d2} / 2, Quad{d2} / (2 * Quad{f}), true};
  return {Quad{d1} / 2, Quad{d1} * Quad{f} / 2, false};
}

// Both tails at f: (distribution function, upper tail).
std::pair<double, double> Tails(double d1, double d2, double f) {
  if (f == 0 && !std::isnan(d1) && !std::isnan(d2)) return {0, 1};
  if (BadShapes(d1, d2) || std::isnan(f) || f < 0) return {kNaN, kNaN};
  if (std::isinf(f)) return {1, 0};
  if (std::isinf(d1) && std::isinf(d2)) {
    if (f == 1) return {kNaN, kNaN};
    return f < 1 ? std::pair<double, double>{0, 1} : std::pair<double, double>{1, 0};
  }
  if (std::isinf(d1) || std::isinf(d2)) {
    const GammaLimit g = Limit(d1, d2, f);
    const TailPair t = IncompleteGamma(g.shape, g.z, g.z - g.shape);
    return g.reversed ? std::pair<double, double>{static_cast<double>(t.upper),
                                                  static_cast<double>(t.lower)}
                      : std::pair<double, double>{static_cast<double>(t.lower),
                                                  static_cast<double>(t.upper)};
  }
  // Equal degrees of freedom: F and 1/F have the same distribution.
  if (d1 == d2 && f == 1) return {0.5, 0.5};
  const TailPair t = IncompleteBeta(FPoint(d1, d2, f));
  return {static_cast<double>(t.lower), static_cast<double>(t.upper)};
}

// The quantile where one degree of freedom is tiny and the probability
// is its far tail (see tiny_shape.h), or nothing. With d2 tiny, F's
// distribution function is the far tail of Beta(d2/2, d1/2) in
// y = d2 / (d2 + d1 f); with d1 tiny, its upper tail is the far tail of
// Beta(d1/2, d2/2) in x = d1 f / (d2 + d1 f).
std::optional<double> TinyShapeQuantile(double d1, double d2, double q) {
  const bool lower = q <= 0.5;
  const Quad q1 = d1, q2 = d2;
  const Quad tiny = lower ? q2 / 2 : q1 / 2;
  if (!(tiny <= kTinyShape)) return std::nullopt;
  const std::optional<Quad> l =
      TinyShapeFarTailLogQuantile(tiny, lower ? q1 / 2 : q2 / 2, lower ? q : 1 - q);
  if (!l) return std::nullopt;
  // f = (d2 / d1) (1 - y) / y, or (d2 / d1) x / (1 - x).
  const Quad v = expq(*l), log_ratio = logq(q2) - logq(q1);
  const Quad log_f = lower ? log_ratio + log1pq(-v) - *l : log_ratio + *l - log1pq(-v);
  return static_cast<double>(expq(log_f));
}

// The quadruple-precision rounding test (bounded_tails.h) at f: F's
// distribution function is I_x(a, b) at x = d1 f / (d2 + d1 f), rising in
// f, with dI/df = density(x) x y / f and d log(dI/df) / df =
// ((a-1) y - (b-1) x - 2x) / f, at most (|a-1| y + (|b-1| + 2) x) / f: where
// the step may reach (within 1e-6 f of f) x and y change by less than 1e-6
// of themselves, which a margin of 1e-5 covers. Bounded by the shapes alone,
// |a-1| + |b-1| + 2, it would keep the test from deciding far in a tail
// beside a large shape, where x (or y) is tiny beside it. The point's x, y
// and n carry a few units of quadruple precision, which PolishTails' bounds
// cover.
std::optional<double> Polish(double d1, double d2, double q, double f) {
  if (!(f > 0) || !std::isfinite(f) || std::isinf(d1) || std::isinf(d2)) return std::nullopt;
  const BetaPoint pt = FPoint(d1, d2, f);
  const auto tails = PolishTails(pt);
  if (!tails) return std::nullopt;
  const double x = static_cast<double>(pt.x), y = static_cast<double>(pt.y);
  const double curvature =
      (std::fabs(d1 / 2 - 1) * y + (std::fabs(d2 / 2 - 1) + 2) * x) * (1 + 1e-5) / f;
  return PolishRoot(f, *tails, true, q, tails->density * pt.x * pt.y / f, curvature, f);
}

}  // namespace

double FisherFCdf(double d1, double d2, double f) { return Tails(d1, d2, f).first; }

double FisherFUpperTail(double d1, double d2, double f) { return Tails(d1, d2, f).second; }

// The density is dI/dx dx/df = x^(d1/2) y^(d2/2) / (B f): the kernel over f.
double FisherFPdf(double d1, double d2, double f) {
  if (BadShapes(d1, d2) || std::isnan(f)) return kNaN;
  if (f < 0 || std::isinf(f)) return 0;
  if (std::isinf(d1) && std::isinf(d2)) return f == 1 ? kInf : 0;
  if (f == 0) {
    if (std::isinf(d1)) return 0;
    return d1 < 2 ? kInf : d1 == 2 ? 1.0 : 0.0;
  }
  if (std::isinf(d1) || std::isinf(d2)) {
    const GammaLimit g = Limit(d1, d2, f);
    return static_cast<double>(expq(LogGammaKernel(g.shape, g.z, g.z - g.shape)) / Quad{f});
  }
  return static_cast<double>(expq(LogBetaKernel(FPoint(d1, d2, f))) / Quad{f});
}

double FisherFQuantile(double d1, double d2, double q) {
  if (BadShapes(d1, d2) || std::isnan(q) || q < 0 || q > 1) return kNaN;
  if (q == 0) return 0;
  if (q == 1) return kInf;
  if (std::isinf(d1) && std::isinf(d2)) return 1;
  if (d1 == d2) {
    // F and 1/F have the same distribution: the median is 1, and near it
    // the quantile is e^-+L from the deviation of the probability from 1/2.
    if (q == 0.5) return 1;
    if (d1 / 2 <= kSymmetricShape && std::fabs(q - 0.5) < kCentre) {
      const Quad l = SymmetricLogOdds(Quad{d1} / 2, q < 0.5 ? 0.5 - q : q - 0.5);
      const double f = static_cast<double>(expq(q < 0.5 ? -l : l));
      if (const std::optional<double> polished = Polish(d1, d2, q, f)) return *polished;
      return f;
    }
  }
  if (const std::optional<double> tiny = TinyShapeQuantile(d1, d2, q)) return *tiny;
  const bool lower = q <= 0.5;
  const LD target = lower ? q : 1 - static_cast<LD>(q);
  LD f;
  if (std::isinf(d1)) {
    // F = (d2/2) / z with z Gamma(d2/2): F's lower tail is z's upper.
    const Quad a = Quad{d2} / 2;
    f = static_cast<LD>(a / Quad{GammaQuantile(a, target, !lower)});
  } else if (std::isinf(d2)) {
    const Quad a = Quad{d1} / 2;
    f = static_cast<LD>(Quad{GammaQuantile(a, target, lower)} / a);
  } else {
    // The tail asymptotes: near 0, I_x ~ x^a / (a B) with f ~ (d2 / d1) x;
    // near +Inf, 1 - I_x ~ y^b / (b B) with f ~ (d2 / d1) / y. Beyond the
    // doubles the answer is 0 or +Inf.
    const Quad a = Quad{d1} / 2, b = Quad{d2} / 2, log_beta = LogBeta(a, b);
    const Quad log_ratio = logq(Quad{d2}) - logq(Quad{d1});
    const TailAsymptote low = LeadingTermPoint(logq(Quad{q}), a, log_beta);
    const TailAsymptote high = LeadingTermPoint(log1pq(-Quad{q}), b, log_beta);
    if (low.holds && BelowDoubles(low.log_point + log_ratio)) return 0;
    if (high.holds && AboveDoubles(log_ratio - high.log_point)) return kInf;
    // The last evaluation is kept: the solver starts where the start was
    // tried.
    LD last_v = -1;
    TailAndDensity last{};
    auto evaluate = [&](LD v) {
      if (v == last_v) return last;
      const BetaPoint p = FPoint(d1, d2, v);
      const TailPair t = IncompleteBeta(p);
      last_v = v;
      last = {lower ? t.lower : t.upper, static_cast<LD>(expq(LogBetaKernel(p)) / Quad{v})};
      return last;
    };
    // log F is nearly normal with variance 2/d1 + 2/d2: the start, unless
    // the tail there is beyond long double's range (0, or 1 on the other
    // side), as it is with a small degree of freedom far out in a tail,
    // from where the solver would take a dozen steps back; the target
    // tail's leading term starts within a few steps of the root there:
    // f = (d2 / d1) x / (1 - x) from x = e^low, or (d2 / d1) (1 - y) / y
    // from y = e^high.
    const LD z = NormalQuantile(static_cast<LD>(q));
    auto start = [](LD log_f) {
      return std::exp(std::max(-kStartLogLimit, std::min(kStartLogLimit, log_f)));
    };
    LD guess = start(z * std::sqrt(2 / static_cast<LD>(d1) + 2 / static_cast<LD>(d2)));
    if (!(guess > 0)) guess = 1;
    if (const LD tail = evaluate(guess).tail; tail == 0 || tail == 1) {
      const Quad l = lower ? low.log_point : high.log_point;
      const Quad log_f =
          lower ? log_ratio + l - logq(-expm1q(l)) : log_ratio + logq(-expm1q(l)) - l;
      if (!isnanq(log_f)) guess = start(static_cast<LD>(log_f));
    }
    f = SolveTail(evaluate, target, lower, guess, 0, kBeyondDoubles, false, SameDouble);
    // Where a small shape makes f sensitive to q, the long double tails
    // can leave f a unit off: the rounding test in quadruple precision.
    if (std::min(d1, d2) / 2 < kPolishShape) {
      if (const std::optional<double> polished = Polish(d1, d2, q, DoubleOf(f))) return *polished;
    }
  }
  return DoubleOf(f);
}

double FisherF(EvaluationKind kind, double d1, double d2, double f) {
  switch (kind) {
    case EvaluationKind::kCdf:
      return FisherFCdf(d1, d2, f);
    case EvaluationKind::kPdf:
      return FisherFPdf(d1, d2, f);
    case EvaluationKind::kQuantile:
      return FisherFQuantile(d1, d2, f);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
