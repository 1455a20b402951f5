// Exec mode through the real executable: the line each method prints.
#include "cli/exec.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace ombrix::cli {
namespace {

using ombrix::testing::RunOmbrix;

TEST(Executable, PrintsOneNumberLine) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // Expected values: the correctly rounded results (reference table row
  // dev-0001 for the defaults) or closed forms (nu = 1 is the Cauchy law,
  // k = 2 the exponential with mean 2, d1 = d2 = 2 gives f / (1 + f)).
  const Case kCases[] = {
      {{"-exec"}, "0.9869067741627907\n"},
      {{"-exec", "false"}, "0.9869067741627907\n"},
      {{"-exec", "-method", "quantile", "1", "2", "3"}, "0.9869067741627907\n"},
      {{"-exec", "-alpha", "1", "-beta", "1", "-p", "1e-7"}, "0.0000001\n"},
      {{"-exec", "-alpha", "2", "-beta", "1", "-p", "0.25"}, "0.5\n"},
      {{"-exec", "-p", "0"}, "0\n"},
      {{"-exec", "-p", "1", "-alpha", "-3"}, "1\n"},
      {{"-exec", "-p", "2"}, "NaN\n"},
      {{"-exec", "-method", "studentT"}, "0\n"},
      {{"-exec", "-method", "studentT", "-m", "cdf", "-freedom", "1", "-t", "-1"}, "0.25\n"},
      {{"-exec", "-method", "studentT", "-m", "CDF", "-t", "1"}, "+Inf\n"},
      {{"-exec", "-method", "studentT", "-m", "", "-t", "0"}, "-Inf\n"},
      {{"-exec", "-method", "F", "-f", "1"}, "+Inf\n"},
      {{"-exec", "-method", "F", "-m", "cdf", "-d1", "2", "-d2", "2", "-f", "3"}, "0.75\n"},
      {{"-exec", "-method", "F", "-m", "pdf", "-d1", "2", "-d2", "2", "-f", "1"}, "0.25\n"},
      {{"-exec", "-method", "chiSq", "-m", "cdf", "-k", "2", "-c", "2"}, "0.6321205588285577\n"},
      {{"-exec", "-method", "chiSq", "-m", "pdf", "-k", "2", "-c", "-1"}, "0\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    const auto r = RunOmbrix(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(RunExecMethod, NamesOutsideTheTableBelongToServiceMode) {
  Options options;
  options.exec = true;
  for (const char* name : {"Quantile", "binomial", "chisq", "", "studentt"}) {
    options.method = name;
    EXPECT_FALSE(RunExecMethod(options, {}).has_value()) << name;
  }
  options.method = "chiSq";
  EXPECT_TRUE(RunExecMethod(options, {}).has_value());
}

}  // namespace
}  // namespace ombrix::cli
