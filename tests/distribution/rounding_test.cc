// Quantiles with closed forms are the correctly rounded doubles of them,
// at every probability: the fast path's rounding test (and the robust
// solvers' quadruple-precision one) must never accept a neighbour. The
// closed forms are evaluated in quadruple precision and rounded once;
// probabilities whose exact quantile lies within 1e-20 of a unit of a
// rounding boundary are skipped.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <functional>
#include <random>

#include "distribution/beta.h"
#include "distribution/chi_squared.h"
#include "distribution/engine/fast_beta.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"
#include "support/reference_table.h"

namespace ombrix::distribution {
namespace {

using Quad = __float128;

// The double nearest v, or NaN where v lies too near a midpoint to tell.
double Rounded(Quad v) {
  const double d = static_cast<double>(v);
  const double ulp = std::nextafter(d, HUGE_VAL) - d;
  const Quad off = fabsq(v - Quad{d});
  if (fabsq(off - Quad{ulp} / 2) < 1e-20 * Quad{ulp}) return std::nan("");
  return d;
}

struct ClosedForm {
  const char* name;
  std::function<double(double)> quantile;
  std::function<Quad(double)> exact;
};

TEST(Rounding, ClosedFormQuantilesAreCorrectlyRounded) {
  const ClosedForm kForms[] = {
      {"Beta(1, 1): p", [](double p) { return BetaQuantile(1, 1, p); },
       [](double p) { return Quad{p}; }},
      {"Beta(2, 1): sqrt(p)", [](double p) { return BetaQuantile(2, 1, p); },
       [](double p) { return sqrtq(Quad{p}); }},
      {"Beta(1, 2): 1 - sqrt(1 - p)", [](double p) { return BetaQuantile(1, 2, p); },
       [](double p) { return Quad{p} / (1 + sqrtq(1 - Quad{p})); }},
      {"Beta(1/2, 1): p^2", [](double p) { return BetaQuantile(0.5, 1, p); },
       [](double p) { return Quad{p} * Quad{p}; }},
      {"F(2, 2): q / (1 - q)", [](double q) { return FisherF(EvaluationKind::kQuantile, 2, 2, q); },
       [](double q) { return Quad{q} / (1 - Quad{q}); }},
      {"chi-square(2): -2 log(1 - q)",
       [](double q) { return ChiSquared(EvaluationKind::kQuantile, 2, q); },
       [](double q) { return -2 * log1pq(-Quad{q}); }},
      {"Student's t(2): (2q - 1) / sqrt(2 q (1 - q))",
       [](double q) { return StudentT(EvaluationKind::kQuantile, 2, q); },
       [](double q) { return (2 * Quad{q} - 1) / sqrtq(2 * Quad{q} * (1 - Quad{q})); }},
      // Near 1, where a unit in the last place is large beside 1 - x (last,
      // so that the forms above keep their draws).
      {"Beta(1, 1/4): 1 - (1 - p)^4", [](double p) { return BetaQuantile(1, 0.25, p); },
       [](double p) { return -expm1q(4 * log1pq(-Quad{p})); }},
      {"Beta(1, 1/8): 1 - (1 - p)^8", [](double p) { return BetaQuantile(1, 0.125, p); },
       [](double p) { return -expm1q(8 * log1pq(-Quad{p})); }},
  };
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(0, 1), exponent(-30, 0);
  for (const ClosedForm& form : kForms) {
    SCOPED_TRACE(form.name);
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
      double p = i % 4 == 0 ? std::pow(10, exponent(random)) : uniform(random);
      if (i % 4 == 1) p = 1 - p * 1e-3;
      if (!(p > 0 && p < 1)) continue;
      const double expected = Rounded(form.exact(p));
      if (std::isnan(expected)) continue;
      ++checked;
      EXPECT_EQ(form.quantile(p), expected) << "p " << p;
    }
    EXPECT_GT(checked, 350);
  }
}

// The fast path decides most ordinary quantiles in long double: its
// bound is not vacuous (a bound that never decided would send every call
// to the slow paths, correct but twenty times slower).
TEST(Rounding, TheFastPathDecidesOrdinaryQuantiles) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> exponent(-1, 3), uniform(0.01, 0.99);
  int long_double = 0;
  for (int i = 0; i < 200; ++i) {
    engine::BetaPath path = engine::BetaPath::kRule;
    BetaQuantile(std::pow(10, exponent(random)), std::pow(10, exponent(random)), uniform(random),
                 &path);
    long_double += path == engine::BetaPath::kLongDouble;
  }
  EXPECT_GT(long_double, 170);
}

// Within 2^-30 of 1 a unit in the last place of x is large beside
// y = 1 - x, and the fast path decides by the upper tail at the midpoints
// around x (and where the first approximation reaches 1, at the midpoint
// below 1): in long double, for most such quantiles (Beta(a, 1/4), a from
// 0.1 to 100, with 1 - p from 3e-4 to 1e-2 puts y between about 1e-16
// and 1e-8, a few of them rounding to 1).
TEST(Rounding, TheFastPathDecidesNearOne) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> exponent(-1, 2), tail(-3.5, -2);
  int near_one = 0, long_double = 0;
  for (int i = 0; i < 200; ++i) {
    engine::BetaPath path = engine::BetaPath::kRule;
    const double x =
        BetaQuantile(std::pow(10, exponent(random)), 0.25, 1 - std::pow(10, tail(random)), &path);
    if (!(1 - x < 0x1p-30)) continue;
    ++near_one;
    long_double += path == engine::BetaPath::kLongDouble;
  }
  EXPECT_GT(near_one, 100);
  EXPECT_GT(long_double, near_one * 9 / 10);
}

// Quantiles whose exact value lies between 1e-9 and 1e-5 ULP of a midpoint
// between two doubles (near_boundaries.csv, from generate_sweep.py
// --near-boundaries): far closer than the long double residual's error,
// so that its rounding test must leave them to the slow paths, which must
// find the correctly rounded double. A bound that understated the
// residual's error would take some of them on the fast path.
TEST(Rounding, NearARoundingBoundaryTheSlowPathDecides) {
  const std::string path = std::string(OMBRIX_REFERENCE_DIR) + "/near_boundaries.csv";
  const std::vector<testing::ReferenceRow> rows = testing::LoadReferenceRows(path);
  ASSERT_GE(rows.size(), 50u) << path;
  for (const testing::ReferenceRow& r : rows) {
    SCOPED_TRACE(r.id + " " + r.region);
    engine::BetaPath taken = engine::BetaPath::kRule;
    const double x = BetaQuantile(r.param1, r.param2, r.argument, &taken);
    EXPECT_NE(taken, engine::BetaPath::kLongDouble);
    EXPECT_LT(testing::UlpError(x, r.exact), 0.5) << "computed " << x << ", exact " << r.exact;
  }
}

}  // namespace
}  // namespace ombrix::distribution
