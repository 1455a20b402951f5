// The binomial methods through the real executable.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace ombrix {
namespace {

using testing::RunOmbrix;

// Builds the command line: the exec flags and method name, a "--", then the method's words as
// given.
std::vector<std::string> Args(const char* method, std::vector<std::string> words) {
  std::vector<std::string> args = {"-exec", "-method", method, "--"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

TEST(BinomialMethods, PrintTheValue) {
  struct Case {
    const char* method;
    std::vector<std::string> words;
    const char* out;
  };
  // At n = 10 and p = 0.5, the pdf at 3 is C(10,3)/1024 = 120/1024, and the cdf sums 1 + 10 + 45 +
  // 120 = 176 over 1024. The cdf reads x = 3.7 as 3, while the pdf is 0 off whole numbers and
  // beyond n. The support is judged before p, so p = 1.5 gives NaN at 0 and 3 but 0 at 12. The
  // last case reads "0x14p0" as 20 and "1_0" as 10, giving C(20,10)/2^20 = 184756/1048576, and
  // ignores the extra words.
  const Case kCases[] = {
      {"binomial-pdf", {"10", "0.5", "3"}, "0.1171875\n"},  // 120/1024
      {"binomial-cdf", {"10", "0.5", "3"}, "0.171875\n"},   // 176/1024
      {"binomial-cdf", {"10", "0.5", "3.7"}, "0.171875\n"},
      {"binomial-pdf", {"10", "0.5", "3.5"}, "0\n"},
      {"binomial-pdf", {"10", "0.5", "11"}, "0\n"},
      {"binomial-cdf", {"10", "0.5", "10"}, "1\n"},
      {"binomial-cdf", {"10", "0.5", "-1"}, "0\n"},
      // Gamma(3.5) / (Gamma(2) Gamma(2.5)) 0.5^2.5 = 2.5 * 0.5^2.5
      {"binomial-pdf", {"2.5", "0.5", "1"}, "0.4419417382415922\n"},
      {"binomial-pdf", {"10", "0", "0"}, "1\n"},
      {"binomial-pdf", {"10", "0", "1"}, "0\n"},
      {"binomial-pdf", {"5", "1", "5"}, "1\n"},
      {"binomial-pdf", {"5", "1", "4"}, "0\n"},
      {"binomial-cdf", {"5", "0", "2"}, "1\n"},
      {"binomial-cdf", {"5", "1", "2"}, "0\n"},
      {"binomial-pdf", {"10", "0.5", "nan"}, "0\n"},
      {"binomial-pdf", {"10", "1.5", "3"}, "NaN\n"},
      {"binomial-pdf", {"10", "1.5", "0"}, "NaN\n"},
      {"binomial-pdf", {"10", "1.5", "12"}, "0\n"},
      {"binomial-cdf", {"10", "-0.5", "3"}, "NaN\n"},
      {"binomial-pdf", {"0x14p0", "0.5", "1_0", "ignored", "words"}, "0.17619705200195312\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.words[0] + " " + c.words[1] + " " + c.words[2]);
    const auto r = RunOmbrix(Args(c.method, c.words));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Refusals go to standard output as "Error: " followed by the message, with exit status 0. Both
// methods give the same messages.
TEST(BinomialMethods, ReportTheFirstBadInput) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case kCases[] = {
      {{}, "binomial method requires at least 3 arguments: pValue, nValue, xValue"},
      {{"10", "zz"}, "binomial method requires at least 3 arguments: pValue, nValue, xValue"},
      {{"ten", "0.5", "3"}, "nValue is not a valid float64 value: ten"},
      {{"10", "half", "3"}, "pValue is not a valid float64 value: half"},
      {{"10", "0.5", "3 "}, "xValue is not a valid float64 value: 3 "},
      {{"a", "b", "c"}, "nValue is not a valid float64 value: a"},
      {{"1e999", "0.5", "3"}, "nValue is not a valid float64 value: 1e999"},
      {{"", "0.5", "3"}, "nValue is not a valid float64 value: "},
  };
  for (const char* method : {"binomial-pdf", "binomial-cdf"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.message);
      const auto r = RunOmbrix(Args(method, c.words));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string("Error: ") + c.message + "\n");
    }
  }
}

}  // namespace
}  // namespace ombrix
