// The tail solver on closed-form tails: roots inside the bracket, roots
// beyond either end, roots past the bottom of long double's range, the
// bound on its evaluations and the early end a settled bracket gives; and
// the far tail's start from the Beta tail's power series, on the shapes
// where the tail has a closed form.
#include "distribution/engine/solve_tail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "distribution/engine/asymptotes.h"

namespace ombrix::distribution::engine {
namespace {

// A tail with its exact inverse: power tails v^k (rising when k > 0,
// falling when k < 0) and the exponential tail e^-v (falling).
struct ClosedTail {
  const char* name;
  std::function<LD(LD)> tail;
  std::function<LD(LD)> density;  // |d tail / dv|
  bool rising;
};

ClosedTail Power(LD k) {
  return {k > 0 ? "v^k" : "v^-k", [k](LD v) { return std::pow(v, k); },
          [k](LD v) { return std::fabs(k) * std::pow(v, k - 1); }, k > 0};
}

ClosedTail Exponential() {
  return {"e^-v", [](LD v) { return std::exp(-v); }, [](LD v) { return std::exp(-v); }, false};
}

struct Case {
  const char* name;
  ClosedTail tail;
  LD target, guess, lo, hi;
  LD expected;   // the root, or the end that stands for it
  LD tolerance;  // relative; 0: exactly the end; -1: below kBottom, 0 as a double
};

TEST(SolveTail, ClosedFormTails) {
  const Case kCases[] = {
      {"square root of 1/4", Power(2), 0.25L, 0.9L, 0, 1, 0.5L, 1e-18L},
      {"cube root from far off", Power(3), 1e-30L, 0.5L, 0, 1, 1e-10L, 1e-18L},
      {"1/v reaching 1e-300", Power(-1), 1e-300L, 1, 0, kBeyondDoubles, 1e300L, 1e-18L},
      {"e^-v at 1e-300", Exponential(), 1e-300L, 1, 0, kBeyondDoubles, 300 * std::log(10.0L),
       1e-18L},
      // Beyond the upper end: the end itself, which stands for +Inf.
      {"1/v beyond the doubles", Power(-1), 1e-320L, 1, 0, kBeyondDoubles, kBeyondDoubles, 0},
      {"v past the upper end", Power(1), 3, 0.5L, 0, 2, 2, 0},
      // Below the lower end: that end.
      {"v below the lower end", Power(1), 0.5L, 1.5L, 1, 2, 1, 0},
      // Below kBottom: 0 for every double.
      {"v at 1e-4940", Power(1), 1e-4940L, 0.5L, 0, 1, 0, -1},
      {"sqrt(v) at 1e-2470", Power(0.5L), 1e-2470L, 0.5L, 0, 1, 0, -1},
      // Far below the doubles but inside long double: found, then 0 as a
      // double.
      {"v at 1e-4000", Power(1), 1e-4000L, 0.5L, 0, 1, 1e-4000L, 1e-18L},
      {"a guess outside the bracket", Power(2), 0.25L, 7, 0, 1, 0.5L, 1e-18L},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int evaluations = 0;
    auto evaluate = [&](LD v) {
      ++evaluations;
      return TailAndDensity{c.tail.tail(v), c.tail.density(v)};
    };
    const LD v = SolveTail(evaluate, c.target, c.tail.rising, c.guess, c.lo, c.hi);
    if (c.tolerance == 0) {
      EXPECT_EQ(v, c.expected);
    } else if (c.tolerance < 0) {
      EXPECT_LE(v, kBottom);
      EXPECT_EQ(DoubleOf(v), 0);
    } else {
      EXPECT_LE(std::fabs(v - c.expected), c.tolerance * c.expected) << static_cast<double>(v);
    }
    EXPECT_LE(evaluations, kSolveSteps + 2);
  }
}

// With the root known inside, the ends are never evaluated (a point may
// not exist there).
TEST(SolveTail, InsideNeverEvaluatesTheEnds) {
  auto evaluate = [](LD v) {
    EXPECT_GT(v, 0);
    EXPECT_LT(v, 1);
    return TailAndDensity{v * v, 2 * v};
  };
  EXPECT_NEAR(static_cast<double>(SolveTail(evaluate, 0.01L, true, 0.999L, 0, 1, true)), 0.1,
              1e-17);
}

// A tail without a usable density (here a step) is bisected; the solver
// stops when the bracket is one step wide, within its bound on
// evaluations.
TEST(SolveTail, BisectsWithoutADensityWithinTheBound) {
  const LD root = 1.2345L;
  int evaluations = 0;
  auto evaluate = [&](LD v) {
    ++evaluations;
    return TailAndDensity{v < root ? LD{0} : LD{1}, 0};
  };
  const LD v = SolveTail(evaluate, 0.5L, true, 1.5L, 1, 2);
  EXPECT_LE(std::fabs(v - root), 1e-18L);
  EXPECT_LE(evaluations, kSolveSteps + 2);
}

// A settled bracket ends the solve: where the tail's own rounding (here a
// relative noise of 1e-14) keeps Newton's steps from shrinking to
// nothing, the solve ends once every point of the bracket is one double,
// sooner than it would without that test.
TEST(SolveTail, EndsWhenTheBracketIsOneDouble) {
  int evaluations = 0;
  auto evaluate = [&](LD v) {
    ++evaluations;
    // Noise from the bits of v: a different rounding at every point.
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const LD noise =
        1e-14L * (static_cast<LD>((bits * 0x9E3779B97F4A7C15u) >> 11) / 0x1p53L - 0.5L);
    return TailAndDensity{std::exp(-v) * (1 + noise), std::exp(-v)};
  };
  const LD root = 300 * std::log(10.0L);
  const LD v = SolveTail(evaluate, 1e-300L, false, 1, 0, kBeyondDoubles, false, SameDouble);
  EXPECT_LE(std::fabs(DoubleOf(v) - root), 1e-13L);
  const int settled = evaluations;
  evaluations = 0;
  SolveTail(evaluate, 1e-300L, false, 1, 0, kBeyondDoubles);
  EXPECT_LT(settled, evaluations);
  EXPECT_LE(evaluations, kSolveSteps + 2);
  // Beyond the doubles every point is +Inf.
  EXPECT_EQ(DoubleOf(kBeyondDoubles), HUGE_VAL);
}

// With b = 1 the lower tail is x^a, with a = 1 it is 1 - (1 - x)^b: the
// series' point against the exact one, from a guess far off; nothing where
// the point lies beyond the ratio allowed (x at most max_ratio times
// (a + 1) / (a + b), and at most max_ratio itself for b < 1).
TEST(BetaLowerTailPoint, ClosedFormTails) {
  struct PointCase {
    const char* name;
    LD a, b, target, max_ratio;
    LD expected;  // the point; 0 for nothing
  };
  auto power = [](LD a, LD t) { return std::pow(t, 1 / a); };                    // x^a = t
  auto complement = [](LD b, LD t) { return -std::expm1(std::log1p(-t) / b); };  // 1 - y^b = t
  const PointCase kCases[] = {
      {"x^300 at 1e-250", 300, 1, 1e-250L, kTailSeriesRatio, power(300, 1e-250L)},
      {"x^2 at 1e-300", 2, 1, 1e-300L, kTailSeriesRatio, power(2, 1e-300L)},
      {"x^5 at 0.3, up to 0.8", 5, 1, 0.3L, kTailSeriesRatio, power(5, 0.3L)},
      {"x^5 at 0.3, beyond 0.5", 5, 1, 0.3L, 0.5L, 0},
      {"1 - y^300 at 1e-10", 1, 300, 1e-10L, kTailSeriesRatio, complement(300, 1e-10L)},
      {"1 - y^300 at 0.9, beyond", 1, 300, 0.9L, kTailSeriesRatio, 0},
      {"1 - y^0.5 at 1e-200 (b < 1)", 1, 0.5L, 1e-200L, kTailSeriesRatio,
       complement(0.5L, 1e-200L)},
      {"1 - y^0.5 at 0.6 (x = 0.84, beyond)", 1, 0.5L, 0.6L, kTailSeriesRatio, 0},
  };
  for (const PointCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // log B(a, 1) = -log a, log B(1, b) = -log b.
    const LD log_beta = -std::log(c.a * c.b);
    const std::optional<LD> x =
        BetaLowerTailPoint(c.a, c.b, log_beta, std::log(c.target), -1, c.max_ratio);
    if (c.expected == 0) {
      EXPECT_FALSE(x.has_value());
    } else {
      ASSERT_TRUE(x.has_value());
      EXPECT_LE(std::fabs(*x - c.expected), 1e-17L * c.expected) << static_cast<double>(*x);
    }
  }
}

}  // namespace
}  // namespace ombrix::distribution::engine
