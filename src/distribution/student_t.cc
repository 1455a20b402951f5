#include "distribution/student_t.h"

#include <cmath>
#include <limits>
#include <optional>

#include "distribution/engine/asymptotes.h"
#include "distribution/engine/bounded_tails.h"
#include "distribution/engine/incomplete.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/solve_tail.h"
#include "distribution/engine/tiny_shape.h"
#include "distribution/engine/wide.h"
#include "distribution/evaluation_kind.h"
#include "numeric/special_values.h"

namespace ombrix::distribution {

using numeric::kInf;
using numeric::kNaN;
using namespace engine;
namespace {

// The point of Beta(nu/2, 1/2) behind |t|: P(|T| > |t|) = I_x(nu/2, 1/2)
// with x = nu / (nu + t^2). y = t^2 / (nu + t^2) and the deviation
// n = x (nu + 1)/2 - nu/2 = nu (1 - t^2) / (2 (nu + t^2)) are formed
// directly, so that a tiny t keeps its digits in y and a huge nu its own
// in n.
BetaPoint TPoint(double nu, LD t) {
  const Quad q = nu, t2 = Quad{t} * Quad{t}, s = q + t2;
  return {q / 2, Quad{0.5}, q / s, t2 / s, q * (1 - t2) / (2 * s)};
}

// The density at t != 0: dI/dx dx/dt makes it x^(nu/2) y^(1/2) / (B |t|).
LD TDensity(const BetaPoint& p, LD t) {
  return static_cast<LD>(expq(LogBetaKernel(p)) / fabsq(Quad{t}));
}

// The quadruple-precision rounding test (bounded_tails.h) at t > 0:
// P(|T| < t) = |2q - 1| is the upper tail of Beta(nu/2, 1/2) at
// x = nu / (nu + t^2), rising in t, with dP/dt = density(x) 2 x y / t and
// d log(dP/dt) / dt = -(nu + 1) t / (nu + t^2).
std::optional<double> Polish(double nu, double q, double t) {
  if (!(t > 0) || !std::isfinite(t)) return std::nullopt;
  const BetaPoint pt = TPoint(nu, t);
  const auto tails = PolishTails(pt);
  if (!tails) return std::nullopt;
  const double curvature = (nu + 1) * t / (nu + t * t);
  return PolishRoot(t, *tails, false, fabsq(2 * Quad{q} - 1), tails->density * 2 * pt.x * pt.y / t,
                    curvature, t);
}

}  // namespace

double StudentTCdf(double nu, double t) {
  if (t == 0) return 0.5;
  if (std::isnan(nu) || std::isnan(t) || !(nu > 0)) return kNaN;
  if (std::isinf(t)) return t > 0 ? 1.0 : 0.0;
  if (std::isinf(nu))
    return static_cast<double>(std::erfc(-static_cast<LD>(t) / std::sqrt(2.0L)) / 2);
  const TailPair w = IncompleteBeta(TPoint(nu, t));  // lower: P(|T| > |t|)
  return static_cast<double>(t < 0 ? w.lower / 2 : 0.5L + w.upper / 2);
}

double StudentTPdf(double nu, double t) {
  if (std::isnan(nu) || std::isnan(t) || !(nu > 0)) return kNaN;
  if (std::isinf(t)) return 0;
  if (std::isinf(nu)) {
    const LD tl = t;
    return static_cast<double>(std::exp(-tl * tl / 2) /
                               std::sqrt(2 * 3.14159265358979323846264338327950288L));
  }
  if (t == 0) {
    // 1 / (sqrt(nu) B(nu/2, 1/2)).
    return static_cast<double>(expq(-LogBeta(Quad{nu} / 2, 0.5) - logq(Quad{nu}) / 2));
  }
  return static_cast<double>(TDensity(TPoint(nu, t), t));
}

double StudentTQuantile(double nu, double q) {
  if (q == 0.5) return 0;
  if (std::isnan(nu) || std::isnan(q) || !(nu > 0) || q < 0 || q > 1) return kNaN;
  if (q == 0) return -kInf;
  if (q == 1) return kInf;
  if (std::isinf(nu)) return static_cast<double>(NormalQuantile(static_cast<LD>(q)));
  const double tail = q < 0.5 ? q : 1 - q;  // P(T > |t|), exact
  // Near the centre P(|T| < t) = |2q - 1|, exact and small, keeps the
  // digits of a tiny t; further out the tail P(T > t) does.
  const bool central = std::fabs(q - 0.5) < kCentre;
  const LD target = central ? std::fabs(2 * q - 1) : tail;
  // With a tiny nu the central probability is the far tail of
  // Beta(nu/2, 1/2) in x = nu / (nu + t^2) (tiny_shape.h): solved for
  // log x, t = sqrt(nu (1 - x) / x).
  if (central && nu / 2 <= kTinyShape) {
    if (const std::optional<Quad> l =
            TinyShapeFarTailLogQuantile(Quad{nu} / 2, Quad{0.5}, std::fabs(2 * q - 1))) {
      const Quad log_t = (logq(Quad{nu}) + log1pq(-expq(*l)) - *l) / 2;
      const double magnitude = static_cast<double>(expq(log_t));
      return q < 0.5 ? -magnitude : magnitude;
    }
  }
  auto evaluate = [&](LD t) {
    const BetaPoint p = TPoint(nu, t);
    const TailPair w = IncompleteBeta(p);
    const LD density = TDensity(p, t);
    return central ? TailAndDensity{w.upper, 2 * density} : TailAndDensity{w.lower / 2, density};
  };
  // Cornish and Fisher's expansion in 1/nu, a good start from nu = 1 on;
  // below, the tail asymptote P(|T| > t) ~ x^(nu/2) / ((nu/2) B(nu/2,
  // 1/2)), x = nu / t^2. Where it puts t beyond the doubles the answer is
  // an infinity.
  constexpr double kCornishFisherFreedom = 1;
  LD guess = 1;
  const LD z = -NormalQuantile(static_cast<LD>(tail));
  if (nu >= kCornishFisherFreedom) {
    guess = z + (z * z * z + z) / (4 * nu) +
            (5 * z * z * z * z * z + 16 * z * z * z + 3 * z) / (96 * static_cast<LD>(nu) * nu);
  } else {
    const Quad a = Quad{nu} / 2;
    const Quad two_tails = central ? 1 - Quad{target} : 2 * Quad{tail};
    const TailAsymptote x = LeadingTermPoint(logq(two_tails), a, LogBeta(a, 0.5));
    const Quad log_t = (logq(Quad{nu}) - x.log_point) / 2;
    if (x.holds && AboveDoubles(log_t)) return q < 0.5 ? -kInf : kInf;
    guess = std::exp(std::min(kStartLogLimit, static_cast<LD>(log_t)));
  }
  if (!(guess > 0)) guess = 1;
  double magnitude =
      DoubleOf(SolveTail(evaluate, target, central, guess, 0, kBeyondDoubles, false, SameDouble));
  // Where a small nu makes t sensitive to q, the long double tails can
  // leave t a unit off: the rounding test in quadruple precision.
  if (nu / 2 < kPolishShape) {
    if (const std::optional<double> polished = Polish(nu, q, magnitude)) magnitude = *polished;
  }
  return q < 0.5 ? -magnitude : magnitude;
}

double StudentT(EvaluationKind kind, double nu, double t) {
  switch (kind) {
    case EvaluationKind::kCdf:
      return StudentTCdf(nu, t);
    case EvaluationKind::kPdf:
      return StudentTPdf(nu, t);
    case EvaluationKind::kQuantile:
      return StudentTQuantile(nu, t);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
