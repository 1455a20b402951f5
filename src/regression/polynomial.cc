#include "regression/polynomial.h"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/multiprecision/eigen.hpp>
#include <boost/multiprecision/float128.hpp>
#include <charconv>
#include <cmath>

namespace ombrix::regression {
namespace {

constexpr int kPlaces = 8;

Coefficients SimpleLinear(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0;
  for (size_t i = 0; i < x.size(); ++i) sx += x[i], sy += y[i];
  const double mx = sx / n, my = sy / n;
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  const double slope = sxy / sxx;
  return {my - slope * mx, slope, 0, 0};
}

// The rank of the design: its number of distinct x values (a NaN counts as
// distinct, and makes every coefficient NaN anyway).
size_t DistinctCount(std::vector<double> x) {
  for (double v : x) {
    if (std::isnan(v)) return x.size();
  }
  std::sort(x.begin(), x.end());
  return static_cast<size_t>(std::unique(x.begin(), x.end()) - x.begin());
}

// The least-squares solution of the design matrix, factorised in quadruple
// precision: a QR factorisation loses digits in proportion to the
// condition of the Vandermonde columns, which reaches 1e14 and beyond for
// data far from 0 (x near 1e6, say); 113 bits keep the solution of the
// design as given to double precision there.
std::vector<double> LeastSquares(const std::vector<double>& x, const std::vector<double>& y,
                                 int64_t degree) {
  using Quad = boost::multiprecision::float128;
  using Matrix = Eigen::Matrix<Quad, Eigen::Dynamic, Eigen::Dynamic>;
  using Vector = Eigen::Matrix<Quad, Eigen::Dynamic, 1>;
  const Eigen::Index rows = static_cast<Eigen::Index>(x.size());
  const Eigen::Index cols = static_cast<Eigen::Index>(degree + 1);
  Matrix design(rows, cols);
  Vector rhs(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    // Each power by one more multiplication, in double as the data are.
    double power = 1;
    for (Eigen::Index j = 0; j < cols; ++j) {
      design(i, j) = power;
      power *= x[static_cast<size_t>(i)];
    }
    rhs(i) = y[static_cast<size_t>(i)];
  }
  Vector beta;
  if (DistinctCount(x) >= static_cast<size_t>(cols)) {
    beta = design.householderQr().solve(rhs);
  } else {
    beta = design.completeOrthogonalDecomposition().solve(rhs);
  }
  std::vector<double> out;
  for (Eigen::Index j = 0; j < beta.size(); ++j) out.push_back(static_cast<double>(beta(j)));
  return out;
}

}  // namespace

double FloatRound(int places, double value) {
  if (!std::isfinite(value)) return value;
  // to_chars with a precision formats like printf's "%.*f": the exact value,
  // rounded to the nearest, ties to even.
  char buf[512];  // a double has at most 309 integer digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
  if (ec != std::errc()) return value;
  double rounded = 0;
  std::from_chars(buf, end, rounded);
  return rounded;
}

Coefficients FitCoefficients(const std::vector<double>& x, const std::vector<double>& y,
                             int64_t degree) {
  if (degree == 1) return SimpleLinear(x, y);
  const std::vector<double> beta = LeastSquares(x, y, degree);
  Coefficients c = {0, 0, 0, 0};
  for (size_t j = 0; j < 3 && j < beta.size(); ++j) c[j] = FloatRound(kPlaces, beta[j]);
  if (degree == 3) c[3] = beta[3];
  return c;
}

std::vector<double> PredictRounded(const Coefficients& c, const std::vector<double>& x,
                                   int64_t degree) {
  const double k = c[0], a = c[1], b = c[2], cc = c[3];
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x) {
    const double value =
        degree == 2 ? (k + a * v) + (b * v) * v : ((k + a * v) + (b * v) * v) + ((cc * v) * v) * v;
    out.push_back(FloatRound(kPlaces, value));
  }
  return out;
}

}  // namespace ombrix::regression
