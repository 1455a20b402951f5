#include "optimize/gompertz.h"

#include <cmath>

#include "optimize/nelder_mead.h"

namespace ombrix::optimize {

// The linearised model ln y = ln K + b^t ln a summed over three consecutive
// groups of equal weight m = n/3: S2 - S1 and S3 - S2 then differ by the
// factor b^m, which gives b; ln a and ln K follow.
//
// When n is not a multiple of 3 (n = 3q + r), each outer group takes its q
// whole terms and the fraction r/3 of the term next to it (L_(q+1) for the
// first, L_(n-q) for the last), so that both weigh exactly m = q + r/3; the
// middle group is the rest and weighs m too. For n = 3q this is the plain
// split into thirds.
std::array<double, 3> ThreeSum(const std::vector<double>& data) {
  const size_t n = data.size();
  std::vector<double> logs(n);
  for (size_t i = 0; i < n; ++i) logs[i] = std::log(data[i]);
  const double m = static_cast<double>(n) / 3;
  const size_t q = n / 3;
  const double fraction = static_cast<double>(n % 3) / 3;

  double s1 = 0, s3 = 0, total = 0;
  for (size_t i = 0; i < q; ++i) s1 += logs[i];
  for (size_t i = n - q; i < n; ++i) s3 += logs[i];
  for (size_t i = 0; i < n; ++i) total += logs[i];
  if (fraction > 0) {
    s1 += fraction * logs[q];          // L_(q+1)
    s3 += fraction * logs[n - q - 1];  // L_(n-q)
  }
  const double s2 = (total - s1) - s3;

  const double r = (s3 - s2) / (s2 - s1);
  const double inverse_m = 1 / m;
  const double b = std::pow(r, inverse_m);
  const double a = std::exp((b - 1) * (s2 - s1) / ((r - 1) * (r - 1) * b));
  const double k = std::exp(((s1 * s3 - s2 * s2) * inverse_m) / ((s1 + s3) - 2 * s2));
  return {k, a, b};
}

double GompertzModel(double t, double k, double a, double b) {
  return std::pow(a, std::pow(b, t)) * k;
}

double GompertzObjective(const std::vector<double>& data, const std::vector<double>& parameters) {
  double sum = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const double t = static_cast<double>(i + 1);
    sum += std::pow(data[i] - GompertzModel(t, parameters[0], parameters[1], parameters[2]), 2);
  }
  return sum;
}

Result<GompertzCurve> FitGompertz(const std::vector<double>& data) {
  const Objective objective = [&data](const std::vector<double>& parameters) {
    return GompertzObjective(data, parameters);
  };
  const std::array<double, 3> start = ThreeSum(data);
  Result<NelderMeadResult> fit =
      NelderMead(objective, std::vector<double>(start.begin(), start.end()));
  if (!fit.ok()) return fit.error();
  const std::vector<double>& best = fit.value().x;
  return GompertzCurve{best[0], best[1], best[2]};
}

}  // namespace ombrix::optimize
