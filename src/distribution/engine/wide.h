// Wider arithmetic for the few quantities that decide the last bits of a
// result at extreme parameters: quadruple precision (__float128, 113-bit
// significand, exponents to 1e+-4932) for the logarithms of densities and
// the deviation of a point from a distribution's centre, long double for
// the bulk of the work.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_
#define OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_

#include <quadmath.h>

#include <initializer_list>

namespace ombrix::distribution::engine {

using Quad = __float128;
using LD = long double;

// log(1 + t) - t, which is <= 0, with a relative error of a few units of
// the type's last place. Where t is near -1, 1 + t is better given
// directly (`one_plus_t`, e.g. x (a+b) / a): t itself has then lost the
// digits of 1 + t.
Quad Log1pmx(Quad t, Quad one_plus_t);
inline Quad Log1pmx(Quad t) { return Log1pmx(t, 1 + t); }
LD Log1pmx(LD t, LD one_plus_t);
inline LD Log1pmx(LD t) { return Log1pmx(t, 1 + t); }

// log Gamma(z) - ((z - 1/2) log z - z + log(2 pi) / 2), Stirling's
// remainder, for z > 0; about 1 / (12 z) for large z. Absolute error
// below 1e-30.
Quad StirlingRemainder(Quad z);

// The sum of quadruple-precision terms, with the rounding errors of the
// running sum carried along (each addition's error is exact) and added at
// the end: exact where the terms cancel down to a few of them.
Quad SumOf(std::initializer_list<Quad> terms);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_
