#include "regression/polynomial.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/multiprecision/eigen.hpp>
#include <boost/multiprecision/float128.hpp>
#include <Eigen/Dense>

#include "numeric/number_read.h"

namespace ombrix::regression {
namespace {

constexpr int kPlaces = 8;

// Length of the white-space character at the start of `s`, or 0: ASCII
// \t \n \v \f \r and blank, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r')) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const uint32_t cp = (b(0) << 16) | (b(1) << 8) | b(2);
    if (cp == 0xE19A80 || (cp >= 0xE28080 && cp <= 0xE2808A) || cp == 0xE280A8 ||
        cp == 0xE280A9 || cp == 0xE280AF || cp == 0xE2819F || cp == 0xE38080) {
      return 3;
    }
  }
  return 0;
}

// The same, for the character that ends `s`.
size_t SpaceBefore(std::string_view s) {
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() >= len && SpaceAt(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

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
std::vector<double> LeastSquares(const std::vector<double>& x,
                                 const std::vector<double>& y, int64_t degree) {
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

DataList FormatData(std::string_view text) {
  DataList list;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                           : comma - start);
    Result<double> v = numeric::ReadFloat(TrimSpace(piece));
    if (!v.ok()) {
      list.values.clear();
      list.error_line = "error: unable to parse float: " + std::string(piece) + "\n";
      return list;
    }
    list.values.push_back(v.value());
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}

double FloatRound(int places, double value) {
  if (!std::isfinite(value)) return value;
  // to_chars with a precision formats like printf's "%.*f": the exact value,
  // rounded to the nearest, ties to even.
  char buf[512];  // a double has at most 309 integer digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                 places);
  if (ec != std::errc()) return value;
  double rounded = 0;
  std::from_chars(buf, end, rounded);
  return rounded;
}

Coefficients FitCoeff(const std::vector<double>& x, const std::vector<double>& y,
                      int64_t degree) {
  if (degree == 1) return SimpleLinear(x, y);
  const std::vector<double> beta = LeastSquares(x, y, degree);
  Coefficients c = {0, 0, 0, 0};
  for (size_t j = 0; j < 3 && j < beta.size(); ++j) c[j] = FloatRound(kPlaces, beta[j]);
  if (degree == 3) c[3] = beta[3];
  return c;
}

std::vector<double> Pred(const Coefficients& c, const std::vector<double>& x,
                         int64_t degree) {
  const double k = c[0], a = c[1], b = c[2], cc = c[3];
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x) {
    const double value = degree == 2
                             ? (k + a * v) + (b * v) * v
                             : ((k + a * v) + (b * v) * v) + ((cc * v) * v) * v;
    out.push_back(FloatRound(kPlaces, value));
  }
  return out;
}

}  // namespace ombrix::regression
