// Inverting a monotone distribution function by bisection over the doubles
// themselves: at most 64 evaluations, whatever the parameters.
#ifndef OMBRIX_DISTRIBUTION_SAFE_INVERSE_H_
#define OMBRIX_DISTRIBUTION_SAFE_INVERSE_H_

#include <functional>

namespace ombrix::distribution {

// Boost.Math's inverses (ibeta_inv, gamma_p_inv) are fast and exact inside
// this range of shape parameters; outside it their root finders can loop
// for minutes or indefinitely (Beta(2.7e154, 25600) at p = 7e-249, or
// shapes near 1e-97). Their distribution functions stay fast everywhere.
inline constexpr double kMinInverseShape = 1e-4;
inline constexpr double kMaxInverseShape = 1e6;

inline bool InverseShapeOk(double shape) {
  return shape >= kMinInverseShape && shape <= kMaxInverseShape;
}

// Beyond this shape even the distribution functions slow down without
// bound (continued fractions of ~sqrt(shape) terms, a second and more per
// evaluation above 1e20): the quantiles are not computed there (NaN).
inline constexpr double kMaxQuantileShape = 1e10;

// The double x in [lo, hi] (0 <= lo < hi) at which the increasing function
// f comes nearest to `target`, found by halving the interval of doubles
// between lo and hi, then taking the nearer of the two neighbours. NaN when
// f returns NaN on the way.
double InverseByBisection(const std::function<long double(double)>& f,
                          long double target, double lo, double hi);

// x and 1 - x with I_x(a, b) = p, each accurate to the last bit: the one
// below one half is found by bisection and the other formed from it. NaN
// for a shape above kMaxQuantileShape.
struct BetaInverse {
  long double x;
  long double complement;
};
BetaInverse SafeBetaInverse(double a, double b, double p);

// The x >= 0 with P(a, x) = p, the regularized lower incomplete gamma; NaN
// for a above kMaxQuantileShape.
double SafeGammaInverse(double a, double p);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_SAFE_INVERSE_H_
