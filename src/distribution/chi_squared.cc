#include "distribution/chi_squared.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>

#include "distribution/boost_policy.h"
#include "distribution/evaluation_kind.h"
#include "distribution/safe_inverse.h"

namespace ombrix::distribution {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using LD = long double;

}  // namespace

double ChiSqCdf(double k, double c) {
  if (c == 0 && !std::isnan(k)) return 0;
  if (std::isnan(k) || std::isnan(c) || !(k > 0)) return kNaN;
  if (c < 0) return 0;
  if (std::isinf(c)) return 1;
  return static_cast<double>(boost::math::gamma_p(
      static_cast<LD>(k) / 2, static_cast<LD>(c) / 2, NoThrow()));
}

// P'(k/2, c/2) / 2: the gamma derivative avoids the lgamma difference of
// the textbook logarithmic form.
double ChiSqPdf(double k, double c) {
  if (std::isnan(k) || std::isnan(c) || !(k > 0)) return kNaN;
  if (c < 0 || std::isinf(c)) return 0;
  if (c == 0) return k < 2 ? kInf : k == 2 ? 0.5 : 0.0;
  return static_cast<double>(
      boost::math::gamma_p_derivative(static_cast<LD>(k) / 2,
                                      static_cast<LD>(c) / 2, NoThrow()) /
      2);
}

double ChiSqQuantile(double k, double q) {
  if (std::isnan(k) || std::isnan(q) || !(k > 0) || q < 0 || q > 1) {
    return kNaN;
  }
  if (q == 0) return 0;
  if (q == 1) return kInf;
  if (!InverseShapeOk(k / 2)) return 2 * SafeGammaInverse(k / 2, q);
  return static_cast<double>(
      2 * boost::math::gamma_p_inv(static_cast<LD>(k) / 2,
                                   static_cast<LD>(q), NoThrow()));
}

double ChiSq(std::string_view kind, double k, double c) {
  switch (ParseEvaluationKind(kind)) {
    case EvaluationKind::kCdf: return ChiSqCdf(k, c);
    case EvaluationKind::kPdf: return ChiSqPdf(k, c);
    case EvaluationKind::kQuantile: return ChiSqQuantile(k, c);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
