#include "distribution/beta.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "distribution/boost_policy.h"
#include "distribution/safe_inverse.h"

namespace ombrix::distribution {
namespace {

using LD = long double;

// Double arithmetic throughout, without Boost's promotion to long double:
// about ten times faster, and within a few ULPs on ordinary inputs.
using FastNoThrow = bmp::normalise<NoThrow, bmp::promote_double<false>>::type;

// Below this, the quantile is taken from the small-x asymptote: for tiny p
// and a tiny second shape, ibeta_inv can return 0 where the exact quantile
// is a normal double (Beta(3.924, 0.02955) at p = 1e-100 is 1.12e-25).
constexpr double kSmallX = 1e-10;

// A fast start this close to the polished value was already in Newton's
// quadratic range, so one step gave the correctly rounded result.
constexpr double kPolishedAgreement = 1e-12;

// Solves ln I_x(a, b) = ln p for u = ln x by Newton's method, starting from
// the asymptote I_x ~ x^a / (a B(a, b)), that is
// u0 = (ln p + ln a + ln B(a, b)) / a. Working in ln x keeps the iteration
// well scaled however small x is; long double holds x down to 1e-4951.
double SmallQuantile(double alpha, double beta, double p) {
  const LD a = alpha, b = beta;
  const LD log_p = std::log(static_cast<LD>(p));
  const LD log_beta = boost::math::lgamma(a, NoThrow()) +
                      boost::math::lgamma(b, NoThrow()) -
                      boost::math::lgamma(a + b, NoThrow());
  LD u = (log_p + std::log(a) + log_beta) / a;
  for (int i = 0; i < 20; ++i) {
    const LD x = std::exp(u);
    const LD value = boost::math::ibeta(a, b, x, NoThrow());
    const LD slope = boost::math::ibeta_derivative(a, b, x, NoThrow());
    if (!(value > 0) || !(slope > 0)) break;
    const LD step = (std::log(value) - log_p) * value / (x * slope);
    if (!std::isfinite(step)) break;
    u -= step;
    if (std::fabs(step) < 1e-18L) break;
  }
  return static_cast<double>(std::exp(u));
}

// One Newton step on I_x(a, b) = p in long double from the fast double
// start x0. Above p = 1/2 the residual is formed from the upper tail,
// (1 - p) - (1 - I_x), so it keeps its relative accuracy when p is near 1.
// Returns NaN when the start was not close enough to trust the step.
double Polish(double alpha, double beta, double p, double x0) {
  const LD a = alpha, b = beta, x = x0;
  // One evaluation gives both the value and the derivative: Boost's own
  // inversion calls this entry the same way (the public ibeta and
  // ibeta_derivative would compute the power terms twice).
  using Forwarding =
      bmp::normalise<NoThrow, bmp::promote_float<false>, bmp::promote_double<false>,
                     bmp::discrete_quantile<>, bmp::assert_undefined<>>::type;
  const bool upper = p > 0.5;
  LD slope = 0;
  const LD value =
      boost::math::detail::ibeta_imp(a, b, x, Forwarding(), upper, true, &slope);
  const LD residual = upper ? (1 - static_cast<LD>(p)) - value : value - p;
  const LD x1 = x - residual / slope;
  if (!(std::fabs(x1 - x) <= kPolishedAgreement * x) || !(x1 < 1)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return static_cast<double>(x1);
}

}  // namespace

double Quantile(double alpha, double beta, double p) {
  if (p == 0) return 0;
  if (p == 1) return 1;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (!(alpha > 0) || !(beta > 0) || !(p > 0 && p < 1)) return kNaN;
  if (!InverseShapeOk(alpha) || !InverseShapeOk(beta)) {
    return static_cast<double>(SafeBetaInverse(alpha, beta, p).x);
  }
  const double start = boost::math::ibeta_inv(alpha, beta, p, FastNoThrow());
  if (start < kSmallX) return SmallQuantile(alpha, beta, p);
  if (start < 1) {
    const double polished = Polish(alpha, beta, p, start);
    if (!std::isnan(polished)) return polished;
  }
  // The fast start was off: the whole inversion in long double.
  const double x = static_cast<double>(boost::math::ibeta_inv(
      static_cast<LD>(alpha), static_cast<LD>(beta), static_cast<LD>(p),
      NoThrow()));
  return x < kSmallX ? SmallQuantile(alpha, beta, p) : x;
}

}  // namespace ombrix::distribution
