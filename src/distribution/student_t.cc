#include "distribution/student_t.h"

#include <cmath>
#include <limits>

#include <boost/math/constants/constants.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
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

// The intermediate values are formed in long double: t^2 cannot overflow
// there (|t| up to 1e2466), and x = nu / (nu + t^2) and its complement
// t^2 / (nu + t^2) are each formed directly, so neither suffers from
// cancellation when the other is near 1.
double StudentTCdf(double nu, double t) {
  if (t == 0) return 0.5;
  if (std::isnan(nu) || std::isnan(t) || !(nu > 0)) return kNaN;
  if (std::isinf(t)) return t > 0 ? 1.0 : 0.0;
  if (std::isinf(nu)) {
    return boost::math::cdf(
        boost::math::normal_distribution<double, NoThrow>(), t);
  }
  const LD n = nu, t2 = static_cast<LD>(t) * t;
  const LD x = n / (n + t2), y = t2 / (n + t2);
  // w = I_x(nu/2, 1/2), the probability of |T| > |t|.
  const LD w = x < 0.5L ? boost::math::ibeta(n / 2, 0.5L, x, NoThrow())
                        : boost::math::ibetac(0.5L, n / 2, y, NoThrow());
  return static_cast<double>(t < 0 ? w / 2 : 1 - w / 2);
}

// (1 + t^2/nu)^(-(nu+1)/2) * Gamma((nu+1)/2) / (Gamma(nu/2) sqrt(nu pi)),
// with the power and the gamma ratio each evaluated without the lgamma
// differences that lose digits for large nu.
double StudentTPdf(double nu, double t) {
  if (std::isnan(nu) || std::isnan(t) || !(nu > 0)) return kNaN;
  if (std::isinf(t)) return 0;
  if (std::isinf(nu)) {
    return boost::math::pdf(
        boost::math::normal_distribution<double, NoThrow>(), t);
  }
  const LD n = nu, t2 = static_cast<LD>(t) * t;
  const LD power =
      std::exp(-(n + 1) / 2 * boost::math::log1p(t2 / n, NoThrow()));
  // Gamma(nu/2 + 1/2) / Gamma(nu/2)
  const LD gamma_ratio =
      1 / boost::math::tgamma_delta_ratio(n / 2, 0.5L, NoThrow());
  return static_cast<double>(power * gamma_ratio /
                             std::sqrt(n * boost::math::constants::pi<LD>()));
}

double StudentTQuantile(double nu, double q) {
  if (q == 0.5) return 0;
  if (std::isnan(nu) || std::isnan(q) || !(nu > 0) || q < 0 || q > 1) {
    return kNaN;
  }
  if (q == 0) return -kInf;
  if (q == 1) return kInf;
  if (std::isinf(nu)) {
    return boost::math::quantile(
        boost::math::normal_distribution<double, NoThrow>(), q);
  }
  if (!InverseShapeOk(nu / 2)) {
    // x = I^-1(nu/2, 1/2; y) with y = 2 min(q, 1 - q), t = sqrt(nu (1-x) / x).
    const double y = q < 0.5 ? 2 * q : 2 * (1 - q);
    const BetaInverse inverse = SafeBetaInverse(nu / 2, 0.5, y);
    const double t = static_cast<double>(std::sqrt(nu * inverse.complement / inverse.x));
    return q < 0.5 ? -t : t;
  }
  return boost::math::quantile(
      boost::math::students_t_distribution<double, NoThrow>(nu), q);
}

double StudentT(std::string_view kind, double nu, double t) {
  switch (ParseEvaluationKind(kind)) {
    case EvaluationKind::kCdf: return StudentTCdf(nu, t);
    case EvaluationKind::kPdf: return StudentTPdf(nu, t);
    case EvaluationKind::kQuantile: return StudentTQuantile(nu, t);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
