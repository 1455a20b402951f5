// Stirling's remainder mu(z) = log Gamma(z) - ((z - 1/2) log z - z +
// log(2 pi) / 2), in long double and quadruple precision, with a bound on
// its error, and the Bernoulli numbers behind its series (and behind the
// large-shape series of incomplete.cc).
#ifndef OMBRIX_DISTRIBUTION_ENGINE_STIRLING_H_
#define OMBRIX_DISTRIBUTION_ENGINE_STIRLING_H_

#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// B_2, B_4, ..., B_40 as exact fractions (each numerator is rounded to
// long double only from B_36 on, where no caller's sum can tell).
struct Fraction {
  LD numerator, denominator;
};
inline constexpr int kBernoulliCount = 20;
extern const Fraction kBernoulli[kBernoulliCount];

// Where mu(z) changes method. From here on its asymptotic series
// sum_k B_2k / (2k (2k-1) z^(2k-1)), whose least term near k = pi z is
// about e^(-2 pi z): in long double from 8 (the least term, 1e-22, is
// below 2^-72 with 18 terms), in quadruple precision from 20 (15 terms
// reach 1e-32 there; at 8 the series could not reach 2^-113 at all).
// Below, long double takes mu's Taylor polynomial at the centre of z's
// cell of width 1/8 from 1 on (stirling_taylor.h), after one step of the
// recurrence mu(z) = mu(z + 1) + g(z) below 1; quadruple precision takes
// lgammaq's value minus the rest of Stirling's formula (a few units of
// 2^-113 of 40).
inline constexpr double kStirlingSeriesFromLD = 8;
inline constexpr double kStirlingSeriesFromQuad = 20;

// mu(z) for z > 0, about 1 / (12 z) for large z, and a bound on its
// absolute error: in long double a few units of its size plus 2^-69, in
// quadruple precision kQuadTermsError.
template <typename Real>
Bounded<Real> StirlingRemainder(Real z);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_STIRLING_H_
