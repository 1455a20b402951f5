/*
 * Tests NelderMead, which minimizes an Objective from a start vector and returns a Result holding
 * either an error or a NelderMeadResult with the point x, its value and the number of evaluations.
 * Some objectives record every point they are given, which fixes the order of evaluations: the
 * start first, then one shifted vertex per coordinate, then reflections, expansions and
 * contractions. Other cases check the stopping rules: a flat objective ends early, a steadily
 * falling one runs to max_evaluations, and NaN values away from the start still let the search
 * end.
 */
#include "optimize/nelder_mead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix::optimize {
namespace {

TEST(NelderMead, FindsTheMinimumOfKnownFunctions) {
  struct Case {
    const char* name;
    Objective f;
    std::vector<double> start, minimum;
    double tolerance;
  };
  const Case kCases[] = {
      {"shifted quadratic",
       [](const std::vector<double>& x) {
         // Minimum value 0 at (3, -1, 0.5); the y term is weighted 2, so the bowl is not round.
         return std::pow(x[0] - 3, 2) + 2 * std::pow(x[1] + 1, 2) + std::pow(x[2] - 0.5, 2);
       },
       {0, 0, 0},
       {3, -1, 0.5},
       1e-4},
      {"rosenbrock",
       [](const std::vector<double>& x) {
         // Rosenbrock's curved valley from its usual start (-1.2, 1); its minimum at (1, 1) is
         // harder to reach, so its tolerance is ten times looser.
         return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
       },
       {-1.2, 1},
       {1, 1},
       1e-3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<NelderMeadResult> r = NelderMead(c.f, c.start);
    ASSERT_TRUE(r.ok());
    for (size_t i = 0; i < c.minimum.size(); ++i) {
      EXPECT_NEAR(r.value().x[i], c.minimum[i], c.tolerance);
    }
  }
}

TEST(NelderMead, RefusesAStartThatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Result<NelderMeadResult> r = NelderMead([&](const auto&) { return inf; }, {1, 2, 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "optimize: initial function value is infinite");
  r = NelderMead([&](const auto&) { return nan; }, {1, 2, 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "optimize: initial function value is NaN");
}

TEST(NelderMead, EvaluatesTheStartThenEachShiftedVertex) {
  std::vector<std::vector<double>> seen;
  const Objective f = [&](const std::vector<double>& x) {
    seen.push_back(x);
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  };
  ASSERT_TRUE(NelderMead(f, {1, 2, 3}).ok());
  // Only the first four evaluations are checked: the start, then the start with 0.05 added to one
  // coordinate at a time; with options.step set to 1, as in the next test, the added amount
  // becomes 1.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(seen[1], (std::vector<double>{1.05, 2, 3}));
  EXPECT_EQ(seen[2], (std::vector<double>{1, 2.05, 3}));
  EXPECT_EQ(seen[3], (std::vector<double>{1, 2, 3.05}));
}

// The first six steps on (x-3)^2 + (y-3)^2 from (0, 0) with a unit step,
// worked by hand: in two dimensions the coefficients are the classic ones
// (reflection 1, expansion 2, contraction 1/2), and every point is exact.
TEST(NelderMead, StepsAsWorkedByHand) {
  std::vector<std::vector<double>> seen;
  const Objective f = [&](const std::vector<double>& x) {
    seen.push_back(x);
    return (x[0] - 3) * (x[0] - 3) + (x[1] - 3) * (x[1] - 3);
  };
  NelderMeadOptions options;
  options.step = 1;
  ASSERT_TRUE(NelderMead(f, {0, 0}, options).ok());
  // With f(0,0) = 18 and f(1,0) = f(0,1) = 13, the worst vertex (0,0) is reflected through the
  // centroid (0.5, 0.5) of the other two to (1,1), where f = 8; that beats the best, so the
  // expansion (1.5,1.5) with f = 4.5 is tried and, being lower, kept.
  const std::vector<std::vector<double>> kSteps = {
      {0, 0},     {1, 0},         {0, 1},  // the start, then the simplex
      {1, 1},     {1.5, 1.5},              // reflection, expansion taken
      {2.5, 0.5},                          // reflection taken
      {3, 2},     {4, 3},                  // reflection, expansion no better
      {2, 3},                              // reflection ties the best
      {3.5, 3.5}, {4.5, 4.5},              // reflection, expansion worse
      {2.5, 4.5}, {2.875, 2.625},          // reflection no better, inside contraction
  };
  ASSERT_GE(seen.size(), kSteps.size());
  for (size_t i = 0; i < kSteps.size(); ++i) EXPECT_EQ(seen[i], kSteps[i]) << "evaluation " << i;
}

TEST(NelderMead, AFlatObjectiveEndsOnceItStopsImproving) {
  long calls = 0;
  // The comma expression counts the call and returns 7.0, so every point ties with every other.
  Result<NelderMeadResult> r = NelderMead([&](const auto&) { return ++calls, 7.0; }, {0, 0, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().value, 7.0);
  EXPECT_EQ(r.value().evaluations, calls);
  // The flat case must end on its own rule, using fewer than a hundredth of the default limit
  // rather than running out of evaluations.
  EXPECT_LT(calls, NelderMeadOptions().max_evaluations / 100);
}

TEST(NelderMead, ASearchThatKeepsImprovingStopsAtTheEvaluationLimit) {
  // Each call is lower than the one before by far more than the tolerance.
  double next = 1e300;
  NelderMeadOptions options;
  // After 5000 calls, next is about 1e300 × 0.999^5000 ≈ 6.7e297, still finite, so only the limit
  // can stop the search.
  options.max_evaluations = 5000;
  Result<NelderMeadResult> r =
      NelderMead([&](const auto&) { return next *= 0.999; }, {0, 0, 0}, options);
  ASSERT_TRUE(r.ok());
  // The count may reach the limit and pass it, but by at most five evaluations, as these bounds
  // allow.
  EXPECT_GE(r.value().evaluations, 5000);
  EXPECT_LE(r.value().evaluations, 5005);
}

TEST(NelderMead, NaNValuesDuringTheSearchDoNotStopItEnding) {
  // NaN everywhere except near the start.
  const Objective f = [](const std::vector<double>& x) {
    const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    // Finite only inside the unit sphere; the start has r² = 0.75 and the minimum, 0, is at the
    // origin.
    return r2 < 1 ? r2 : std::numeric_limits<double>::quiet_NaN();
  };
  Result<NelderMeadResult> r = NelderMead(f, {0.5, 0.5, 0.5});
  ASSERT_TRUE(r.ok());
  EXPECT_LT(r.value().value, 1e-8);
}

}  // namespace
}  // namespace ombrix::optimize
