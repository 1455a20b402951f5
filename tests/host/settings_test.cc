// The server's settings from the environment: the duration and switch
// syntax, the table of variables, and the start of the real executable
// with a malformed value.
#include "host/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "support/run_program.h"
#include "support/text_shape.h"

namespace ombrix::host {
namespace {

using namespace std::chrono_literals;
using rpc::Clock;
using rpc::Limits;

// A valid duration is one or more groups of a whole number with a lowercase unit: h, m, s and ms,
// in that order, each used at most once. A bare number is accepted only as the single 0. Leading
// zeros are allowed inside a group, so 007s means 7s. Example: 1h1m1s1ms sums to 3,600,000 +
// 60,000 + 1,000 + 1 = 3,661,001 ms.
TEST(ParseDuration, ReadsGroupsOfWholeNumbersAndUnits) {
  const struct {
    const char* text;
    Clock::duration value;
  } kGood[] = {
      {"0", 0s},
      {"0s", 0s},
      {"0ms", 0s},
      {"300ms", 300ms},
      {"20s", 20s},
      {"5m", 5min},
      {"2h", 2h},
      {"1m30s", 90s},
      {"1h1m1s1ms", 1h + 1min + 1s + 1ms},
      {"007s", 7s},
      {"1500ms", 1500ms},
      {"8760h", 8760h},
      {"525600m", 8760h},
      {"8759h59m59s999ms", 8760h - 1ms},
  };
  for (const auto& c : kGood) {
    SCOPED_TRACE(c.text);
    const Result<Clock::duration> d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d.value(), c.value);
  }
  // The limit is 8760h inclusive however it is written (525600m is 8760 times 60 minutes). A
  // number too large to hold reports out of range rather than a parse failure, but a syntax fault
  // anywhere in the text takes precedence over range, as the last row shows.
  const struct {
    const char* text;
    const char* reason;
  } kBad[] = {
      {"", "not a duration"},
      {"5", "not a duration"},  // a number alone, other than 0
      {"00", "not a duration"},
      {"s", "not a duration"},
      {"5x", "not a duration"},
      {"5S", "not a duration"},
      {"1.5s", "not a duration"},
      {"-5s", "not a duration"},
      {"+5s", "not a duration"},
      {" 5s", "not a duration"},
      {"5s ", "not a duration"},
      {"5 s", "not a duration"},
      {"30s1m", "not a duration"},  // units out of order
      {"5m5m", "not a duration"},   // a unit twice
      {"1m30", "not a duration"},
      {"5us", "not a duration"},
      {"5d", "not a duration"},
      {"8760h1ms", "out of range (at most 8760h)"},
      {"8761h", "out of range (at most 8760h)"},
      {"99999999999999999999999h", "out of range (at most 8760h)"},
      {"99999999999999999999999h5x", "not a duration"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    const Result<Clock::duration> d = ParseDuration(c.text);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, c.reason);
  }
}

// Only these four exact lowercase spellings pass; any other case, word, digit or leading space
// gives the same message.
TEST(ParseSwitch, TakesTrueFalseOneAndZero) {
  EXPECT_TRUE(ParseSwitch("true").value());
  EXPECT_TRUE(ParseSwitch("1").value());
  EXPECT_FALSE(ParseSwitch("false").value());
  EXPECT_FALSE(ParseSwitch("0").value());
  for (const char* bad : {"", "yes", "on", "TRUE", "True", "2", " 1"}) {
    SCOPED_TRACE(bad);
    const Result<bool> b = ParseSwitch(bad);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, "not a boolean (true, false, 1 or 0)");
  }
}

