// Closed forms and edge rules of the continuous evaluators.
#include <gtest/gtest.h>

#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <limits>

#include "distribution/beta.h"
#include "distribution/chi_squared.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"

namespace ombrix::distribution {
namespace {

constexpr EvaluationKind kCdf = EvaluationKind::kCdf;
constexpr EvaluationKind kPdf = EvaluationKind::kPdf;
constexpr EvaluationKind kQuantile = EvaluationKind::kQuantile;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.14159265358979323846;

// Relative agreement to a few units in the last place.
void ExpectClose(double actual, double expected) {
  EXPECT_NEAR(actual, expected, 4e-16 * std::fabs(expected)) << "expected " << expected;
}

TEST(StudentT, EdgeRules) {
  for (double nu : {0.1, 1.0, 5.0, 1e9, kInf, -1.0, kNaN}) {
    SCOPED_TRACE(nu);
    EXPECT_EQ(StudentT(kCdf, nu, 0), 0.5);
    EXPECT_EQ(StudentT(kQuantile, nu, 0.5), 0);
  }
  EXPECT_EQ(StudentT(kQuantile, 5, 1), kInf);
  EXPECT_EQ(StudentT(kQuantile, 5, 0), -kInf);
  EXPECT_EQ(StudentT(kCdf, 5, kInf), 1);
  EXPECT_EQ(StudentT(kCdf, 5, -kInf), 0);
}

TEST(StudentT, CauchyClosedForms) {
  ExpectClose(StudentT(kCdf, 1, 1), 0.75);
  ExpectClose(StudentT(kQuantile, 1, 0.75), 1);
  ExpectClose(StudentT(kPdf, 1, 0), 1 / kPi);
  ExpectClose(StudentT(kPdf, 1, 2), 1 / (5 * kPi));
  // t*t overflows a double here; the lower tail is 1/(pi |t|).
  ExpectClose(StudentT(kCdf, 1, -1e200), 1 / (kPi * 1e200));
  ExpectClose(StudentT(kPdf, 1, 1e154), 1 / (kPi * 1e154) / 1e154);
}

TEST(StudentT, OutsideTheDomainIsNaN) {
  EXPECT_TRUE(std::isnan(StudentT(kCdf, -1, 1)));
  EXPECT_TRUE(std::isnan(StudentT(kPdf, 0, 1)));
  EXPECT_TRUE(std::isnan(StudentT(kQuantile, 5, 1.5)));
  EXPECT_TRUE(std::isnan(StudentT(kQuantile, 5, -0.1)));
  EXPECT_TRUE(std::isnan(StudentT(kCdf, 5, kNaN)));
}

TEST(ChiSquared, TwoDegreesOfFreedomClosedForms) {
  for (double c : {0.1, 1.0, 3.0, 30.0}) {
    SCOPED_TRACE(c);
    ExpectClose(ChiSquared(kCdf, 2, c), -std::expm1(-c / 2));
    ExpectClose(ChiSquared(kPdf, 2, c), std::exp(-c / 2) / 2);
  }
  for (double q : {0.1, 0.5, 0.99}) {
    ExpectClose(ChiSquared(kQuantile, 2, q), -2 * std::log1p(-q));
  }
  EXPECT_EQ(ChiSquared(kCdf, 2, 0), 0);
  EXPECT_EQ(ChiSquared(kPdf, 2, -1), 0);
  EXPECT_EQ(ChiSquared(kPdf, 1, 0), kInf);
  EXPECT_EQ(ChiSquared(kPdf, 3, 0), 0);
  EXPECT_EQ(ChiSquared(kQuantile, 3, 0), 0);
  EXPECT_EQ(ChiSquared(kQuantile, 3, 1), kInf);
  EXPECT_TRUE(std::isnan(ChiSquared(kCdf, 0, 1)));
  EXPECT_TRUE(std::isnan(ChiSquared(kQuantile, 3, 2)));
}

TEST(FisherF, TwoTwoClosedForms) {
  for (double f : {0.01, 0.5, 1.0, 7.0, 1e10}) {
    SCOPED_TRACE(f);
    ExpectClose(FisherF(kCdf, 2, 2, f), f / (1 + f));
    ExpectClose(FisherF(kPdf, 2, 2, f), 1 / ((1 + f) * (1 + f)));
  }
  for (double q : {0.1, 0.5, 0.9}) ExpectClose(FisherF(kQuantile, 2, 2, q), q / (1 - q));
  EXPECT_EQ(FisherF(kQuantile, 2, 2, 1), kInf);
  EXPECT_EQ(FisherF(kQuantile, 2, 2, 0), 0);
  EXPECT_EQ(FisherF(kCdf, 2, 2, 0), 0);
  EXPECT_EQ(FisherF(kCdf, 2, 2, kInf), 1);
  // d1 f beyond the double range still gives 1, not inf/inf.
  EXPECT_EQ(FisherF(kCdf, 1e300, 3, 1e300), 1);
  EXPECT_EQ(FisherF(kPdf, 2, 2, -1), 0);
  EXPECT_TRUE(std::isnan(FisherF(kCdf, 2, 2, -1)));
  EXPECT_TRUE(std::isnan(FisherF(kCdf, 0, 2, 1)));
}

// F(d, d) and 1/F(d, d) have one distribution: the median is exactly 1
// and the distribution function at 1 exactly 1/2, however small d is (with
// d = 1e-176 the distribution function differs from 1/2 by 1e-177 over
// most of the axis).
TEST(FisherF, EqualDegreesOfFreedomAreSymmetric) {
  for (double d : {1e-300, 1.448e-176, 1e-5, 0.3, 3.0, 1e10, 1e300}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(FisherF(kQuantile, d, d, 0.5), 1);
    EXPECT_EQ(FisherF(kCdf, d, d, 1), 0.5);
    // 5/16 and 11/16 are doubles whose deviations from 1/2 are equal.
    const double q = FisherF(kQuantile, d, d, 0.3125);
    if (q > 0 && std::isfinite(q)) ExpectClose(FisherF(kQuantile, d, d, 0.6875), 1 / q);
  }
}

TEST(BetaQuantile, ClosedFormsAndEnds) {
  for (double p : {0.001, 0.25, 0.5, 0.9}) {
    SCOPED_TRACE(p);
    ExpectClose(BetaQuantile(1, 1, p), p);
    ExpectClose(BetaQuantile(2, 1, p), std::sqrt(p));
  }
  for (double shape : {-1.0, 0.0, kNaN, 5148.0}) {
    EXPECT_EQ(BetaQuantile(shape, shape, 0), 0);
    EXPECT_EQ(BetaQuantile(shape, shape, -0.0), 0);
    EXPECT_EQ(BetaQuantile(shape, shape, 1), 1);
  }
  EXPECT_TRUE(std::isnan(BetaQuantile(0, 1, 0.5)));
  EXPECT_TRUE(std::isnan(BetaQuantile(1, -2, 0.5)));
  EXPECT_TRUE(std::isnan(BetaQuantile(1, 1, 1.5)));
  EXPECT_TRUE(std::isnan(BetaQuantile(1, 1, kNaN)));
}

// The limits at infinite shapes and degrees of freedom, and the monotony
// of quantiles in p where the distribution is flat to 1e-300.
TEST(Limits, InfiniteShapes) {
  // An infinite shape puts the Beta mass at one end; two leave no limit.
  EXPECT_EQ(BetaQuantile(kInf, 2, 0.3), 1);
  EXPECT_EQ(BetaQuantile(2, kInf, 0.3), 0);
  EXPECT_TRUE(std::isnan(BetaQuantile(kInf, kInf, 0.3)));
  // Chi-square's mass moves past every bound as k grows.
  EXPECT_EQ(ChiSquared(kCdf, kInf, 1e300), 0);
  EXPECT_EQ(ChiSquared(kPdf, kInf, 5), 0);
  EXPECT_EQ(ChiSquared(kQuantile, kInf, 0.3), kInf);
  EXPECT_EQ(ChiSquared(kQuantile, kInf, 0), 0);
  // F with both infinite is the point mass at 1.
  EXPECT_EQ(FisherF(kCdf, kInf, kInf, 0.99), 0);
  EXPECT_EQ(FisherF(kCdf, kInf, kInf, 1.01), 1);
  EXPECT_TRUE(std::isnan(FisherF(kCdf, kInf, kInf, 1)));
  EXPECT_EQ(FisherF(kQuantile, kInf, kInf, 0.3), 1);
  // t with infinite freedom is the normal distribution.
  ExpectClose(StudentT(kCdf, kInf, -1), 0.15865525393145705);
  ExpectClose(StudentT(kPdf, kInf, 0), 1 / std::sqrt(2 * kPi));
}

TEST(BetaQuantile, MonotoneInPAndInsideTheUnitInterval) {
  const double kShapes[][2] = {{0.5, 0.5},   {2, 0.5},  {1e-300, 1e-300}, {3, 2e6},
                               {1e11, 1e11}, {1e-5, 2}, {5148, 53}};
  for (const auto& s : kShapes) {
    SCOPED_TRACE(s[0]);
    double last = 0;
    for (double p = 1e-300; p < 1; p = p < 0.5 ? p * 1e5 + 1e-20 : 1 - (1 - p) / 10) {
      const double x = BetaQuantile(s[0], s[1], p);
      ASSERT_TRUE(x >= last && x <= 1) << "p " << p << ": " << x << " after " << last;
      last = x;
      if (1 - p < 1e-15) break;
    }
  }
}

TEST(BetaQuantile, InvertsTheDistributionFunction) {
  // quantile(cdf(x)) = x, with the cdf taken from the F relation
  // I_x(a, b) = F_cdf(2a, 2b; b x / (a (1 - x))).
  for (double x : {0.1, 0.386, 0.9}) {
    const double a = 2, b = 3;
    const double p = FisherF(kCdf, 2 * a, 2 * b, b * x / (a * (1 - x)));
    EXPECT_NEAR(BetaQuantile(a, b, p), x, 4e-16) << x;
  }
}

}  // namespace
}  // namespace ombrix::distribution
