#include "support/reference_table.h"

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace ombrix::testing {
namespace {

using Big = boost::multiprecision::cpp_bin_float_50;

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

double ReadDouble(const std::string& s) {
  return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
}

}  // namespace

std::vector<ReferenceRow> LoadReferenceRows(const std::string& path) {
  std::vector<ReferenceRow> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const std::vector<std::string> c = SplitCsv(line);
    if (c.size() < 10) return {};
    ReferenceRow r;
    r.id = c[0];
    r.function = c[1];
    r.kind = c[2];
    r.param1 = ReadDouble(c[3]);
    r.param2 = ReadDouble(c[4]);
    r.argument = ReadDouble(c[5]);
    r.exact = c[7];
    r.cond = ReadDouble(c[8]);
    r.region = c[9];
    rows.push_back(r);
  }
  return rows;
}

// The decimal exponent of a number's text ("2.3e-5332" gives -5332), or 0.
long DecimalExponent(const std::string& text) {
  const size_t e = text.find_first_of("eE");
  return e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
}

double UlpError(double computed, const std::string& exact_text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (std::isnan(computed)) return kInf;
  // Beyond the binary float's exponent range: far below the subnormals the
  // double is 0, far above it is an infinity.
  if (DecimalExponent(exact_text) < -400)
    return std::fabs(computed) / std::numeric_limits<double>::denorm_min();
  if (DecimalExponent(exact_text) > 400) {
    const bool negative = !exact_text.empty() && exact_text[0] == '-';
    return std::isinf(computed) && (computed < 0) == negative ? 0 : kInf;
  }
  const Big exact(exact_text);
  const Big magnitude = abs(exact);
  if (std::isinf(computed)) {
    // Beyond the largest double the correctly rounded value is an infinity.
    const bool beyond = magnitude > std::numeric_limits<double>::max();
    return beyond && (computed < 0) == (exact < 0) ? 0 : kInf;
  }
  // Spacing of doubles at |exact|: 2^(e - 52) for |exact| in [2^e, 2^(e+1)),
  // never below the subnormal spacing 2^-1074.
  Big ulp = std::numeric_limits<double>::denorm_min();
  if (magnitude >= std::numeric_limits<double>::min()) {
    int e = 0;
    frexp(magnitude, &e);  // magnitude = m * 2^e with m in [0.5, 1)
    ulp = ldexp(Big(1), e - 1 - 52);
  }
  if (magnitude > std::numeric_limits<double>::max()) {
    ulp = ldexp(Big(1), 1023 - 52);
  }
  return static_cast<double>(abs(Big(computed) - exact) / ulp);
}

}  // namespace ombrix::testing
