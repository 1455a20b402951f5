#include "regression/analysis.h"

#include <cmath>

#include "distribution/fisher_f.h"
#include "numeric/special_values.h"

namespace ombrix::regression {

using numeric::kNaN;
namespace {

// The upper tail of the F distribution at F. z = dfr F / (dfe + dfr F),
// formed as written, decides the edges: an infinite F makes it inf/inf,
// NaN; a negative F puts it below 0, outside the distribution's domain.
double UpperTail(double f, double dfr, double dfe) {
  const double z = dfr * f / (dfe + dfr * f);
  if (std::isnan(z) || z < 0 || z > 1) return kNaN;
  return distribution::FisherFUpperTail(dfr, dfe, f);
}

}  // namespace

double SumOfSquared(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

RegressionAnalysis AnalyseFit(const Coefficients& coeff, const std::vector<double>& x,
                              const std::vector<double>& y, int64_t degree) {
  RegressionAnalysis r;
  r.coeff = coeff;
  const std::vector<double> predicted = PredictRounded(coeff, x, degree);
  const int64_t n = static_cast<int64_t>(y.size());
  double sum = 0;
  for (double v : y) sum += v;
  const std::vector<double> mean(y.size(), sum / static_cast<double>(n));

  r.total_ss = SumOfSquared(y, mean);
  r.regression_ss = SumOfSquared(predicted, mean);
  r.error_ss = r.total_ss - r.regression_ss;
  r.df_regression = static_cast<double>(degree);
  r.df_error = static_cast<double>(n - degree - 1);
  r.df_total = static_cast<double>(n - 1);
  r.regression_ms = r.regression_ss / r.df_regression;
  r.error_ms = r.error_ss / r.df_error;
  r.total_ms = r.total_ss / r.df_total;
  r.f = r.regression_ms / r.error_ms;
  r.p = UpperTail(r.f, r.df_regression, r.df_error);
  r.s = std::sqrt(r.error_ms);
  r.r_squared = 1 - r.error_ss / r.total_ss;
  r.r_squared_adjusted = 1 - r.error_ms / r.total_ms;
  return r;
}

}  // namespace ombrix::regression
