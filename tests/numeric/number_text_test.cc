/*
 * Checks two number writers. FormatNumber prints the shortest digits that read back as the same
 * double and never uses an exponent; FormatCompact switches to exponent form outside a middle
 * range.
 */
#include "numeric/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix::numeric {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FormatNumber, ShortestDigitsInPositionalNotation) {
  struct Case {
    double value;
    std::string text;
  };
  // 2^60 prints as its shortest digits padded with zeros, 1152921504606847000, and 5e-324 needs
  // 323 zeros after the point.
  const Case kCases[] = {
      {3, "3"},
      {0.025, "0.025"},
      {1.5e-7, "0.00000015"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {123.456, "123.456"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {kNaN, "NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatNumber(c.value), c.text);
  }
}

TEST(FormatCompact, ExponentFormOutsideTheMiddleRange) {
  struct Case {
    double value;
    const char* text;
  };
  // Exponent form starts below 1e-4 and at 1e6, with a sign and at least two digits: 1e-05 and
  // 1e+06, but 0.0001 and 999999 stay positional.
  const Case kCases[] = {
      {2, "2"},           {0.5, "0.5"},       {1e-05, "1e-05"}, {0.0001, "0.0001"},
      {2.5e6, "2.5e+06"}, {999999, "999999"}, {1e6, "1e+06"},   {-1.25e-300, "-1.25e-300"},
      {1e100, "1e+100"},  {5148, "5148"},     {0, "0"},         {-0.0, "-0"},
      {kInf, "+Inf"},     {kNaN, "NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatCompact(c.value), c.text);
  }
}

TEST(FormatNumber, ReadsBackExactly) {
  // Each value, a subnormal and the largest double included, must read back through strtod as the
  // identical double.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3e-300, 6.02214076e23, 1e-320, 1.7976931348623157e308,
                   0.98690677416279071}) {
    EXPECT_EQ(std::strtod(FormatNumber(v).c_str(), nullptr), v);
  }
}

}  // namespace
}  // namespace ombrix::numeric
