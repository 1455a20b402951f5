#include "distribution/engine/kernels.h"

#include <algorithm>
#include <cmath>

#include "distribution/engine/stirling.h"

namespace ombrix::distribution::engine {
namespace {

template <typename Real>
struct ShapeMus {
  Bounded<Real> a, b, sum;
};

template <typename Real>
ShapeMus<Real> MusAt(Real a, Real b, Real sum) {
  return {StirlingRemainder(a), StirlingRemainder(b), StirlingRemainder(sum)};
}

}  // namespace

// With p0 = a / (a+b): x^a y^b / B(a,b) = (p0^a q0^b / B(a,b))
// exp(-(a+b) D), D = p0 log(p0/x) + q0 log(q0/y) the relative entropy, and
// Stirling's series gives p0^a q0^b / B(a,b) = sqrt(a b / (2 pi (a+b)))
// exp(mu(a+b) - mu(a) - mu(b)). In terms of n, (a+b) D =
// -a log1pmx(n/a) - b log1pmx(-n/b), two terms of one sign.
//
// Each part of the logarithm carries a bound on its error: a few units of
// its size, and for the log1pmx terms the relative error of n/a as well
// (log1pmx(t) is about -t^2/2, whose relative error is twice t's).
template <typename Real>
Bounded<Real> LogBetaKernelBounded(Real ra, Real rb, Real x, Real y, Real n, double n_error) {
  using A = Arithmetic<Real>;
  constexpr double u = A::kUnit;
  const Real r = ra + rb;
  n_error += u * std::fabs(static_cast<double>(n));
  // (log(a b / (a + b)) - log(2 pi)) / 2: a b / (a + b) carries two
  // roundings (two units of its logarithm), each logarithm kCallUlps units
  // of itself, the difference one unit; all halved.
  const Real& log_two_pi = LogTwoPi<Real>();
  const Real log_ratio = A::Log(ra * rb / r);
  const Real half_log = (log_ratio - log_two_pi) / 2;
  double error = u *
                 (kCallUlps * (std::fabs(static_cast<double>(log_ratio)) + 1.84) + 2 +
                  std::fabs(static_cast<double>(log_ratio - log_two_pi))) /
                 2;
  const ShapeMus<Real> mus = MusAt(ra, rb, r);
  error += mus.sum.error + mus.a.error + mus.b.error;
  // a log1pmx(n/a), with 1 + n/a = x (a+b) / a, and b log1pmx(-n/b) with
  // 1 - n/b = y (a+b) / b, each formed from the variable that has its
  // digits. t = n/a carries n's relative error and a unit.
  const double relative_t = u + n_error / std::max(std::fabs(static_cast<double>(n)), 1e-300);
  auto part = [&](Real shape, Real t, Real one_plus_t) {
    const Real value = shape * Log1pmx(t, one_plus_t);
    const double size = std::fabs(static_cast<double>(value));
    if (std::fabs(static_cast<double>(t)) < kLog1pmxLogForm) {
      // The series form: within 6 units; t's relative error enters at
      // most 2.6 times (log1pmx(t) is about -t^2/2); the product a unit.
      error += size * (7 * u + 3 * relative_t);
    } else {
      // log(1 + t) - t, 1 + t from four roundings (the sum a + b, the
      // product and the quotient, and y = 1 - x where x is below 2^-11).
      const double shape_size = std::fabs(static_cast<double>(shape));
      const double log_size = std::fabs(static_cast<double>(shape * A::Log(one_plus_t)));
      const double t_size = std::fabs(static_cast<double>(shape * t));
      error += 4 * u * shape_size + kCallUlps * u * log_size + relative_t * t_size + 2 * u * size;
    }
    return value;
  };
  const Real part_a = part(ra, n / ra, x * r / ra);
  const Real part_b = part(rb, -n / rb, y * r / rb);
  // The sum's own roundings: a unit of each partial sum.
  Real sum = half_log;
  for (const Real add : {mus.sum.value, -mus.a.value, -mus.b.value, part_a, part_b}) {
    sum += add;
    error += u * std::fabs(static_cast<double>(sum));
  }
  return {sum, error};
}

template Bounded<LD> LogBetaKernelBounded(LD, LD, LD, LD, LD, double);
template Bounded<Quad> LogBetaKernelBounded(Quad, Quad, Quad, Quad, Quad, double);

Quad LogBetaKernel(const BetaPoint& p) {
  return LogBetaKernelBounded<Quad>(p.a, p.b, p.x, p.y, p.n, 0).value;
}

Quad LogBeta(Quad a, Quad b) {
  // log B = a log p0 + b log q0 - log K(mean), where the deviation is 0;
  // the larger shape's term is taken through log1p of the other's share.
  const Quad r = a + b;
  const Quad a_term = a >= b ? a * log1pq(-b / r) : a * logq(a / r);
  const Quad b_term = b > a ? b * log1pq(-a / r) : b * logq(b / r);
  return a_term + b_term - LogBetaKernel({a, b, a / r, b / r, 0});
}

Quad LogGammaKernel(Quad a, Quad x, Quad n) {
  return (logq(a) - LogTwoPi<Quad>()) / 2 - StirlingRemainder(a).value + a * Log1pmx(n / a, x / a);
}

}  // namespace ombrix::distribution::engine
