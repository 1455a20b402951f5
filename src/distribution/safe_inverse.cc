#include "distribution/safe_inverse.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "distribution/boost_policy.h"

namespace ombrix::distribution {
namespace {

// Far outside the usual shapes, Boost's series and continued fractions can
// need billions of terms (Beta(1.5e20, 1e178) near x = 1e-158): each
// evaluation is cut off here, so that a call takes milliseconds at most,
// at the price of digits in such regions.
using Bounded = bmp::normalise<NoThrow, bmp::max_series_iterations<20000>>::type;

// Non-negative doubles are ordered like their bit patterns.
uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double FromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

}  // namespace

double InverseByBisection(const std::function<long double(double)>& f,
                          long double target, double lo, double hi) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  uint64_t below = Bits(lo), above = Bits(hi);
  long double f_below = f(lo), f_above = f(hi);
  if (std::isnan(f_below) || std::isnan(f_above)) return kNaN;
  if (f_below >= target) return lo;
  if (f_above <= target) return hi;
  // Invariant: f(below) < target < f(above).
  while (above - below > 1) {
    const uint64_t mid = below + (above - below) / 2;
    const long double value = f(FromBits(mid));
    if (std::isnan(value)) return kNaN;
    if (value == target) return FromBits(mid);
    if (value < target) {
      below = mid, f_below = value;
    } else {
      above = mid, f_above = value;
    }
  }
  return target - f_below <= f_above - target ? FromBits(below) : FromBits(above);
}

BetaInverse SafeBetaInverse(double a, double b, double p) {
  using LD = long double;
  if (a > kMaxQuantileShape || b > kMaxQuantileShape) {
    return {std::numeric_limits<LD>::quiet_NaN(), std::numeric_limits<LD>::quiet_NaN()};
  }
  const LD la = a, lb = b, lp = p;
  // I_x(a, b) = p, or from above: 1 - I_x = I_(1-x)(b, a) = 1 - p.
  const double x = InverseByBisection(
      [&](double v) {
        return p <= 0.5 ? boost::math::ibeta(la, lb, LD(v), Bounded())
                        : -boost::math::ibetac(la, lb, LD(v), Bounded());
      },
      p <= 0.5 ? lp : -(1 - lp), 0, 1);
  if (!(x > 0.5)) return {x, 1 - LD(x)};
  // Near 1, x has no digits to spare for 1 - x: find y = 1 - x itself from
  // I_y(b, a) = 1 - p.
  const double y = InverseByBisection(
      [&](double v) {
        return p >= 0.5 ? boost::math::ibeta(lb, la, LD(v), Bounded())
                        : -boost::math::ibetac(lb, la, LD(v), Bounded());
      },
      p >= 0.5 ? 1 - lp : -lp, 0, 1);
  return {1 - LD(y), y};
}

double SafeGammaInverse(double a, double p) {
  using LD = long double;
  if (a > kMaxQuantileShape) return std::numeric_limits<double>::quiet_NaN();
  const LD la = a, lp = p;
  return InverseByBisection(
      [&](double v) {
        return p <= 0.5 ? boost::math::gamma_p(la, LD(v), Bounded())
                        : -boost::math::gamma_q(la, LD(v), Bounded());
      },
      p <= 0.5 ? lp : -(1 - lp), 0, std::numeric_limits<double>::max());
}

}  // namespace ombrix::distribution
