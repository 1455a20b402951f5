// The Beta quantile at ordinary shapes, fast and correctly rounded.
//
// A first approximation x0 comes from Halley's method in double precision
// on a continued fraction. The decision comes from the residual
// r = I_x0(a, b) - p, computed with a proven bound on its error: with the
// density f at x0 the quantile is x0 - r / f to within that bound (over
// f) and a second-order term, and where the whole interval rounds to one
// double, that double is the correctly rounded quantile. A double-
// precision residual cannot decide this (its error is several units of
// 1e-16 of p, more than I_x changes across one unit in the last place of
// x), so the residual is computed in long double (a series of positive
// terms and the density's kernel, about 1e-18 relative) and, where that
// bound cannot decide, in quadruple precision (about 1e-30). Within
// 2^-30 of 1, where a unit in the last place of x is large beside 1 - x,
// the upper tail at the midpoints between x and its neighbours decides
// instead (in long double, before quadruple precision); where the first
// approximation reaches 1, the tail at the midpoint below 1 tells whether
// the quantile rounds to 1. Where none
// decides, or the series would need too many terms, the caller's robust
// solver takes over.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_FAST_BETA_H_
#define OMBRIX_DISTRIBUTION_ENGINE_FAST_BETA_H_

#include <optional>

namespace ombrix::distribution::engine {

// Which way a Beta quantile was found, for measurements (quantile_bench).
enum class BetaPath {
  kRule,        // an edge rule or a closed form
  kLongDouble,  // the fast path, decided by the long double residual
  kQuad,        // the fast path, decided by the quadruple-precision residual
  kRobust,      // the robust solver
};

// A first approximation of the quantile of Beta(a, b) at p, inside (0, 1):
// the tail asymptotes where they hold, else Cornish and Fisher's normal
// approximation, else the mean.
double BetaQuantileStart(double a, double b, double p);

// For a, b in [kFastMinShape, kLargeShape] and p in [kFastMinProbability,
// 1 - kFastMinProbability] (regimes.h): the correctly rounded x with
// I_x(a, b) = p, or nothing (see above). `path` (if not null) is set to
// kLongDouble or kQuad when a value is returned.
std::optional<double> FastBetaQuantile(double a, double b, double p, BetaPath* path);

// The correctly rounded quantile of Beta(a, b) at p, 0 < p < 1, from a
// first approximation x0 within 1e-8 of itself (the robust solver's), by
// the quadruple-precision residual; nothing where it cannot decide, the
// shapes exceed kPolishMaxShape or its series would need more than
// kPolishTerms terms (regimes.h).
std::optional<double> PolishBetaQuantile(double a, double b, double p, double x0);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_FAST_BETA_H_
