// Where the numerical engine changes its method, and why each bound sits
// where it does. Every bound that decides which method computes a value
// is named here, once; the code that switches uses the name. A bound
// that decides accuracy has points on both sides of it, on it and well
// beyond it in the reference tables beside the accuracy test (seams.csv),
// so that moving it tenfold the way that loses accuracy fails a test; one
// that decides only speed, a count of terms or a sentinel beyond the
// doubles is pinned with its reason in regimes_test.cc, which lists every
// bound here.
// MAP.md maps the regions these bounds divide: which method serves each,
// its guarantee and its tables.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_REGIMES_H_
#define OMBRIX_DISTRIBUTION_ENGINE_REGIMES_H_

namespace ombrix::distribution::engine {

// ---- Shapes: the incomplete beta and gamma functions (incomplete.h) ----

// Both Beta shapes at or above this: quadrature of the density relative to
// its value at the point (large_shapes.h), and the Beta quantile solved for
// the deviation from the mean. Below it, Boost.Math's long double series
// and continued fractions, which need about sqrt(shape) terms and lose
// about shape x 1e-19: at 100 they are within 1e-17 and take 1-5 us,
// against 10-30 us for the quadrature. (Not beside a whole-number shape,
// where their series with the whole part split off loses up to 1e-12: see
// kWholeShapeComplementFloor.)
inline constexpr double kQuadratureShape = 100;

// Both shapes at or above kQuadratureShape: the Beta quantile solved for
// the deviation n = x (a+b) - a, whose long double grid spans (mean / x)
// 2^-11 of an ULP of x. Where x (or y = 1 - x) is below 1/kFarFromMean of
// its mean, that grid is too coarse for the last digit, and the quantile is
// settled again in x (or y), within kFarTailBracket of the deviation's
// answer on either side (which is a few ULP off at most).
inline constexpr double kFarFromMean = 64;
inline constexpr long double kFarTailBracket = 0x1p-40L;

// A whole-number shape below kQuadratureShape: the incomplete beta
// function is a finite sum of positive terms. Its complement is taken as 1
// minus the sum while it is at least this (quadruple precision then keeps
// 1e-23 of it), else by its own series, given at most
// kWholeShapeFarTerms terms before Boost is asked instead. Both sums carry
// their scale apart from their digits: the Beta kernel that starts them is
// far below long double's range where y is tiny (y^m with y = 1e-300),
// while the sum or its complement is near 1.
inline constexpr double kWholeShapeComplementFloor = 1e-10;
inline constexpr int kWholeShapeFarTerms = 100000;

// One Beta shape above this and the other below kQuadratureShape: the
// gamma-function series of the large shape (its k-th term is of relative
// size T^-2k: from 1e4 on, four terms reach 1e-34). The incomplete gamma
// function P(a, x) changes to quadrature above the same shape, where
// Boost's long double function has lost 1e-15 (its relative error grows
// like a x 1e-19 in the tails).
inline constexpr double kLargeShape = 1e4;

// A shape at or below this is tiny: in its far tail, where the probability
// fixes the quantile's logarithm only through log(1/v), the quantile is
// solved for log v with the tail exact to second order in the shape
// (tiny_shape.h), leaving s^3 (log B)^4 / 24 <= 1e-20 in log v here. Above
// it the general solver's long double tail (1e-19 relative) leaves log v
// 1e-19 log(1/v) off, and the rounding test does not settle it: of random
// far-tail F quantiles it left 45 of 300 a unit off (up to 1.9 ULP) with
// shapes from 1e-25 to 1e-14, about 20 % from 1e-14 to 1e-13 and 3 % from
// 1e-10 to 1e-9 (above this bound the polish step decides them, beside a
// large other shape too: its bound for the point's rounding is relative to
// the tail, not to the shapes; bounded_tails.h, PolishTails); Student's t
// quantiles near the centre with nu/2 from 1e-19 to 1e-14 alike (8 of 55,
// up to 1.2 ULP), and Beta quantiles in the far tail (about 6 %). With a
// tenth of it, the polish step decides most F quantiles between, but not
// all: the two methods disagreed on 124 of 60,000 random far-tail F
// quantiles with d/2 from 1e-11 to 1e-10, and of five of them checked the
// general solver was a unit off on two (seams.txt) and this method on
// three (1 ULP, argued: the disagreements lie near midpoints).
inline constexpr double kTinyShape = 1e-10;

// Equal Beta shapes up to this (and F(d, d) with d/2 up to it): near the
// centre the deviation of I_x from 1/2 is computed directly (symmetric.h),
// whose series in binomial coefficients of -2a converges like (k+1) 2^-k
// for a <= 1, and the polish step decides the rounding, as it does after
// the general solver. The general solver alone, with an absolute error of
// 1e-19 in I_x, would leave the quantile uncertain by about 2e-19 y / a;
// with the polish step after both, the bound decides speed alone: with a
// tenth of it none of 100,000 quantiles (shapes 0.1 to 1) changed, with
// ten times it none of 20,000 (shapes 1 to 10), and F(d, d) quantiles with
// d/2 from 0.1 to 1 take about twice as long in the general solver.
inline constexpr double kSymmetricShape = 1;

// ---- The Beta quantile's fast path (fast_beta.h) ----

// Shapes from this to kLargeShape, probabilities at least
// kFastMinProbability from 0 and 1. Below a shape of 0.05 the quantile
// moves by more than 20 units for a unit of p, which the long double
// residual's bound seldom decides; at the extremes of p the robust
// solver's tail asymptotes start closer. Above kLargeShape the series
// near the mean need more than kFastTerms terms.
inline constexpr double kFastMinShape = 0.05;
inline constexpr double kFastMinProbability = 1e-6;

// The most terms the fast path's series may take: about 9 sqrt(shape)
// near the mean of equal shapes, 900 at kLargeShape (points that need
// more are the robust solver's).
inline constexpr int kFastTerms = 1500;

// Within kNearOne of 1 the residual's linear model cannot decide (a unit
// in the last place is 1e-7 of 1 - x or more); there the fast path
// decides by the upper tail at the midpoints around x, trying at most
// kNearOneSteps neighbours (fast_beta.cc, DecideNearOne). Either decides
// only answers it proves, and the robust solver takes the rest: they
// decide speed alone.
inline constexpr double kNearOne = 0x1p-30;
inline constexpr int kNearOneSteps = 4;

// ---- The robust solvers' starts ----

// Far out in a tail, the Beta quantile's solvers start from the target
// tail's power series solved in long double (asymptotes.h,
// BetaLowerTailPoint) where its terms fall at least by this ratio each: up
// to 250 terms, a few microseconds an evaluation, a start within about
// 1e-18 of the root. It decides where the solver starts, not where it
// ends: speed.
inline constexpr long double kTailSeriesRatio = 0.8L;

// ---- The quadruple-precision rounding test after the robust solvers ----

// Where a quantile is sensitive to its probability (with a shape s below
// 1, by a factor 1/s), the robust solvers' long double tails can leave it
// a unit in the last place off; their result is then decided by the
// residual in quadruple precision (bounded_tails.h) where its series of
// positive terms needs at most this many terms (a few dozen for small
// shapes; 400 quadruple-precision terms take about 40 us).
inline constexpr int kPolishTerms = 400;

// The polish step (bounded_tails.h) runs after a robust solver where the
// shape that rules its tails is below this: the smaller of a and b, of
// d1/2 and d2/2; nu/2 for Student's t (beside 1/2); k/2 for chi-square.
// There a quantile can move by the inverse of a small shape for a unit of
// its probability, and the solvers' long double tails can leave it a unit
// off (seams.txt, "The polish gate": with a tenth of this bound, 21 of its
// quantiles, ruling shapes from 10 to 100, are a unit off). From here on
// the tables show no unit off, and the series would need a good part of
// kPolishTerms. It has kQuadratureShape's value, where the
// Beta solver changes method, but answers another question: where the
// rounding test is worth its cost (up to 40 us).
inline constexpr double kPolishShape = 100;

// Shapes up to this: the deviation x (a + b) - a is summed exactly from
// Dekker's products of doubles, which hold up to about 1e290.
inline constexpr double kPolishMaxShape = 1e280;

// ---- Probabilities ----

// Within this of 1/2, 1/2 - p and 2p - 1 are exact (Sterbenz) and hold the
// digits that p's distance from 1/2 has: the symmetric centres above and
// Student's t (whose central probability P(|T| < t) = |2q - 1| is then
// solved for directly) use them.
inline constexpr double kCentre = 0.25;

// ---- Beyond the doubles ----

// Logarithms beyond these put a quantile beyond the doubles (whose range
// ends at e^709.8 and, subnormals included, at e^-744.4) with a margin of
// 55 for the error of a tail asymptote there (asymptotes.h).
inline constexpr double kBeyondDoublesLog = 800;

// A tail asymptote x^a / (a B(a, b)) is trusted to decide that only where
// its point x is below e^-10 (its next term is of relative size b x).
inline constexpr double kAsymptoteHoldsLog = -10;

// The upper end of a quantile's bracket: above the largest double, so that
// a solution beyond it stands for +Inf (solve_tail.h).
inline constexpr long double kBeyondDoubles = 1e310L;

// Near the bottom of long double's range (its smallest normal number is
// about 3.4e-4932): a solution below it is 0 for every double.
inline constexpr long double kBottom = 1e-4900L;

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_REGIMES_H_
