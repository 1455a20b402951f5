#include "distribution/engine/asymptotes.h"

#include <boost/math/special_functions/erf.hpp>
#include <cmath>

#include "distribution/engine/boost_policy.h"

namespace ombrix::distribution::engine {

LD NormalQuantile(LD p) { return -std::sqrt(2.0L) * boost::math::erfc_inv(2 * p, NoThrow()); }

double NormalQuantile(double p) {
  return -std::sqrt(2.0) * boost::math::erfc_inv(2 * p, FastDouble());
}

TailAsymptote LeadingTermPoint(Quad log_tail, Quad shape, Quad log_beta) {
  const Quad log_shape = logq(shape);
  const Quad sum = log_tail + log_shape + log_beta;
  const Quad error = kQuadTermsError * (fabsq(log_tail) + fabsq(log_shape) + fabsq(log_beta) + 1);
  const Quad log_point = (sum + error) / shape;
  return {log_point, log_point < kAsymptoteHoldsLog};
}

CornishFisherStart BetaCornishFisher(double a, double b, double z) {
  const double half_sum = a / 2 + b / 2;
  const double sd = std::sqrt(a / (half_sum + 0.5)) * std::sqrt(b / 2);
  const double skew = 2 * ((b / 2 - a / 2) / (half_sum + 1)) * std::sqrt(1 / a + 1 / b + 1 / a / b);
  return {sd, sd * (z + skew * (z * z - 1) / 6)};
}

}  // namespace ombrix::distribution::engine
