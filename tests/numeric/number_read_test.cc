/*
 * Checks three number readers on whole words: ReadFloat for decimal, hexadecimal and special
 * floating-point words, ReadInt64 for integers with base prefixes, and ReadDecimalInt64 for sign
 * and decimal digits only. ReadFloat and ReadInt64 fail with parse error for bad syntax and value
 * out of range for overflow.
 */
#include "numeric/number_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix::numeric {
namespace {

TEST(ReadFloat, AcceptsDecimalHexAndSpecialWords) {
  struct Case {
    const char* word;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Underscores may sit between digits, even right after 0x, and a hex float needs its p exponent.
  // A value too small to hold, like 1e-400, becomes 0 without error, while 4.9e-324 still reads.
  const Case kCases[] = {
      {"0.025", 0.025},       {"-2", -2},
      {"+.5", 0.5},           {"1.", 1},
      {"1e3", 1000},          {"1E-2", 0.01},
      {"1_000.5", 1000.5},    {"1e1_0", 1e10},
      {"0x1p-2", 0.25},       {"0X1.8P1", 3},
      {"0x_1p0", 1},          {"-0x.8p1", -1},
      {"inf", inf},           {"-Infinity", -inf},
      {"+INF", inf},          {"1e-400", 0},
      {"4.9e-324", 4.9e-324}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    Result<double> r = ReadFloat(c.word);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.value);
  }
  // nan reads in any case but, unlike inf, takes no sign; -0 keeps its sign bit.
  EXPECT_TRUE(std::isnan(ReadFloat("nAn").value()));
  EXPECT_TRUE(std::signbit(ReadFloat("-0").value()));
}

TEST(ReadFloat, RejectsBadSyntaxAndOverflow) {
  // In 0x1.8e3 the e is a hex digit, so the p exponent is missing.
  for (const char* word :
       {"",     " 1",   "1 ",    "-",         ".",   "e3",      "1e",   "1e+",   "1__0",
        "_1",   "1_",   "1_.5",  "1._5",      "0x1", "0x",      "0x1p", "0xp1",  "1.2.3",
        "+nan", "-nan", "infin", "infinityy", "1,5", "0x1.8e3", "--1",  "1e3.5", "ten"}) {
    SCOPED_TRACE(word);
    Result<double> r = ReadFloat(word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "parse error");
  }
  // Overflow past the largest double is an error rather than infinity.
  for (const char* word : {"1e400", "-1e400", "0x1p1024", "1.8e308"}) {
    SCOPED_TRACE(word);
    Result<double> r = ReadFloat(word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "value out of range");
  }
}

TEST(ReadInt64, AcceptsBasePrefixesAndUnderscores) {
  struct Case {
    const char* word;
    int64_t value;
  };
  // A leading 0 alone means octal, so 017 is 15; 0o and 0b name octal and binary, and both ends of
  // the int64 range read.
  const Case kCases[] = {
      {"50051", 50051},
      {"0x10", 16},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"1_000", 1000},
      {"0x_10", 16},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    Result<int64_t> r = ReadInt64(c.word);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.value);
  }
}

TEST(ReadInt64, RejectsBadSyntaxAndOverflow) {
  // 08 fails because a leading 0 means octal.
  for (const char* word :
       {"", "+", "08", "0x", "1.0", "1e3", "1__0", "_1", "1_", "0b2", " 1", "12a"}) {
    SCOPED_TRACE(word);
    Result<int64_t> r = ReadInt64(word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "parse error");
  }
  // Overflow is reported even with a letter after the digits, so here the range error wins over
  // syntax.
  for (const char* word : {"9223372036854775808", "-9223372036854775809", "0x10000000000000000",
                           "99999999999999999999x"}) {
    SCOPED_TRACE(word);
    Result<int64_t> r = ReadInt64(word);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "value out of range");
  }
}

// Unlike ReadInt64, a leading 0 stays decimal here, and prefixes and underscores are rejected.
TEST(ReadDecimalInt64, TakesSignAndDigitsOnly) {
  EXPECT_EQ(ReadDecimalInt64("+2").value(), 2);
  EXPECT_EQ(ReadDecimalInt64("02").value(), 2);
  EXPECT_EQ(ReadDecimalInt64("-3").value(), -3);
  EXPECT_EQ(ReadDecimalInt64("-9223372036854775808").value(), INT64_MIN);
  for (const char* word :
       {"2.0", "two", " 2", "2 ", "", "+", "0x2", "1_0", "9223372036854775808"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(ReadDecimalInt64(word).ok());
  }
}

}  // namespace
}  // namespace ombrix::numeric
