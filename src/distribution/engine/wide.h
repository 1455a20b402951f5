// Wider arithmetic for the few quantities that decide the last bits of a
// result at extreme parameters: quadruple precision (__float128, 113-bit
// significand, exponents to 1e+-4932) for the logarithms of densities and
// the deviation of a point from a distribution's centre, long double for
// the bulk of the work. With stirling.h and kernels.h, the numeric core
// that every evaluator shares (MAP.md lists who uses what): the types and
// precision traits, the error-free transformations, and the log kernel
// log(1 + t) - t.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_
#define OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_

#include <quadmath.h>

#include <cmath>
#include <initializer_list>

namespace ombrix::distribution::engine {

using Quad = __float128;
using LD = long double;

// Where log(1 + t) - t changes form (in |t|). In quadruple precision,
// below kLog1pmxSeriesQuad, its power series to t^15, whose next term is
// below 1e-36 of the first; from there log1p(t) - t, which loses at most
// three of 34 digits (|t| / (t^2 / 2) <= 2000). In both precisions, from
// kLog1pmxLogForm on, log(1 + t) - t from the given 1 + t: the logarithm
// is at least log(3/2), no longer small beside t, and 1 + t carries the
// digits near t = -1 that t has lost. Below it, long double takes the
// series in z = t / (2 + t) (|z| < 1/3), whose terms do not cancel. The
// kernel's error bound (kernels.cc) follows the same cut.
inline constexpr double kLog1pmxSeriesQuad = 1e-3;
inline constexpr double kLog1pmxLogForm = 0.5;

// log(1 + t) - t, which is <= 0, with a relative error of a few units of
// the type's last place. Where t is near -1, 1 + t is better given
// directly (`one_plus_t`, e.g. x (a+b) / a): t itself has then lost the
// digits of 1 + t.
Quad Log1pmx(Quad t, Quad one_plus_t);
inline Quad Log1pmx(Quad t) { return Log1pmx(t, 1 + t); }
LD Log1pmx(LD t, LD one_plus_t);
inline LD Log1pmx(LD t) { return Log1pmx(t, 1 + t); }

// The arithmetic of one precision, for code written once for both: its
// unit roundoff, and the library's logarithm and exponential (within
// kCallUlps units, below).
template <typename Real>
struct Arithmetic;

template <>
struct Arithmetic<LD> {
  static constexpr double kUnit = 0x1p-64;
  static LD Log(LD v) { return std::log(v); }
  static LD Exp(LD v) { return std::exp(v); }
};

template <>
struct Arithmetic<Quad> {
  static constexpr double kUnit = 0x1p-113;
  static Quad Log(Quad v) { return logq(v); }
  static Quad Exp(Quad v) { return expq(v); }
};

// A probability and its complement, each with its own relative accuracy.
struct TailPair {
  LD lower;
  LD upper;
};

// log(2 pi) in the given precision (from quadruple precision's pi).
template <typename Real>
const Real& LogTwoPi() {
  static const Real value = Arithmetic<Real>::Log(2 * static_cast<Real>(acosq(-1)));
  return value;
}

// A value and a bound on its absolute error.
template <typename Real>
struct Bounded {
  Real value;
  double error;
};

// How far the library's logarithm and exponential are taken to be from
// the exact value, in units of the last place: glibc's long double log
// and exp and libquadmath's are documented within 1 unit, log1p within 2.
inline constexpr double kCallUlps = 2;

// What the quadruple-precision functions of the engine (Stirling's
// remainder, the logarithms of kernels and of tail asymptotes) leave: an
// absolute error below this times the size of their terms (with 2^-113 =
// 9.6e-35 a rounding, room for a few thousand).
inline constexpr double kQuadTermsError = 1e-30;

// Where a long double series stops: at a term below this of the sum (a
// two-thousandth of long double's unit roundoff 2^-64 = 5.4e-20).
inline constexpr long double kSeriesEnd = 1e-22L;

// Where Newton's steps on a logarithm (a quantile's, in quadruple
// precision, from long double slopes) stop: at a step below this (of the
// logarithm's size where that exceeds 1). The slopes' 1e-19 make each step
// leave about 1e-19 of the last: the logarithm is then exact to 1e-40.
inline constexpr double kLogNewtonEnd = 1e-21;

// Error-free transformations (round to nearest, no overflow): the
// rounding error of one operation, itself exactly representable, so that
// a sum or product is carried as two numbers whose sum is exact.

// u + v = s + e exactly, whatever the order of magnitudes (Knuth's
// six-operation sum), in any binary floating type.
template <typename Real>
inline void TwoSum(Real u, Real v, Real& s, Real& e) {
  s = u + v;
  const Real w = s - u;
  e = (u - (s - w)) + (v - w);
}

// u + v = s + e exactly where |u| >= |v| or u is 0 (Dekker's
// three-operation sum).
template <typename Real>
inline void FastTwoSum(Real u, Real v, Real& s, Real& e) {
  s = u + v;
  e = (u - s) + v;
}

// u v = p + e exactly for doubles whose product, and each of them times
// 2^27, stay finite and above the subnormals (Dekker's product: each
// factor split into halves of 26 bits; the fast path's x (a + b) with
// x < 1 and shapes up to kPolishMaxShape).
inline void TwoProduct(double u, double v, double& p, double& e) {
  auto split = [](double w, double& hi, double& lo) {
    const double c = 134217729.0 * w;  // 2^27 + 1
    hi = c - (c - w);
    lo = w - hi;
  };
  p = u * v;
  double uh, ul, vh, vl;
  split(u, uh, ul);
  split(v, vh, vl);
  e = ((uh * vh - p) + uh * vl + ul * vh) + ul * vl;
}

// The sum of quadruple-precision terms, with the rounding errors of the
// running sum carried along (each addition's error is exact) and added at
// the end: exact where the terms cancel down to a few of them.
Quad SumOf(std::initializer_list<Quad> terms);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_WIDE_H_