// Adapts a map to the lookup that ReadServerSettings takes. A missing name gives null; otherwise
// the result points into the map's string, which stays valid only while the caller's map lives.
Result<Limits> Read(const std::map<std::string, std::string>& env) {
  return ReadServerSettings([&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// With no variable set, each limit checked here takes its default value.
TEST(ReadServerSettings, WithNothingSetTheDefaultsHold) {
  const Result<Limits> l = Read({});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.value().drain_timeout, 3s);
  EXPECT_EQ(l.value().max_connection_idle, 15min);
  EXPECT_EQ(l.value().max_connection_age, 0s);
  EXPECT_EQ(l.value().max_connection_age_grace, 0s);
  EXPECT_EQ(l.value().keepalive_time, 2h);
  EXPECT_EQ(l.value().keepalive_timeout, 20s);
  EXPECT_EQ(l.value().keepalive_min_time, 1s);
  EXPECT_FALSE(l.value().keepalive_permit_without_calls);
}

// Each variable gets a value different from its default, so a variable wired to the wrong limit
// would show up. An unknown variable with the same prefix is ignored rather than treated as an
// error.
TEST(ReadServerSettings, EachVariableSetsItsLimit) {
  const Result<Limits> l = Read({
      {"OMBRIX_QUANTILE_DRAIN_TIMEOUT", "10s"},
      {"OMBRIX_QUANTILE_MAX_CONNECTION_IDLE", "0"},
      {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE", "30m"},
      {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE", "1m30s"},
      {"OMBRIX_QUANTILE_KEEPALIVE_TIME", "1s"},
      {"OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", "300ms"},
      {"OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME", "0"},
      {"OMBRIX_QUANTILE_KEEPALIVE_PERMIT_WITHOUT_CALLS", "true"},
      {"OMBRIX_QUANTILE_UNKNOWN", "whatever"},  // not one of its own: ignored
  });
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_EQ(l.value().drain_timeout, 10s);
  EXPECT_EQ(l.value().max_connection_idle, 0s);
  EXPECT_EQ(l.value().max_connection_age, 30min);
  EXPECT_EQ(l.value().max_connection_age_grace, 90s);
  EXPECT_EQ(l.value().keepalive_time, 1s);
  EXPECT_EQ(l.value().keepalive_timeout, 300ms);
  EXPECT_EQ(l.value().keepalive_min_time, 0s);
  EXPECT_TRUE(l.value().keepalive_permit_without_calls);
  // Set but empty: as if not set.
  const Result<Limits> empty = Read({{"OMBRIX_QUANTILE_KEEPALIVE_TIME", ""}});
  // A variable set to the empty string counts as unset, so the 2h default holds instead of a parse
  // failure.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().keepalive_time, 2h);
}

// A variable set for one run of the executable, and unset again.
class ScopedEnv {
 public:
  // The third argument of setenv overwrites any value already set. Only the pointer to the name is
  // kept, so the name must outlive this object, as the string literals used here do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  // The destructor unsets the variable rather than restoring an earlier value, and copying is
  // deleted so the variable is unset only once.
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// The first malformed value ends the start before the server listens:
// one dated line, status 1.
TEST(ServerSettingsAtStart, AMalformedValueEndsTheStartWithOneLine) {
  // Each row sets a single variable for one run and unsets it before the next run, so only that
  // variable is malformed. The keepalive time has its own range (0, or 1s to 8760h), so 500ms
  // fails even though it parses.
  const struct {
    const char* name;
    std::string value;
    const char* line;  // after the date and time
  } kCases[] = {
      {"OMBRIX_QUANTILE_MAX_CONNECTION_IDLE", "5x",
       R"(invalid OMBRIX_QUANTILE_MAX_CONNECTION_IDLE "5x": not a duration)"},
      {"OMBRIX_QUANTILE_DRAIN_TIMEOUT", "1.5s",
       R"(invalid OMBRIX_QUANTILE_DRAIN_TIMEOUT "1.5s": not a duration)"},
      {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE", "9000h",
       R"(invalid OMBRIX_QUANTILE_MAX_CONNECTION_AGE "9000h": out of range (at most 8760h))"},
      {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE", "-1s",
       R"(invalid OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE "-1s": not a duration)"},
      {"OMBRIX_QUANTILE_KEEPALIVE_TIME", "500ms",
       R"(invalid OMBRIX_QUANTILE_KEEPALIVE_TIME "500ms": out of range (0, or 1s to 8760h))"},
      {"OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", "20",
       R"(invalid OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT "20": not a duration)"},
      {"OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME", "1 s",
       R"(invalid OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME "1 s": not a duration)"},
      {"OMBRIX_QUANTILE_KEEPALIVE_PERMIT_WITHOUT_CALLS", "yes",
       R"(invalid OMBRIX_QUANTILE_KEEPALIVE_PERMIT_WITHOUT_CALLS "yes": not a boolean (true, false, 1 or 0))"},
      // A value that would break the line is quoted.
      {"OMBRIX_QUANTILE_MAX_CONNECTION_IDLE", "5m\n\"x\"",
       R"(invalid OMBRIX_QUANTILE_MAX_CONNECTION_IDLE "5m\n\"x\"": not a duration)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv env(c.name, c.value);
    const testing::RunResult r = testing::RunOmbrix({"-port", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error output must be one prefixed line that ends in a newline, and standard output must
    // stay empty.
    EXPECT_TRUE(testing::HasShape(r.err, std::string(testing::kLogPrefix) + "*\n")) << r.err;
    // After the prefix, the line names the variable, then its value in quotes with newline and
    // quote escaped so it stays on one line, then the parser's reason.
    EXPECT_EQ(testing::WithoutLogPrefix(r.err), std::string(c.line) + "\n");
  }
}

// Exec mode, help and the control verbs read no setting of the server's.
TEST(ServerSettingsAtStart, OnlyARunThatServesReadsThem) {
  // The variable stays malformed for all three runs below, so any run that read the settings would
  // fail with that line.
  const ScopedEnv env("OMBRIX_QUANTILE_KEEPALIVE_TIME", "bad");
  const testing::RunResult exec =
      testing::RunOmbrix({"-exec", "-method", "quantile", "-alpha", "2", "-beta", "3", "-p", "0"});
  EXPECT_EQ(exec.status, 0);
  // An exec run of quantile at p 0 prints 0 and exits with 0, which shows the bad value was never
  // read.
  EXPECT_EQ(exec.out, "0\n");
  EXPECT_EQ(exec.err, "");
  const testing::RunResult help = testing::RunOmbrix({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.find("OMBRIX_QUANTILE"), std::string::npos);
  const testing::RunResult verb = testing::RunOmbrix({"-service", "Start"});
  // The verb run still exits with 1, but because of its unknown action rather than the setting.
  EXPECT_EQ(verb.status, 1);
  EXPECT_EQ(testing::WithoutLogPrefix(verb.err),
            "Failed to Start Quantile - Ombrix: Unknown action Start\n");
}

}  // namespace
}  // namespace ombrix::host
