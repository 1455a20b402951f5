// Closed forms and edge rules of the continuous evaluators.
#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <gtest/gtest.h>

#include "distribution/beta.h"
#include "distribution/chi_squared.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"

namespace ombrix::distribution {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.14159265358979323846;

// Relative agreement to a few units in the last place.
void ExpectClose(double actual, double expected) {
  EXPECT_NEAR(actual, expected, 4e-16 * std::fabs(expected))
      << "expected " << expected;
}

TEST(StudentT, EdgeRules) {
  for (double nu : {0.1, 1.0, 5.0, 1e9, kInf, -1.0, kNaN}) {
    SCOPED_TRACE(nu);
    EXPECT_EQ(StudentT("cdf", nu, 0), 0.5);
    EXPECT_EQ(StudentT("inv", nu, 0.5), 0);
  }
  EXPECT_EQ(StudentT("inv", 5, 1), kInf);
  EXPECT_EQ(StudentT("inv", 5, 0), -kInf);
  EXPECT_EQ(StudentT("cdf", 5, kInf), 1);
  EXPECT_EQ(StudentT("cdf", 5, -kInf), 0);
  // Any kind other than exactly "cdf" or "pdf" is the quantile.
  for (const char* kind : {"inv", "", "CDF", "Pdf", "quantile"}) {
    EXPECT_EQ(StudentT(kind, 5, 0.5), 0) << kind;
  }
}

TEST(StudentT, CauchyClosedForms) {
  ExpectClose(StudentT("cdf", 1, 1), 0.75);
  ExpectClose(StudentT("inv", 1, 0.75), 1);
  ExpectClose(StudentT("pdf", 1, 0), 1 / kPi);
  ExpectClose(StudentT("pdf", 1, 2), 1 / (5 * kPi));
  // t*t overflows a double here; the lower tail is 1/(pi |t|).
  ExpectClose(StudentT("cdf", 1, -1e200), 1 / (kPi * 1e200));
  ExpectClose(StudentT("pdf", 1, 1e154), 1 / (kPi * 1e154) / 1e154);
}

TEST(StudentT, OutsideTheDomainIsNaN) {
  EXPECT_TRUE(std::isnan(StudentT("cdf", -1, 1)));
  EXPECT_TRUE(std::isnan(StudentT("pdf", 0, 1)));
  EXPECT_TRUE(std::isnan(StudentT("inv", 5, 1.5)));
  EXPECT_TRUE(std::isnan(StudentT("inv", 5, -0.1)));
  EXPECT_TRUE(std::isnan(StudentT("cdf", 5, kNaN)));
}

TEST(ChiSq, TwoDegreesOfFreedomClosedForms) {
  for (double c : {0.1, 1.0, 3.0, 30.0}) {
    SCOPED_TRACE(c);
    ExpectClose(ChiSq("cdf", 2, c), -std::expm1(-c / 2));
    ExpectClose(ChiSq("pdf", 2, c), std::exp(-c / 2) / 2);
  }
  for (double q : {0.1, 0.5, 0.99}) {
    ExpectClose(ChiSq("inv", 2, q), -2 * std::log1p(-q));
  }
  EXPECT_EQ(ChiSq("cdf", 2, 0), 0);
  EXPECT_EQ(ChiSq("pdf", 2, -1), 0);
  EXPECT_EQ(ChiSq("pdf", 1, 0), kInf);
  EXPECT_EQ(ChiSq("pdf", 3, 0), 0);
  EXPECT_EQ(ChiSq("inv", 3, 0), 0);
  EXPECT_EQ(ChiSq("inv", 3, 1), kInf);
  EXPECT_TRUE(std::isnan(ChiSq("cdf", 0, 1)));
  EXPECT_TRUE(std::isnan(ChiSq("inv", 3, 2)));
}

TEST(F, TwoTwoClosedForms) {
  for (double f : {0.01, 0.5, 1.0, 7.0, 1e10}) {
    SCOPED_TRACE(f);
    ExpectClose(F("cdf", 2, 2, f), f / (1 + f));
    ExpectClose(F("pdf", 2, 2, f), 1 / ((1 + f) * (1 + f)));
  }
  for (double q : {0.1, 0.5, 0.9}) ExpectClose(F("inv", 2, 2, q), q / (1 - q));
  EXPECT_EQ(F("inv", 2, 2, 1), kInf);
  EXPECT_EQ(F("inv", 2, 2, 0), 0);
  EXPECT_EQ(F("cdf", 2, 2, 0), 0);
  EXPECT_EQ(F("cdf", 2, 2, kInf), 1);
  // d1 f beyond the double range still gives 1, not inf/inf.
  EXPECT_EQ(F("cdf", 1e300, 3, 1e300), 1);
  EXPECT_EQ(F("pdf", 2, 2, -1), 0);
  EXPECT_TRUE(std::isnan(F("cdf", 2, 2, -1)));
  EXPECT_TRUE(std::isnan(F("cdf", 0, 2, 1)));
}

TEST(BetaQuantile, ClosedFormsAndEnds) {
  for (double p : {0.001, 0.25, 0.5, 0.9}) {
    SCOPED_TRACE(p);
    ExpectClose(Quantile(1, 1, p), p);
    ExpectClose(Quantile(2, 1, p), std::sqrt(p));
  }
  for (double shape : {-1.0, 0.0, kNaN, 5148.0}) {
    EXPECT_EQ(Quantile(shape, shape, 0), 0);
    EXPECT_EQ(Quantile(shape, shape, -0.0), 0);
    EXPECT_EQ(Quantile(shape, shape, 1), 1);
  }
  EXPECT_TRUE(std::isnan(Quantile(0, 1, 0.5)));
  EXPECT_TRUE(std::isnan(Quantile(1, -2, 0.5)));
  EXPECT_TRUE(std::isnan(Quantile(1, 1, 1.5)));
  EXPECT_TRUE(std::isnan(Quantile(1, 1, kNaN)));
}

// Shapes where Boost's own inverses loop for minutes or for ever (found by
// fuzzing and by scans): each call ends promptly, with the quantile where
// shapes stay up to 1e10, NaN beyond.
TEST(Quantiles, ExtremeShapesEndPromptly) {
  struct Case {
    double a, b, p;
  };
  // x^a with a near 1e-97 is 1 for every double x > 0, so the mass below
  // the smallest double already exceeds p: the quantile rounds to 0.
  EXPECT_EQ(Quantile(6.0940819465563856e-97, 1.0848208609250195e-244,
                     9.1118771838513922e-243), 0);
  EXPECT_EQ(Quantile(2.9895584731406757e-60, 3.0262358149666915e-269,
                     9.4109496423407918e-267), 0);
  const double skewed = Quantile(1e-6, 2e9, 0.999);
  EXPECT_TRUE(skewed > 0 && skewed < 1e-6) << skewed;
  const Case kComputed[] = {{5e8, 3e7, 0.3}, {2e9, 7e9, 1e-5}, {3e-5, 0.5, 0.99999}};
  for (const Case& c : kComputed) {
    SCOPED_TRACE(c.a);
    const double x = Quantile(c.a, c.b, c.p);
    ASSERT_TRUE(x >= 0 && x <= 1) << x;
    // The distribution function at the answer gives p back.
    const double back = boost::math::ibeta(static_cast<long double>(c.a),
                                           static_cast<long double>(c.b),
                                           static_cast<long double>(x));
    EXPECT_NEAR(back / c.p, 1, 1e-6);
  }
  EXPECT_TRUE(std::isnan(Quantile(2.6815615859885194e+154, 25600.000061035153,
                                  6.983507489300562e-249)));
  EXPECT_TRUE(std::isnan(Quantile(10301.411252861735, 2.2500071620215521e+299, 0.93)));
  EXPECT_TRUE(std::isnan(F("inv", 2.9713608578744884e+20, 1.9361532990488718e+178, 0.89)));
  EXPECT_TRUE(std::isnan(ChiSq("inv", 1e300, 0.5)));
  const double f = F("inv", 3e7, 5e8, 0.7);
  EXPECT_NEAR(F("cdf", 3e7, 5e8, f), 0.7, 1e-9);
  const double c = ChiSq("inv", 1e9, 0.2);
  EXPECT_NEAR(ChiSq("cdf", 1e9, c), 0.2, 1e-9);
  const double t = StudentT("inv", 5e6, 0.9);
  EXPECT_NEAR(StudentT("cdf", 5e6, t), 0.9, 1e-12);
}

TEST(BetaQuantile, InvertsTheDistributionFunction) {
  // quantile(cdf(x)) = x, with the cdf taken from the F relation
  // I_x(a, b) = F_cdf(2a, 2b; b x / (a (1 - x))).
  for (double x : {0.1, 0.386, 0.9}) {
    const double a = 2, b = 3;
    const double p = F("cdf", 2 * a, 2 * b, b * x / (a * (1 - x)));
    EXPECT_NEAR(Quantile(a, b, p), x, 4e-16) << x;
  }
}

}  // namespace
}  // namespace ombrix::distribution
