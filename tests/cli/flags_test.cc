// The option parser: the walk over the words in-process, and the exact
// texts and exit statuses of the real executable.
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/run_program.h"

namespace ombrix::cli {
namespace {

using ombrix::testing::RunOmbrix;

// Expected help output is a "Usage of PATH:" line naming the executable the helper runs, followed
// by the golden file's entries verbatim.
std::string ExpectedUsage() {
  std::ifstream in(std::string(OMBRIX_TESTS_DIR) + "/cli/golden/usage_entries.txt");
  std::stringstream entries;
  entries << in.rdbuf();
  return "Usage of " + std::string(ombrix::testing::Executable()) + ":\n" + entries.str();
}

// Takes the words by value, so a test's brace list can be passed straight to ParseArgs.
ParseOutcome Parse(std::vector<std::string_view> words) { return ParseArgs(words); }

TEST(ParseArgs, NoWordsKeepsEveryDefault) {
  const ParseOutcome out = Parse({});
  ASSERT_EQ(out.kind, ParseOutcome::Kind::kOk);
  EXPECT_FALSE(out.options.exec);
  EXPECT_EQ(out.options.port, 50051);
  EXPECT_EQ(out.options.method, "quantile");
  EXPECT_EQ(out.options.evaluation, "inv");
  EXPECT_EQ(out.options.alpha, 5148);
  EXPECT_EQ(out.options.p, 0.025);
  EXPECT_TRUE(out.positional.empty());
}

// Flag parsing stops at the first word that is not a flag: that word and every later one, even one
// starting with '-', become positional. A lone "-" counts as positional. "--" ends the flags and
// is dropped, so only the second "--" of "--exec -- --" is kept.
TEST(ParseArgs, WalksTheWords) {
  struct Case {
    std::vector<std::string_view> words;
    std::vector<std::string> positional;
  };
  const Case kCases[] = {
      {{"-exec", "false"}, {"false"}},
      {{"-exec", "5", "-method", "F"}, {"5", "-method", "F"}},
      {{"-exec", "-method", "gompertz", "--", "-2", "1", "3"}, {"-2", "1", "3"}},
      {{"-exec", "-", "x"}, {"-", "x"}},
      {{"--exec", "--", "--"}, {"--"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words.size());
    const ParseOutcome out = Parse(c.words);
    ASSERT_EQ(out.kind, ParseOutcome::Kind::kOk);
    EXPECT_TRUE(out.options.exec);
    EXPECT_EQ(out.positional, c.positional);
  }
}

// Traced: "-t" takes "-2" as its value, and the later "-p=0.2" overrides "-p 0.1". "--port"
// accepts two dashes, and "0x10" reads as 16. "-method" takes "-exec" as its string, which is why
// exec stays false after "-exec=false".
TEST(ParseArgs, SetsValues) {
  ParseOutcome out =
      Parse({"-exec=false", "-t",      "-2",     "-p",  "0.1",      "-p=0.2", "--port",
             "0x10",        "-method", "-exec",  "-m=", "-x",       "7",      "-cdf=false",
             "-s1",         "9",       "-alpha", "inf", "-service", ""});
  ASSERT_EQ(out.kind, ParseOutcome::Kind::kOk) << out.message;
  EXPECT_FALSE(out.options.exec);
  EXPECT_EQ(out.options.t_point, -2);
  EXPECT_EQ(out.options.p, 0.2);
  EXPECT_EQ(out.options.port, 16);
  EXPECT_EQ(out.options.method, "-exec");
  EXPECT_EQ(out.options.evaluation, "");
  EXPECT_FALSE(out.options.ignored_cdf);
  EXPECT_EQ(out.options.alpha, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out.options.service_verb, "");

  // Boolean values also accept "T" and "0".
  out = Parse({"-exec=T", "-cdf=0"});
  EXPECT_TRUE(out.options.exec);
  EXPECT_FALSE(out.options.ignored_cdf);
}

// A help word wins even with "--", an attached value or a later "-exec": the usage goes to stderr,
// stdout stays empty and the status is 0.
TEST(Executable, HelpPrintsUsageAndExitsZero) {
  for (const char* word : {"-h", "-help", "--h", "--help", "--h=x", "-help=1"}) {
    SCOPED_TRACE(word);
    const auto r = RunOmbrix({word, "-exec"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ExpectedUsage());
  }
}

TEST(Executable, ParseErrorsPrintMessageAndUsageAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Flags are case-sensitive ("-Help"), and "-2" after the method's value is read as a flag, hence
  // the "--" in WalksTheWords. Numbers fail either as unparsable or as out of range;
  // 9223372036854775808 is one past the largest int64.
  const Case kCases[] = {
      {{"-Help"}, "flag provided but not defined: -Help"},
      {{"-exec", "-method", "gompertz", "-2", "1", "3"}, "flag provided but not defined: -2"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-alpha="}, R"(invalid value "" for flag -alpha: parse error)"},
      {{"-alpha", "1e400"}, R"(invalid value "1e400" for flag -alpha: value out of range)"},
      {{"-alpha", "a\"b\\\n"}, R"(invalid value "a\"b\\\n" for flag -alpha: parse error)"},
      {{"-port", "1.5"}, R"(invalid value "1.5" for flag -port: parse error)"},
      {{"-port=9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
      {{"-exec=maybe"}, R"(invalid boolean value "maybe" for -exec: parse error)"},
      {{"-cdf="}, R"(invalid boolean value "" for -cdf: parse error)"},
      {{"-method"}, "flag needs an argument: -method"},
      {{"-exec", "-t"}, "flag needs an argument: -t"},
  };
  // Each failure prints its message line, then the full usage, to stderr, leaves stdout empty and
  // exits with status 2.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const auto r = RunOmbrix(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.message) + "\n" + ExpectedUsage());
  }
}

}  // namespace
}  // namespace ombrix::cli
