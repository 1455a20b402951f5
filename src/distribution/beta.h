// Quantile of the Beta distribution.
#ifndef OMBRIX_DISTRIBUTION_BETA_H_
#define OMBRIX_DISTRIBUTION_BETA_H_

#include "common/result.h"

namespace ombrix::distribution {

// The Beta quantile's domain. p = 0 and p = 1 are inside it whatever the
// shapes are; otherwise p must lie in [0, 1], alpha and beta above 0, and
// not both +Inf (one infinite shape puts all the mass at an end, two leave
// no limit). Outside it: kInvalidArgument naming the first rule broken,
// "p must be between 0 and 1, got P", "alpha must be greater than 0, got A",
// "beta must be greater than 0, got B" or "alpha and beta must not both be
// +Inf" (numbers in their compact text).
Status CheckBetaDomain(double alpha, double beta, double p);

// The x in [0, 1] with I_x(alpha, beta) = p, correctly rounded wherever
// the residual's bound decides it (engine/fast_beta.h: nearly every
// ordinary request) and within one ULP for every alpha, beta from the
// smallest positive double to the largest; a quantile below the doubles is
// 0. p = 0 gives 0 and p = 1 gives 1 whatever the shapes; an infinite
// alpha puts the mass at 1 (result 1), an infinite beta at 0. NaN outside
// the domain (CheckBetaDomain). Bounded time. Safe to call from several
// threads at once.
double BetaQuantile(double alpha, double beta, double p);

namespace engine {
enum class BetaPath;
}  // namespace engine

// BetaQuantile, telling which way the value was found (engine/fast_beta.h;
// for measurements).
double BetaQuantile(double alpha, double beta, double p, engine::BetaPath* path);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BETA_H_
