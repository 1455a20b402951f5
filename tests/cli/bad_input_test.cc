// Hostile command lines: binary garbage, very long words, a million
// positional words. Every run ends with a message or a value and its exit
// status, never a crash.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "cli/exec.h"
#include "support/run_program.h"

namespace ombrix {
namespace {

using testing::RunOmbrix;

std::string Garbage() {
  std::string s;
  for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

TEST(BadInput, BinaryGarbageGetsAMessage) {
  const std::string g = Garbage();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case kCases[] = {
      {{"-alpha", g}, 2},
      {{"-port=" + g}, 2},
      {{"-" + g.substr(1)}, 2},
      {{"-exec=" + g}, 2},
      {{"-exec", "-method", "binomial-pdf", g, g, g}, 0},
      {{"-exec", "-method", "gompertz", g, g}, 0},
      {{"-exec", "-method", "polynomial-regression", g, g, g}, 0},
      {{"-exec", "-method", "polynomial-regression", "1", g, g}, 0},
      {{"-exec", "-method", "studentT", "-m", g}, 0},
  };
  for (const Case& c : kCases) {
    const auto r = RunOmbrix(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(r.out.empty() && r.err.empty());
  }
  // The quoted value escapes every byte that is not printable.
  const auto r = RunOmbrix({"-alpha", std::string("\x01\xff\"", 3)});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            R"(invalid value "\x01\xff\"" for flag -alpha: parse error)");
}

TEST(BadInput, VeryLongWords) {
  const std::string digits(100000, '7');  // a single word may hold 128 KiB
  auto r = RunOmbrix({"-alpha", digits});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, 60), "invalid value \"" + std::string(45, '7'));
  // Beta(a, 1) has the quantile p^(1/a): here a = 7/9 and p = 1/2^(7/9).
  r = RunOmbrix({"-exec", "-alpha", "0." + digits, "-beta", "1", "-p", "0.5832645197880583"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(std::strtod(r.out.c_str(), nullptr), 0.5, 1e-12) << r.out;
  // Beyond the double range: the word is not a number.
  r = RunOmbrix({"-exec", "-method", "binomial-pdf", digits, "0.5", "3"});
  EXPECT_EQ(r.out, "Error: nValue is not a valid float64 value: " + digits + "\n");
}

// Linux lets the arguments of a new program take at most 6 MiB (words and
// their pointers), about 550,000 one-letter words; the executable gets half
// a million, the dispatch in-process a million.
TEST(BadInput, HugeNumbersOfPositionalWords) {
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);
  rlimit wider = stack;
  wider.rlim_cur = 64ull << 20;  // the argument space is a quarter of this
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < wider.rlim_cur) {
    GTEST_SKIP() << "stack limit too low for the arguments";
  }
  setrlimit(RLIMIT_STACK, &wider);
  std::vector<std::string> args = {"-exec", "-method", "binomial-cdf", "10", "0.5", "3"};
  args.resize(args.size() + 500000, "x");
  auto r = RunOmbrix(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0.171875\n");
  args[2] = "gompertz";
  args[3] = args[4] = args[5] = "x";
  r = RunOmbrix(args);  // no word is a number
  EXPECT_EQ(r.out, "NaN NaN NaN\n");
  setrlimit(RLIMIT_STACK, &stack);

  cli::Options options;
  options.exec = true;
  std::vector<std::string> words(1000000, "x");
  for (const char* method : {"quantile", "binomial-pdf", "gompertz", "polynomial-regression"}) {
    options.method = method;
    EXPECT_TRUE(cli::RunExecMethod(options, words).has_value()) << method;
  }
  options.method = "gompertz";
  EXPECT_EQ(cli::RunExecMethod(options, words), "NaN NaN NaN\n");
}

}  // namespace
}  // namespace ombrix
