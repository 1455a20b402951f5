// Fitting the Gompertz growth curve y(t) = K * a^(b^t) to a series observed
// at t = 1, 2, ..., n.
#ifndef OMBRIX_OPTIMIZE_GOMPERTZ_H_
#define OMBRIX_OPTIMIZE_GOMPERTZ_H_

#include <array>
#include <vector>

#include "common/result.h"

namespace ombrix::optimize {

// The start (K, a, b) from the three partial sums of ln y.
std::array<double, 3> ThreeSum(const std::vector<double>& data);

// K * a^(b^t).
double GompertzModel(double t, double k, double a, double b);

struct GompertzCurve {
  double k = 0;  // the level the curve approaches
  double a = 0;  // raised to the power b^t
  double b = 0;  // the base of the time power
};

// The sum over i of (y_i - model(i))^2 for the curve with the parameters
// (K, a, b).
double GompertzObjective(const std::vector<double>& data, const std::vector<double>& parameters);

// The fit to the observations at t = 1, 2, ...: the three-sum start refined
// by the Nelder-Mead search. The search's failure is the error
// ("optimize: initial function value is NaN", ...).
Result<GompertzCurve> FitGompertz(const std::vector<double>& data);

}  // namespace ombrix::optimize

#endif  // OMBRIX_OPTIMIZE_GOMPERTZ_H_
