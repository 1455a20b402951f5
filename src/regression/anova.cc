/*
 * Runs a polynomial regression from command arguments (degree, x list, y list) and reports it as
 * JSON. PolynomialRegression validates the arguments and returns at the first problem with one
 * error line. Otherwise it fits the coefficients with FitCoeff. PerformRegression then builds the
 * analysis of variance about the mean of y and the F test's upper tail, and AnovaJson renders it.
 */
#include "regression/anova.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>

#include "numeric/number_read.h"
#include "regression/anova_json.h"

namespace ombrix::regression {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1 - I_z(dfr/2, dfe/2) with z = dfr F / (dfe + dfr F), the upper tail of
// the F distribution. z itself, formed as written, decides the edges (an
// infinite F makes it inf/inf, NaN; a negative F puts it below 0, outside
// the function's domain); the value comes from the complement
// 1 - z = dfe / (dfe + dfr F) without the cancellation of 1 - I_z.
double UpperTail(double f, double dfr, double dfe) {
  const double z = dfr * f / (dfe + dfr * f);
  if (std::isnan(z) || z < 0 || z > 1) return kNaN;
  // F = 0 gives z = 0, whose upper tail is exactly 1.
  if (z == 0) return 1;
  using LD = long double;
  // Long double keeps extra digits. The identity 1 - I_z(a, b) = I_{1-z}(b, a) explains the
  // swapped arguments. For dfr 1, dfe 2, F 2: the complement is 0.5 and I_0.5(1, 0.5) = 1 -
  // 0.5^0.5 ≈ 0.293.
  const LD complement = static_cast<LD>(dfe) / (dfe + static_cast<LD>(dfr) * f);
  return static_cast<double>(boost::math::ibeta(static_cast<LD>(dfe) / 2,
                                                static_cast<LD>(dfr) / 2, complement));
}

}  // namespace

double SumOfSquared(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

RegressionAnalysis PerformRegression(const Coefficients& coeff,
                                     const std::vector<double>& x,
                                     const std::vector<double>& y, int64_t degree) {
  RegressionAnalysis r;
  r.coeff = coeff;
  const std::vector<double> predicted = Pred(coeff, x, degree);
  const int64_t n = static_cast<int64_t>(y.size());
  double sum = 0;
  for (double v : y) sum += v;
  // n is at least 3 here, because PolynomialRegression demands degree + 2 points, so the mean
  // never divides by zero.
  const std::vector<double> mean(y.size(), sum / static_cast<double>(n));

  r.total_ss = SumOfSquared(y, mean);
  r.regression_ss = SumOfSquared(predicted, mean);
  // ErrorSS is derived from the other two sums, not summed from residuals.
  r.error_ss = r.total_ss - r.regression_ss;
  r.df_regression = static_cast<double>(degree);
  // For n = 5 and degree 2: df 2, 2 and 4. The point minimum keeps df_error at least 1.
  r.df_error = static_cast<double>(n - degree - 1);
  r.df_total = static_cast<double>(n - 1);
  r.regression_ms = r.regression_ss / r.df_regression;
  r.error_ms = r.error_ss / r.df_error;
  r.total_ms = r.total_ss / r.df_total;
  // A perfect fit makes error_ms 0, so F is infinite or NaN and UpperTail answers NaN.
  r.f = r.regression_ms / r.error_ms;
  r.p = UpperTail(r.f, r.df_regression, r.df_error);
  r.s = std::sqrt(r.error_ms);
  r.r_squared = 1 - r.error_ss / r.total_ss;
  r.r_squared_adjusted = 1 - r.error_ms / r.total_ms;
  return r;
}

RegressionOutput PolynomialRegression(const std::vector<std::string>& args) {
  RegressionOutput out;
  // The degree is read even without arguments, but its error counts only when there is one, so
  // empty input reports the argument count instead.
  Result<int64_t> degree = numeric::ReadDecimalInt64(args.empty() ? "" : args[0]);
  if (!args.empty() && !degree.ok()) {
    out.error_lines = "error: degree is not integer.\n";
    return out;
  }
  if (args.size() < 3) {
    out.error_lines =
        "error: polynomial-regression needs 3 arguments: degree, x list, y list.\n";
    return out;
  }
  // Reaching here means args is non-empty and the read succeeded, so value() holds.
  const int64_t d = degree.value();
  if (d < 1 || d > 3) {
    out.error_lines = "error: degree must be 1, 2 or 3.\n";
    return out;
  }
  const DataList x = FormatData(args[1]);
  const DataList y = FormatData(args[2]);
  // Both lists' errors are reported together, x's first.
  out.error_lines = x.error_line + y.error_line;
  if (!out.error_lines.empty()) return out;
  const size_t n = x.values.size();
  if (n != y.values.size()) {
    out.error_lines = "error: x and y lists differ in length (" + std::to_string(n) +
                      " and " + std::to_string(y.values.size()) + ").\n";
    return out;
  }
  // Degree 3 needs at least 5 points.
  if (n < static_cast<size_t>(d) + 2) {
    out.error_lines = "error: degree " + std::to_string(d) + " needs at least " +
                      std::to_string(d + 2) + " points, got " + std::to_string(n) +
                      ".\n";
    return out;
  }
  const Coefficients coeff = FitCoeff(x.values, y.values, d);
  out.json = AnovaJson(PerformRegression(coeff, x.values, y.values, d));
  return out;
}

}  // namespace ombrix::regression
