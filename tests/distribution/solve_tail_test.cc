// The tail solver on closed-form tails: roots inside the bracket, roots
// beyond either end, roots past the bottom of long double's range, the
// bound on its evaluations and the early end a settled bracket gives.
#include "distribution/engine/solve_tail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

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

}  // namespace
}  // namespace ombrix::distribution::engine
