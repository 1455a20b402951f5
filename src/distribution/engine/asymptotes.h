// First approximations from the leading terms of a distribution: the
// normal quantile (the limit of every distribution here, and the start of
// their quantiles) and a tail's leading term near the end where it
// vanishes, which also decides when a quantile lies beyond the doubles.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_ASYMPTOTES_H_
#define OMBRIX_DISTRIBUTION_ENGINE_ASYMPTOTES_H_

#include <optional>

#include "distribution/engine/regimes.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// The standard normal quantile Phi^-1(p) for 0 < p < 1, -Inf at 0, +Inf
// at 1: in long double to about 1e-19, and in double without Boost's
// promotion to long double (a first approximation, ten times faster).
LD NormalQuantile(LD p);
double NormalQuantile(double p);

// A tail that vanishes at one end like I_x(a, b) ~ x^a / (a B(a, b))
// (a the shape on that side; P(a, z) ~ z^a / Gamma(a + 1) alike) puts the
// point whose tail is t at log x ~ (log t + log a + log B) / a.
struct TailAsymptote {
  // That log x, rounded up by a bound on the error of its logarithms
  // (1e-30 of their sizes): a decision that x lies below something holds.
  Quad log_point;
  // Whether the leading term dominates there (log x < kAsymptoteHoldsLog).
  bool holds;
};
TailAsymptote LeadingTermPoint(Quad log_tail, Quad shape, Quad log_beta);

// Whether a quantile of which `log_bound` bounds the logarithm from above
// (below) is certainly 0 (+Inf) as a double.
inline bool BelowDoubles(Quad log_upper_bound) { return log_upper_bound < -kBeyondDoublesLog; }
inline bool AboveDoubles(Quad log_lower_bound) { return log_lower_bound > kBeyondDoublesLog; }

// Cornish and Fisher's start for Beta(a, b) at the normal quantile z:
// the deviation n = x (a + b) - a is about sd (z + skew (z^2 - 1) / 6),
// with the deviation's standard deviation sd = sqrt(a b / (a + b + 1))
// and skewness 2 (b - a) / (a + b + 2) sqrt((a + b + 1) / (a b)), in
// forms that neither overflow nor lose the start for shapes up to the
// largest double.
struct CornishFisherStart {
  double sd, deviation;
};
CornishFisherStart BetaCornishFisher(double a, double b, double z);

// The Beta(a, b) lower tail far below the mean, as a power series:
//   I_x(a, b) = x^a y^b / (a B(a, b)) sum_k (a+b)_k / (a+1)_k x^k,
// every term positive, each term's ratio to the one before at most
// r = (a + b) x / (a + 1) (at most x where b < 1, whose ratios rise
// towards x). Solved for x in long double (Newton's method on log I in
// log x, whose slope is a / (y sum)) from log_guess, given log B(a, b)
// and the target's logarithm: x to about 1e-18 relative, a start from
// which the quantile's own solver needs one or two steps instead of a
// dozen. Nothing when the solution lies where that ratio exceeds
// max_ratio (towards the mean, where the series grows long and the
// solvers' ordinary starts are good). The solvers ask for
// kTailSeriesRatio (regimes.h), where the leading term alone (without
// y^b) can be orders of magnitude off and Cornish and Fisher's start some
// percent.
std::optional<LD> BetaLowerTailPoint(LD a, LD b, LD log_beta, LD log_target, LD log_guess,
                                     LD max_ratio);

// A starting point's logarithm is kept within this, inside the doubles.
inline constexpr LD kStartLogLimit = 700;

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_ASYMPTOTES_H_
