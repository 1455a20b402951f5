// Fitting the Gompertz growth curve y(t) = K * a^(b^t) to a series observed
// at t = 1, 2, ..., n.
#ifndef OMBRIX_OPTIMIZE_GOMPERTZ_H_
#define OMBRIX_OPTIMIZE_GOMPERTZ_H_

#include <array>
#include <string>
#include <vector>

namespace ombrix::optimize {

// The words read as numbers, in order; a word that is not a number within
// the double range is skipped and leaves no gap in t.
std::vector<double> FormatGompertzData(const std::vector<std::string>& words);

// The start (K, a, b) from the three partial sums of ln y.
std::array<double, 3> ThreeSum(const std::vector<double>& data);

// K * a^(b^t).
double GompertzModel(double t, double k, double a, double b);

// The sum over i of (y_i - model(i))^2 at (K, a, b).
double GompertzObjective(const std::vector<double>& data, const std::vector<double>& kab);

struct GompertzFit {
  std::array<double, 3> bak{};  // b, a, K: zeros when the search failed
  std::string error_line;       // "Error: ..." plus newline, or empty
};

// The fit of the positional words: the three-sum start refined by the
// Nelder-Mead search.
GompertzFit Gompertz(const std::vector<std::string>& words);

}  // namespace ombrix::optimize

#endif  // OMBRIX_OPTIMIZE_GOMPERTZ_H_
