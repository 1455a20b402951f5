#include "distribution/chi_squared.h"

#include <cmath>
#include <optional>

#include "distribution/engine/bounded_tails.h"
#include "distribution/engine/incomplete.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/regimes.h"
#include "distribution/engine/solve_tail.h"
#include "distribution/engine/wide.h"
#include "distribution/evaluation_kind.h"
#include "numeric/special_values.h"

namespace ombrix::distribution {

using numeric::kInf;
using numeric::kNaN;
using namespace engine;
// P(k/2, c/2). As k grows without bound the mass moves past every c: the
// limit at k = +Inf is 0 for every finite c.
double ChiSquaredCdf(double k, double c) {
  if (c == 0 && !std::isnan(k)) return 0;
  if (std::isnan(k) || std::isnan(c) || !(k > 0)) return kNaN;
  if (c < 0) return 0;
  if (std::isinf(c)) return 1;
  if (std::isinf(k)) return 0;
  const Quad a = Quad{k} / 2, x = Quad{c} / 2;
  // Below the mean the series of positive terms in quadruple precision
  // (bounded_tails.h, within 1e-27 relative), where it needs at most
  // kPolishTerms terms: there Boost's long double function, behind
  // IncompleteGamma, loses about a x 2e-20 (a unit in the last place for k
  // of a few thousand).
  if (x < a) {
    if (const auto tails = GammaTails(a, x, kPolishTerms)) return static_cast<double>(tails->lower);
  }
  return static_cast<double>(IncompleteGamma(a, x, x - a).lower);
}

// d/dc P(k/2, c/2) = (c/2)^(k/2 - 1) e^(-c/2) / (2 Gamma(k/2)): the gamma
// kernel over c.
double ChiSquaredPdf(double k, double c) {
  if (std::isnan(k) || std::isnan(c) || !(k > 0)) return kNaN;
  if (c < 0 || std::isinf(c) || std::isinf(k)) return 0;
  if (c == 0) return k < 2 ? kInf : k == 2 ? 0.5 : 0.0;
  const Quad a = Quad{k} / 2, x = Quad{c} / 2;
  return static_cast<double>(expq(LogGammaKernel(a, x, x - a)) / Quad{c});
}

double ChiSquaredQuantile(double k, double q) {
  if (std::isnan(k) || std::isnan(q) || !(k > 0) || q < 0 || q > 1) return kNaN;
  if (q == 0) return 0;
  if (q == 1 || std::isinf(k)) return kInf;
  const bool lower = q <= 0.5;
  const Quad a = Quad{k} / 2;
  const double c = DoubleOf(2 * GammaQuantile(a, lower ? q : 1 - static_cast<LD>(q), lower));
  // Where a small k makes c sensitive to q, the long double tails can
  // leave c a unit off: the rounding test in quadruple precision
  // (bounded_tails.h) on P(a, c/2), rising in c with dP/dc = density(z)/2
  // and d log(dP/dc) / dc = ((a - 1) / z - 1) / 2.
  if (a < kPolishShape && c > 0 && std::isfinite(c)) {
    const Quad z = Quad{c} / 2;
    if (const auto tails = GammaTails(a, z, kPolishTerms)) {
      const double curvature = (std::fabs(k / 2 - 1) / (c / 2) + 1) / 2;
      if (const std::optional<double> polished =
              PolishRoot(c, *tails, true, q, tails->density / 2, curvature, c)) {
        return *polished;
      }
    }
  }
  return c;
}

double ChiSquared(EvaluationKind kind, double k, double c) {
  switch (kind) {
    case EvaluationKind::kCdf:
      return ChiSquaredCdf(k, c);
    case EvaluationKind::kPdf:
      return ChiSquaredPdf(k, c);
    case EvaluationKind::kQuantile:
      return ChiSquaredQuantile(k, c);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
