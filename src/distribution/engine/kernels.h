// The power terms of the incomplete beta and gamma functions, exact to the
// last bits at any shapes: written through Stirling's series and the
// deviation of the point from the mean, so that nothing cancels however
// large the shapes are.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_KERNELS_H_
#define OMBRIX_DISTRIBUTION_ENGINE_KERNELS_H_

#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// A point of a Beta(a, b) distribution: x, y = 1 - x and the deviation
// n = x (a + b) - a, each given to quadruple precision (the callers form
// them from their own inputs without cancellation).
struct BetaPoint {
  Quad a, b, x, y, n;
};

// log(x^a y^b / B(a, b)), for a, b > 0, 0 < x < 1:
//   log sqrt(a b / (2 pi (a+b))) + mu(a+b) - mu(a) - mu(b)
//   + a log1pmx(n/a) + b log1pmx(-n/b)
// (mu: Stirling's remainder), absolute error about 1e-30 times the
// largest term. The density of Beta(a, b) at x is exp(this) / (x y).
Quad LogBetaKernel(const BetaPoint& p);

// The same logarithm in long double or quadruple precision, from the
// point's parts, with a bound on its absolute error (each operation's
// rounding counted as it goes, the library's log and exp within kCallUlps
// units), where the deviation n carries an absolute error n_error: the
// kernel behind the bounded tails (bounded_tails.h) and LogBetaKernel.
template <typename Real>
Bounded<Real> LogBetaKernelBounded(Real a, Real b, Real x, Real y, Real n, double n_error);

// log B(a, b), from the kernel at the mean: absolute error about 1e-31
// times its size, at any shapes (log-gamma differences lose the digits of
// log Gamma(b) ~ b log b when b is huge). The engine's one log B; only the
// fast path's start and steering take a cheaper double estimate
// (StartLogBeta in fast_beta.cc), which no result's digits depend on.
Quad LogBeta(Quad a, Quad b);

// log(x^a e^-x / Gamma(a)) for a, x > 0, with n = x - a:
//   log sqrt(a / (2 pi)) - mu(a) + a log1pmx(n/a).
Quad LogGammaKernel(Quad a, Quad x, Quad n);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_KERNELS_H_
