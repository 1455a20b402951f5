#include "distribution/engine/stirling.h"

#include <algorithm>
#include <cmath>

#include "distribution/engine/stirling_taylor.h"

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

// The Taylor coefficients of mu at the centres of the cells of width 1/8
// that cover [1, kStirlingSeriesFromLD), from generate_stirling_taylor.py
// (which proves their truncation and checks them against mu itself):
// stirling_taylor.h.

// mu(z) for 1 <= z < kStirlingSeriesFromLD from its Taylor polynomial at
// the centre z0 of z's cell, and its error. The cell is found from z
// rounded to double (no change of the x87 rounding mode); where that
// rounding crossed a cell's edge, |h| = |z - z0| exceeds 1/16 by a unit of
// a double at most, which moves the truncation's bound by a few units of
// itself. h is exact (z lies within a sixteenth of z0 >= 1 + 1/16,
// Sterbenz). By Binet's formula the k-th coefficient is at most
// 1 / (12 z0^(k+1)), so that with q = |h| / z0 <= 1/17 the terms fall by q
// at least and
//  - the cell's terms leave below 2^-72 (generate_stirling_taylor.py;
//    taken as 2^-71 here for the unit above);
//  - each coefficient is within a unit of itself: u sum |c_k| |h|^k <=
//    u / (12 z0 (1 - q));
//  - the polynomial is E(h^2) + h O(h^2), its even and odd parts by
//    Horner's scheme side by side (half the latency of one chain). A step
//    is a product and a sum, a unit each: a chain leaves at most
//    2 u sum_j h^2j |y_j|, y_j its partial sums, each at most 1.01 /
//    (12 z0^(k+1) (1 - q^2)) for its leading power k, so E's share is 2.02
//    u / (12 z0 (1 - q^2)^2) and O's q times it; h^2 carries a unit, which
//    E's and O's terms of h^2j take j times (below 0.01 u / (12 z0)); the
//    product h O and the last sum a unit each, of q / (1 - q^2) and
//    1 / (1 - q) of 1 / (12 z0).
// Together below 4.5 u / (12 z0), the first-order sum (4.34) with room for
// the second order.
Bounded<LD> TaylorInCell(LD z) {
  const int cell = std::min(static_cast<int>((static_cast<double>(z) - 1) * 8), kTaylorCells - 1);
  const LD z0 = 1 + (cell + 0.5L) / 8;
  const LD h = z - z0, h2 = h * h;
  const LD* c = kTaylor[cell];
  const int terms = kTaylorTerms[cell];
  // The highest even and odd indices below `terms`.
  int k_even = (terms - 1) & ~1, k_odd = (terms - 2) | 1;
  LD even = c[k_even], odd = c[k_odd];
  while (k_even > 0 || k_odd > 1) {
    if (k_even > 0) even = even * h2 + c[k_even -= 2];
    if (k_odd > 1) odd = odd * h2 + c[k_odd -= 2];
  }
  return {even + h * odd, 4.5 * kUnitLD / (12 * static_cast<double>(z0)) + 0x1p-71};
}

}  // namespace

// Long double: within a few units of its size plus 2^-69 (absolute; the
// Beta kernel adds three of them, whose other errors are units of their
// sizes of 1e-1 to 1e1). The series from kStirlingSeriesFromLD on, its
// remainder below the first term left out (for real z > 0); from 1 to
// there, the Taylor polynomial of z's cell; below 1, one step of the
// recurrence mu(z) = mu(z + 1) + g(z), g(z) = (z + 1/2) log(1 + 1/z) - 1
// from its logarithm, within a few units of its size of about 1. z + 1 is
// exact where z is a double above 2^-11 (long double has 11 more bits);
// where it rounds, mu moves by at most 0.08 of the unit (|mu'| <= 0.08 on
// [1, 2]), counted as a tenth.
template <>
Bounded<LD> StirlingRemainder(LD z) {
  LD value = 0;
  double error = 0;
  if (z < 1) {
    const LD g = (z + 0.5L) * std::log1p(1 / z) - 1;
    value = g;
    // 1/z, log1p and the product: a unit, kCallUlps and a unit of g + 1
    // in [1, 2] (1/z's unit moves log1p(t) by t / ((1 + t) log1p(t)) <= 1
    // unit of itself), the difference exact.
    error = kUnitLD * ((kCallUlps + 2) * (std::fabs(g) + 1) + std::fabs(g) + 0.1);
    z += 1;
  }
  const Bounded<LD> rest = z < kStirlingSeriesFromLD ? TaylorInCell(z) : BoundedSeries(z);
  return {value + rest.value,
          error + rest.error + 4 * kUnitLD * static_cast<double>(value + rest.value)};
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
