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

std::optional<LD> BetaLowerTailPoint(LD a, LD b, LD log_beta, LD log_target, LD log_guess,
                                     LD max_ratio) {
  // Where the largest ratio, r or (for b < 1, whose ratios rise towards
  // it) x, is max_ratio: above it, nothing.
  const LD log_top = std::log(max_ratio * std::min<LD>(1, (a + 1) / (a + b)));
  const LD constant = std::log(a) + log_beta + log_target;
  // g(u) = log I - log target at x = e^u, rising in u; its slope.
  auto g = [&](LD u, LD* slope) {
    const LD x = std::exp(u);
    LD term = 1, sum = 1;
    for (LD k = 0; term > kSeriesEnd * sum; ++k) {
      term *= (a + b + k) * x / (a + 1 + k);
      sum += term;
    }
    *slope = a / ((1 - x) * sum);
    return a * u + b * std::log1p(-x) + std::log(sum) - constant;
  };
  // Newton's steps inside the bracket [lo, hi] of u, from the top only
  // once a step heads there (nothing if the root lies above it); halving
  // the bracket (or, with no lower end yet, stepping down by the whole
  // distance) when a step leaves it.
  LD lo = -HUGE_VALL, hi = log_top;
  bool top_seen = false;
  LD u = std::isfinite(log_guess) && log_guess < log_top ? log_guess : log_top;
  for (int i = 0; i < 200; ++i) {
    LD slope;
    const LD value = g(u, &slope);
    if (u == log_top) {
      if (!(value > 0)) return std::nullopt;
      top_seen = true;
    }
    (value > 0 ? hi : lo) = u;
    const LD step = value / slope;
    if (std::fabs(step) <= 1e-17L * std::max<LD>(1, std::fabs(u))) return std::exp(u - step);
    LD next = u - step;
    if (!(next > lo && next < hi)) {
      if (!top_seen && hi == log_top && !(next < hi)) {
        next = log_top;
      } else {
        next = std::isfinite(lo) ? lo + (hi - lo) / 2 : 2 * u - hi - 1;
      }
    }
    if (!(next > -11000)) return std::nullopt;  // below long double's range
    u = next;
  }
  return std::nullopt;
}

}  // namespace ombrix::distribution::engine
