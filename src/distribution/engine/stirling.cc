#include "distribution/engine/stirling.h"

#include <cmath>

namespace ombrix::distribution::engine {

const Fraction kBernoulli[kBernoulliCount] = {{1.0L, 6},
                                              {-1.0L, 30},
                                              {1.0L, 42},
                                              {-1.0L, 30},
                                              {5.0L, 66},
                                              {-691.0L, 2730},
                                              {7.0L, 6},
                                              {-3617.0L, 510},
                                              {43867.0L, 798},
                                              {-174611.0L, 330},
                                              {854513.0L, 138},
                                              {-236364091.0L, 2730},
                                              {8553103.0L, 6},
                                              {-23749461029.0L, 870},
                                              {8615841276005.0L, 14322},
                                              {-7709321041217.0L, 510},
                                              {2577687858367.0L, 6},
                                              {-26315271553053477373.0L, 1919190},
                                              {2929993913841559.0L, 6},
                                              {-261082718496449122051.0L, 13530}};

namespace {

constexpr double kUnitLD = 0x1p-64;

// The coefficients of Stirling's series, c_k = B_(2k+2) / ((2k+2)(2k+1)),
// each one rounding of its exact fraction (the denominator's product is
// exact).
template <typename Real>
const Real* StirlingCoefficients() {
  static const Real* table = [] {
    static Real c[kBernoulliCount];
    for (int k = 0; k < kBernoulliCount; ++k) {
      const LD order = 2 * k + 2;
      c[k] = Real{kBernoulli[k].numerator} / Real{kBernoulli[k].denominator * order * (order - 1)};
    }
    return c;
  }();
  return table;
}

// 1 / (2j + 1) for j = 0 to 26.
const LD kReciprocalOdd[] = {1.0L,      1.0L / 3,  1.0L / 5,  1.0L / 7,  1.0L / 9,  1.0L / 11,
                             1.0L / 13, 1.0L / 15, 1.0L / 17, 1.0L / 19, 1.0L / 21, 1.0L / 23,
                             1.0L / 25, 1.0L / 27, 1.0L / 29, 1.0L / 31, 1.0L / 33, 1.0L / 35,
                             1.0L / 37, 1.0L / 39, 1.0L / 41, 1.0L / 43, 1.0L / 45, 1.0L / 47,
                             1.0L / 49, 1.0L / 51, 1.0L / 53};

// The series sum_(k<K) c_k w^(2k+1), w = 1/z, by Horner's scheme in w^2
// from the smallest term.
template <typename Real>
Real StirlingSeries(const Real* c, Real w, Real w2, int terms) {
  Real horner = c[terms - 1];
  for (int k = terms - 2; k >= 0; --k) horner = horner * w2 + c[k];
  return horner * w;
}

// In long double, from kStirlingSeriesFromLD on: K terms, K from z so
// that the first term left out, |c_K| z^-(2K+1), is below 2^-72 (from 18
// terms at z = 8 to 1 above 2.4e6; kEnoughFrom[K] is the least z where K
// terms suffice, found from the coefficients). The leading term c_0 w
// carries four roundings (c_0, w, the product, the last sum), the others
// are below 1/1900 of it, so that 8 units of the sum bound every rounding.
Bounded<LD> BoundedSeries(LD z) {
  // |c_K| z^-(2K+1) <= 2^-72 from these z on (rounded up).
  static const LD kEnoughFrom[] = {0,  2358409, 5186, 433, 117, 53,   32,   23,   18,  15,
                                   13, 11,      10.1, 9.4, 8.9, 8.53, 8.26, 8.06, 7.91};
  constexpr int kMostTerms = 18;
  int terms = 1;
  while (terms < kMostTerms && z < kEnoughFrom[terms]) ++terms;
  const LD* c = StirlingCoefficients<LD>();
  const LD w = 1 / z, w2 = w * w;
  const LD series = StirlingSeries(c, w, w2, terms);
  LD left_out = std::fabs(c[terms]) * w;
  for (int k = 0; k < terms; ++k) left_out *= w2;
  return {series, 8 * kUnitLD * static_cast<double>(series) + static_cast<double>(left_out) * 1.01};
}

// g(z) = (z + 1/2) log(1 + 1/z) - 1 = sum_(j>=1) s^j / (2j + 1),
// s = 1/(2z+1)^2, for 1 <= z < 8, and its error. J terms, J from z so that
// what is left, at most s^(J+1) / (2J+3) / (1 - s), is below 2^-74 (21
// terms at z = 1, 14 at 2, 12 at 3, 8 at 7), rounded up to a multiple of
// four: the polynomial in s as four Horner chains in s^4 that run side by
// side (Estrin's scheme). The terms are positive: the leading one, s / 3,
// carries at most eight roundings (1/3, w, s = w^2, the product, three
// sums of the chains, 2z + 1 is exact); the second, at most 3s/5 <= 1/15
// of it, some more: 10 units of g bound them all.
Bounded<LD> RecurrenceTerm(LD z) {
  const LD w = 1 / (2 * z + 1), s = w * w, s2 = s * s, s4 = s2 * s2;
  const int quads = z < 2 ? 6 : z < 3 ? 4 : 3;
  // chain m holds the coefficients 1 / (2(4k + m) + 3), k < quads.
  LD chain[4] = {0, 0, 0, 0};
  for (int k = quads - 1; k >= 0; --k) {
    for (int m = 0; m < 4; ++m) chain[m] = chain[m] * s4 + kReciprocalOdd[4 * k + m + 1];
  }
  const LD g = s * ((chain[0] + s * chain[1]) + s2 * (chain[2] + s * chain[3]));
  return {g, 10 * kUnitLD * static_cast<double>(g) + 0x1p-74};
}

}  // namespace

// Long double: within a few units of its size plus 2^-69 (absolute; the
// Beta kernel adds three of them, whose other errors are units of their
// sizes of 1e-1 to 1e1). The series from kStirlingSeriesFromLD on, its
// remainder below the first term left out (for real z > 0); below, the
// recurrence's positive terms g(z), which keep every digit (for z < 1,
// where s exceeds 1/9, g from its logarithm, within a few units of its
// size of about 1). z + 1 is exact: z is a double below 8, long double
// has 11 more bits.
template <>
Bounded<LD> StirlingRemainder(LD z) {
  LD value = 0;
  double error = 0;
  for (; z < kStirlingSeriesFromLD; z += 1) {
    if (z < 1) {
      const LD g = (z + 0.5L) * std::log1p(1 / z) - 1;
      value += g;
      error += kUnitLD * ((kCallUlps + 1) * (std::fabs(g) + 1) + std::fabs(g));
      continue;
    }
    const Bounded<LD> g = RecurrenceTerm(z);
    value += g.value;
    error += g.error;
  }
  const Bounded<LD> tail = BoundedSeries(z);
  return {value + tail.value,
          error + tail.error + 4 * kUnitLD * static_cast<double>(value + tail.value)};
}

// Quadruple precision: from kStirlingSeriesFromQuad on, 15 terms (at 20
// the 16th is about 1e-32 of the sum's size 4e-3, and smaller beyond).
template <>
Bounded<Quad> StirlingRemainder(Quad z) {
  static const Quad kHalfLogTwoPi = LogTwoPi<Quad>() / 2;
  constexpr int kQuadTerms = 15;
  if (z < kStirlingSeriesFromQuad) {
    return {lgammaq(z) - ((z - static_cast<Quad>(0.5)) * logq(z) - z + kHalfLogTwoPi),
            kQuadTermsError};
  }
  const Quad w = 1 / z;
  return {StirlingSeries(StirlingCoefficients<Quad>(), w, w * w, kQuadTerms), kQuadTermsError};
}

}  // namespace ombrix::distribution::engine
