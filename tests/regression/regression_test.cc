// The polynomial-regression method: rounding, the fit and the report,
// in-process and byte for byte through the real executable.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/eigen.hpp>
#include <cmath>
#include <limits>

#include "regression/analysis.h"
#include "regression/polynomial.h"
#include "support/run_program.h"

namespace ombrix::regression {
namespace {

using testing::RunOmbrix;

std::string RunMethod(std::vector<std::string> words) {
  std::vector<std::string> args = {"-exec", "-method", "polynomial-regression"};
  args.insert(args.end(), words.begin(), words.end());
  const auto r = RunOmbrix(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

// The value of "Field":"..." in the report.
// The text value of the report's field `name`, or "?" when there is none.
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "?";
  const size_t start = at + key.size(), end = json.find('"', start);
  return end == std::string::npos ? "?" : json.substr(start, end - start);
}

TEST(FloatRound, EightPlacesLikePrintf) {
  struct Case {
    double in, out;
  };
  const Case kCases[] = {
      {23.0 / 70, 0.32857143}, {13.0 / 14, 0.92857143},   {-0.4, -0.4}, {0.125, 0.125}, {2.5e-9, 0},
      {1e300, 1e300},          {0.000000015, 0.00000001},  // the double is just below 1.5e-8
  };
  for (const Case& c : kCases) EXPECT_EQ(FloatRound(8, c.in), c.out) << c.in;
  // Exact ties go to the even digit.
  EXPECT_EQ(FloatRound(2, 0.125), 0.12);
  EXPECT_EQ(FloatRound(2, 0.375), 0.38);
  EXPECT_TRUE(std::signbit(FloatRound(8, -1e-9)));
  EXPECT_TRUE(std::isnan(FloatRound(8, std::nan(""))));
  EXPECT_EQ(FloatRound(8, -std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

TEST(Fit, DegreeOneIsUnroundedAndDegreeTwoRounded) {
  EXPECT_EQ(FitCoefficients({1, 2, 3}, {1, 3, 2}, 1), (Coefficients{1, 0.5, 0, 0}));
  EXPECT_EQ(FitCoefficients({1, 2, 3}, {2, 4, 6}, 1), (Coefficients{0, 2, 0, 0}));
  // Exact solution -2/5, 23/70, 13/14.
  const Coefficients c = FitCoefficients({1, 2, 3, 4, 5}, {1, 4, 8, 17, 24}, 2);
  EXPECT_EQ(c, (Coefficients{-0.4, 0.32857143, 0.92857143, 0}));
  // Each prediction is rounded to 8 places itself.
  const std::vector<double> p = PredictRounded(c, {1, 2, 3, 4, 5}, 2);
  EXPECT_EQ(p[0], 0.85714286);
}

// A design with fewer distinct x than coefficients has many least-squares
// solutions; the fit takes the one of least norm.
TEST(Fit, RankDeficientDesignGetsTheMinimumNormSolution) {
  const Coefficients c = FitCoefficients({1, 1, 2, 2, 2}, {1, 1, 3, 3, 3}, 2);
  // Any solution meets the points: K + A + B = 1, K + 2A + 4B = 3; of those,
  // the least norm is the projection of 0 on that line.
  Eigen::Matrix<long double, 2, 3> a;
  a << 1, 1, 1, 1, 2, 4;
  Eigen::Matrix<long double, 2, 1> b(1, 3);
  const Eigen::Matrix<long double, 3, 1> min_norm =
      a.transpose() * (a * a.transpose()).inverse() * b;
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(c[j], FloatRound(8, static_cast<double>(min_norm(j))), 2e-8) << j;
  }
}

// x near 1e6, degree 3: the columns 1, x, x^2, x^3 are nearly parallel.
// Reference: the same least-squares problem solved by Householder QR in
// 50-digit arithmetic.
TEST(Fit, IllConditionedDesignMatchesAHighPrecisionSolution) {
  using Big = boost::multiprecision::cpp_bin_float_50;
  std::vector<double> x, y;
  for (int i = 0; i < 12; ++i) {
    const double xi = 1e6 + 3 * i;
    x.push_back(xi);
    y.push_back(2 + 0.5 * xi - 3e-7 * xi * xi + 2e-13 * xi * xi * xi + std::sin(i));
  }
  Eigen::Matrix<Big, Eigen::Dynamic, Eigen::Dynamic> design(12, 4);
  Eigen::Matrix<Big, Eigen::Dynamic, 1> rhs(12);
  for (int i = 0; i < 12; ++i) {
    double power = 1;  // the columns exactly as the fit forms them
    for (int j = 0; j < 4; ++j) design(i, j) = power, power *= x[i];
    rhs(i) = y[i];
  }
  const Eigen::Matrix<Big, Eigen::Dynamic, 1> beta = design.householderQr().solve(rhs);
  const Coefficients c = FitCoefficients(x, y, 3);
  for (int j = 0; j < 4; ++j) {
    const double exact = static_cast<double>(beta(j));
    const double expected = j < 3 ? FloatRound(8, exact) : exact;
    EXPECT_NEAR(c[j], expected, 1e-9 * std::fabs(expected)) << "slot " << j;
  }
}

TEST(Executable, PerfectFitReportByteForByte) {
  EXPECT_EQ(RunMethod({"1", "1,2,3", "2,4,6"}),
            "{\"Coeff\":{\"K\":\"0\",\"A\":\"2\",\"B\":\"0\",\"C\":\"0\"},"
            "\"Model\":{\"S\":\"0\",\"RSquared\":\"1\",\"RSquaredAdjusted\":\"1\"},"
            "\"Anova\":{\"DfRegression\":\"1\",\"DfError\":\"1\",\"DfTotal\":\"2\","
            "\"RegressionSS\":\"8\",\"ErrorSS\":\"0\",\"TotalSS\":\"8\","
            "\"RegressionMS\":\"8\",\"ErrorMS\":\"0\",\"TotalMS\":\"4\","
            "\"F\":\"+Inf\",\"P\":\"NaN\"}}\n");
}

TEST(Executable, ReportFields) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> fields;
  };
  const Case kCases[] = {
      {{"1", "1,2,3", "1,3,2"},
       // P = 1 - (2/pi) atan(sqrt(1/3)) = 2/3
       {{"K", "1"},
        {"A", "0.5"},
        {"B", "0"},
        {"C", "0"},
        {"RegressionSS", "0.5"},
        {"ErrorSS", "1.5"},
        {"TotalSS", "2"},
        {"RegressionMS", "0.5"},
        {"ErrorMS", "1.5"},
        {"TotalMS", "1"},
        {"F", "0.3333333333333333"},
        {"P", "0.6666666666666666"},
        {"S", "1.224744871391589"},
        {"RSquared", "0.25"},
        {"RSquaredAdjusted", "-0.5"}}},
      {{"1", "1,2,3,4", "1,2,2,1"},
       {{"K", "1.5"},
        {"A", "0"},
        {"RegressionSS", "0"},
        {"F", "0"},
        {"P", "1"},
        {"RSquared", "0"},
        {"RSquaredAdjusted", "-0.5"}}},
      {{"1", "1,2,3,4", "5,5,5,5"},
       {{"TotalSS", "0"},
        {"RegressionSS", "0"},
        {"ErrorSS", "0"},
        {"S", "0"},
        {"F", "NaN"},
        {"P", "NaN"},
        {"RSquared", "NaN"},
        {"RSquaredAdjusted", "NaN"}}},
      {{"2", "1,2,3,4,5", "1,4,8,17,24"},
       {{"K", "-0.4"},
        {"A", "0.32857143"},
        {"B", "0.92857143"},
        {"C", "0"},
        {"DfRegression", "2"},
        {"DfError", "2"},
        {"DfTotal", "4"},
        {"TotalSS", "362.8"},
        {"TotalMS", "90.7"}}},
      // Degree texts with a sign or a leading zero are integers.
      {{"+2", "1,2,3,4,5", "1,4,8,17,24", "extra"}, {{"K", "-0.4"}}},
      {{"02", "1,2,3,4,5", "1,4,8,17,24"}, {{"B", "0.92857143"}}},
      // A slightly negative quadratic term rounds to negative zero.
      {{"2", "1,2,3,4,5", "3,5,7,9,10.999999999"}, {{"B", "-0"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1] + " / " + c.args[2]);
    const std::string json = RunMethod(c.args);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(Field(json, name), value) << name;
  }
}

TEST(Executable, ErrorSSIsTotalLessRegression) {
  const std::string json = RunMethod({"2", "1,2,3,4,5", "1,4,8,17,24"});
  // Exact values in rational arithmetic (Python's fractions) of the sums
  // over the predictions rounded to 8 places, 0.85714286, 3.97142858,
  // 8.94285716, 15.7714286 and 24.4571429, about the mean 10.8:
  //   regression sum     360.17142978857143157...
  //   362.8 less that      2.62857021142856843...
  //   residual sum         2.62857142857143157...
  // ErrorSS is the difference: it may lose what a subtraction from 362.8
  // loses (an ULP of 362.8, 5.7e-14), and stands 1.2e-6 from the residual sum.
  EXPECT_NEAR(std::stod(Field(json, "RegressionSS")), 360.17142978857143, 1e-13);
  EXPECT_NEAR(std::stod(Field(json, "ErrorSS")), 2.6285702114285684, 6e-14);
}

TEST(Executable, CubicCoefficientKeepsItsPrecision) {
  const std::string json = RunMethod({"3", "1,2,3,4,5,6", "1,4,8,17,24,40"});
  for (const char* rounded : {"K", "A", "B"}) {
    const std::string v = Field(json, rounded);
    const size_t dot = v.find('.');
    EXPECT_TRUE(dot == std::string::npos || v.size() - dot - 1 <= 8) << v;
  }
  const std::string c = Field(json, "C");
  EXPECT_GT(c.size() - c.find('.') - 1, 8u) << c;
}

TEST(Executable, NegativeFHasNoProbability) {
  // The rounded quadratic term overshoots: the predictions lie further from
  // the mean than the data, so ErrorSS < 0 and F < 0.
  const std::string json = RunMethod({"2", "1,2,3,4,5,6",
                                      "0.333333336,1.333333344,3.000000024,5.333333376,"
                                      "8.3333334,12.000000096"});
  EXPECT_EQ(Field(json, "F").substr(0, 1), "-") << json;
  EXPECT_EQ(Field(json, "P"), "NaN");
}

TEST(Executable, BadInputPrintsOneErrorLineAndAnEmptyLine) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case kCases[] = {
      {{"2.0", "1,,2", "x"}, "error: degree is not integer.\n\n"},
      {{"two", "1,2,3", "1,2,3"}, "error: degree is not integer.\n\n"},
      {{" 2", "1,2,3", "1,2,3"}, "error: degree is not integer.\n\n"},
      {{"x"}, "error: degree is not integer.\n\n"},
      {{"99999999999999999999", "1", "1"}, "error: degree is not integer.\n\n"},
      {{}, "error: polynomial-regression needs 3 arguments: degree, x list, y list.\n\n"},
      {{"2", "1,2,3"},
       "error: polynomial-regression needs 3 arguments: degree, x list, y list.\n\n"},
      {{"0", "1,2,3", "1,2,3"}, "error: degree must be 1, 2 or 3.\n\n"},
      {{"4", "1,2,3,4,5,6,7", "1,2,3,4,5,6,7"}, "error: degree must be 1, 2 or 3.\n\n"},
      {{"--", "-1", "1,2,3", "1,2,3"}, "error: degree must be 1, 2 or 3.\n\n"},
      {{"1", "1,x", "1,,3"}, "error: unable to parse float: x\nerror: unable to parse float: \n\n"},
      {{"1", "1,2,3", "1,2"}, "error: x and y lists differ in length (3 and 2).\n\n"},
      {{"2", "1,2,3", "1,2,3"}, "error: degree 2 needs at least 4 points, got 3.\n\n"},
      {{"1", "1,2", "1,2"}, "error: degree 1 needs at least 3 points, got 2.\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(RunMethod(c.args), c.out);
  }
}

}  // namespace
}  // namespace ombrix::regression
