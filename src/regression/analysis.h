// The analysis of a polynomial fit: model quality and the analysis of
// variance.
#ifndef OMBRIX_REGRESSION_ANALYSIS_H_
#define OMBRIX_REGRESSION_ANALYSIS_H_

#include <cstdint>
#include <vector>

#include "regression/polynomial.h"

namespace ombrix::regression {

struct RegressionAnalysis {
  Coefficients coeff{};  // K, A, B, C
  double s = 0, r_squared = 0, r_squared_adjusted = 0;
  double df_regression = 0, df_error = 0, df_total = 0;
  double regression_ss = 0, error_ss = 0, total_ss = 0;
  double regression_ms = 0, error_ms = 0, total_ms = 0;
  double f = 0, p = 0;
};

// The sum over the indices of a of (a_i - b_i)^2, in index order.
double SumOfSquared(const std::vector<double>& a, const std::vector<double>& b);

// The analysis of the fit `coeff` of degree `degree` to (x, y): sums of
// squares about the mean of y with the rounded predictions, ErrorSS as
// TotalSS - RegressionSS, and the F test's upper-tail probability (NaN when
// F is negative or infinite).
RegressionAnalysis AnalyseFit(const Coefficients& coeff, const std::vector<double>& x,
                              const std::vector<double>& y, int64_t degree);

}  // namespace ombrix::regression

#endif  // OMBRIX_REGRESSION_ANALYSIS_H_
