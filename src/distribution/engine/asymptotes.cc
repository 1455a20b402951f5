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

}  // namespace ombrix::distribution::engine
