#include "distribution/fisher_f.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>

#include "distribution/boost_policy.h"
#include "distribution/evaluation_kind.h"
#include "distribution/safe_inverse.h"

namespace ombrix::distribution {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using LD = long double;

bool BadShapes(double d1, double d2) {
  return std::isnan(d1) || std::isnan(d2) || !(d1 > 0) || !(d2 > 0);
}

}  // namespace

// y = d1 f / (d2 + d1 f) and its complement d2 / (d2 + d1 f) are formed in
// long double, where d1 f cannot overflow; I_y is taken through whichever of
// the two is below one half.
double FCdf(double d1, double d2, double f) {
  if (f == 0 && !std::isnan(d1) && !std::isnan(d2)) return 0;
  if (BadShapes(d1, d2) || std::isnan(f) || f < 0) return kNaN;
  if (std::isinf(f)) return 1;
  const LD a = static_cast<LD>(d1) / 2, b = static_cast<LD>(d2) / 2;
  const LD d1f = static_cast<LD>(d1) * f;
  const LD y = d1f / (d2 + d1f), yc = d2 / (d2 + d1f);
  const LD v = y < 0.5L ? boost::math::ibeta(a, b, y, NoThrow())
                        : boost::math::ibetac(b, a, yc, NoThrow());
  return static_cast<double>(v);
}

// d1 d2 / (d2 + d1 f)^2 * I'_y(d1/2, d2/2): the derivative of the
// distribution function, with the incomplete beta derivative taken at the
// smaller of y and its complement.
double FPdf(double d1, double d2, double f) {
  if (BadShapes(d1, d2) || std::isnan(f)) return kNaN;
  if (f < 0 || std::isinf(f)) return 0;
  if (f == 0) return d1 < 2 ? kInf : d1 == 2 ? 1.0 : 0.0;
  const LD a = static_cast<LD>(d1) / 2, b = static_cast<LD>(d2) / 2;
  const LD d1f = static_cast<LD>(d1) * f;
  const LD sum = d2 + d1f;
  const LD y = d1f / sum, yc = d2 / sum;
  const LD derivative =
      y < 0.5L ? boost::math::ibeta_derivative(a, b, y, NoThrow())
               : boost::math::ibeta_derivative(b, a, yc, NoThrow());
  return static_cast<double>(derivative * (static_cast<LD>(d1) / sum) *
                             (static_cast<LD>(d2) / sum));
}

// d2 x / ((1 - x) d1) with x = I^-1(d1/2, d2/2; q), where the inverse also
// returns 1 - x without cancellation.
double FQuantile(double d1, double d2, double q) {
  if (BadShapes(d1, d2) || std::isnan(q) || q < 0 || q > 1) return kNaN;
  if (q == 0) return 0;
  if (q == 1) return kInf;
  LD x = 0, complement = 0;
  if (InverseShapeOk(d1 / 2) && InverseShapeOk(d2 / 2)) {
    x = boost::math::ibeta_inv(static_cast<LD>(d1) / 2, static_cast<LD>(d2) / 2,
                               static_cast<LD>(q), &complement, NoThrow());
  } else {
    const BetaInverse inverse = SafeBetaInverse(d1 / 2, d2 / 2, q);
    x = inverse.x;
    complement = inverse.complement;
  }
  return static_cast<double>(d2 * x / (complement * d1));
}

double F(std::string_view kind, double d1, double d2, double f) {
  switch (ParseEvaluationKind(kind)) {
    case EvaluationKind::kCdf: return FCdf(d1, d2, f);
    case EvaluationKind::kPdf: return FPdf(d1, d2, f);
    case EvaluationKind::kQuantile: return FQuantile(d1, d2, f);
  }
  return kNaN;
}

}  // namespace ombrix::distribution
