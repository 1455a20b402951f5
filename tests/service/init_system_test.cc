// Init-system detection and the verbs' steps, on a host in memory.
#include "service/init_system.h"

#include <gtest/gtest.h>

#include "common/quote.h"
#include "service/fake_system_ops.h"
#include "service/service_factory.h"
#include "service/upstart.h"

namespace ombrix::service {
namespace {

using Log = std::vector<std::string>;

// The single argument "-port=6000" is what the install tests look for in each written definition.
ServiceDescription Description() {
  ServiceDescription d;
  d.arguments = {"-port=6000"};
  d.executable = "/usr/local/bin/ombrix-quantile";
  return d;
}

// The markers are tried in a fixed order and the first one found decides: systemd's run folder
// wins over openrc-init. /proc/1/comm is compared after trimming whitespace, and with no marker
// the answer is SysV.
TEST(DetectInitSystem, FirstMatchingMarkerDecides) {
  struct Case {
    const char* name;
    void (*setup)(FakeSystemOps&);
    InitSystem expected;
  };
  const Case kCases[] = {
      {"nothing", [](FakeSystemOps&) {}, InitSystem::kSysV},
      {"run dir", [](FakeSystemOps& o) { o.folders.insert("/run/systemd/system"); },
       InitSystem::kSystemd},
      {"comm", [](FakeSystemOps& o) { o.files["/proc/1/comm"] = " systemd\r\n"; },
       InitSystem::kSystemd},
      {"comm other", [](FakeSystemOps& o) { o.files["/proc/1/comm"] = "systemd2\n"; },
       InitSystem::kSysV},
      {"udev bridge", [](FakeSystemOps& o) { o.files["/sbin/upstart-udev-bridge"] = ""; },
       InitSystem::kUpstart},
      {"initctl upstart",
       [](FakeSystemOps& o) {
         // /sbin/initctl counts for Upstart only when its --version output names upstart; "initctl
         // 2.0" falls through to SysV.
         o.files["/sbin/initctl"] = "";
         o.outputs["/sbin/initctl --version"] = "initctl (upstart 1.12.1)\n";
       },
       InitSystem::kUpstart},
      {"initctl other",
       [](FakeSystemOps& o) {
         o.files["/sbin/initctl"] = "";
         o.outputs["/sbin/initctl --version"] = "initctl 2.0\n";
       },
       InitSystem::kSysV},
      {"openrc-init", [](FakeSystemOps& o) { o.on_path.insert("openrc-init"); },
       InitSystem::kOpenRC},
      {"inittab",
       [](FakeSystemOps& o) {
         // In inittab, "openrc" must be followed by "sysinit" later on the same line. A newline or
         // carriage return ends the line, and sysinit appearing only before openrc does not count.
         o.files["/etc/inittab"] = "id:3:initdefault:\n::sysinit:/sbin/openrc sysinit\n";
       },
       InitSystem::kOpenRC},
      {"inittab, openrc on the next line",
       [](FakeSystemOps& o) { o.files["/etc/inittab"] = "::sysinit:/sbin/rc\nopenrc sysinit\n"; },
       InitSystem::kSysV},
      {"inittab, sysinit before openrc",
       [](FakeSystemOps& o) { o.files["/etc/inittab"] = "::sysinit:sysinit /sbin/openrc\n"; },
       InitSystem::kSysV},
      {"inittab, carriage return ends the line",
       [](FakeSystemOps& o) { o.files["/etc/inittab"] = "::sysinit:/sbin/openrc\rsysinit\n"; },
       InitSystem::kSysV},
      {"systemd before openrc",
       [](FakeSystemOps& o) {
         o.on_path.insert("openrc-init");
         o.folders.insert("/run/systemd/system");
       },
       InitSystem::kSystemd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystemOps ops;
    c.setup(ops);
    EXPECT_EQ(DetectInitSystem(ops), c.expected);
  }
}

// Only a readable version of 0.6.5 or lower gives false. Text that cannot be read, such as 0x6y5,
// a missing ')' or an oversized part, counts as true, and so does a failed command. A malformed
// match earlier in the text does not stop a later "0.6.5" from deciding.
TEST(UpstartKillsWithInt, AboveZeroSixFiveOrUnknown) {
  struct Case {
    const char* output;  // nullptr: the command fails
    bool expected;
  };
  const Case kCases[] = {
      {"initctl (upstart 1.12.1)", true},
      {"initctl (upstart 0.6.6)", true},
      {"initctl (upstart 0.6.5)", false},
      {"initctl (upstart 0.6.3)", false},
      {"initctl (upstart 0.5.9)", false},
      {"initctl (upstart 0x6y5)", true},
      {"no version here", true},
      {nullptr, true},
      {"initctl (upstart 0.6.5", true},
      {"initctl (upstart 0.6.99999999999)", true},
      {"x initctl (upstart 1.x initctl (upstart 0.6.5)", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.output ? c.output : "fails");
    FakeSystemOps ops;
    if (c.output) {
      ops.outputs["/sbin/initctl --version"] = c.output;
    } else {
      // The prefix "/sbin/initctl" also matches "/sbin/initctl --version", so the probe fails.
      ops.failures["/sbin/initctl"] = "exit status 1";
    }
    EXPECT_EQ(UpstartKillsWithInt(ops), c.expected);
  }
}

// On OpenRC and SysV, restart is stop, a 50 ms pause, then start; systemd and Upstart use their
// own restart. SysV install runs no command at all.
TEST(Verbs, RunTheirCommandsInOrder) {
  struct Case {
    InitSystem system;
    const char* verb;
    Log commands;
  };
  const Case kCases[] = {
      {InitSystem::kSystemd,
       "install",
       {"systemctl enable OmbrixQuantile.service", "systemctl daemon-reload"}},
      {InitSystem::kSystemd, "start", {"systemctl start OmbrixQuantile.service"}},
      {InitSystem::kSystemd, "stop", {"systemctl stop OmbrixQuantile.service"}},
      {InitSystem::kSystemd, "restart", {"systemctl restart OmbrixQuantile.service"}},
      {InitSystem::kUpstart, "start", {"initctl start OmbrixQuantile"}},
      {InitSystem::kUpstart, "stop", {"initctl stop OmbrixQuantile"}},
      {InitSystem::kUpstart, "restart", {"initctl restart OmbrixQuantile"}},
      {InitSystem::kOpenRC, "install", {"rc-update add OmbrixQuantile"}},
      {InitSystem::kOpenRC, "start", {"rc-service OmbrixQuantile start"}},
      {InitSystem::kOpenRC,
       "restart",
       {"rc-service OmbrixQuantile stop", "pause 50", "rc-service OmbrixQuantile start"}},
      {InitSystem::kSysV, "install", {}},
      {InitSystem::kSysV, "stop", {"service OmbrixQuantile stop"}},
      {InitSystem::kSysV,
       "restart",
       {"service OmbrixQuantile stop", "pause 50", "service OmbrixQuantile start"}},
  };
  const ServiceDescription d = Description();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(InitSystemName(c.system)) + " " + c.verb);
    FakeSystemOps ops;
    auto service = MakeInitSystemService(c.system, d, ops);
    ASSERT_TRUE(Control(*service, c.verb).ok());
    Log commands;
    for (const std::string& line : ops.log) {
      // rfind at position 0 tests whether the line starts with the prefix; this drops the Upstart
      // version probes, which are not among the verb's steps.
      if (line.rfind("/sbin/initctl --version", 0) != 0) commands.push_back(line);
    }
    EXPECT_EQ(commands, c.commands);
  }
}

// Each init system writes its definition at its own path and with its own CreateMode; install
// refuses to write over an existing one.
TEST(Verbs, InstallWritesTheDefinitionWithItsMode) {
  struct Case {
    InitSystem system;
    const char* path;
    CreateMode mode;
  };
  const Case kCases[] = {
      {InitSystem::kSystemd, "/etc/systemd/system/OmbrixQuantile.service", CreateMode::kWriteOnly},
      {InitSystem::kUpstart, "/etc/init/OmbrixQuantile.conf", CreateMode::kTruncate},
      {InitSystem::kOpenRC, "/etc/init.d/OmbrixQuantile", CreateMode::kExecutableFirst},
      {InitSystem::kSysV, "/etc/init.d/OmbrixQuantile", CreateMode::kExecutableAfter},
  };
  const ServiceDescription d = Description();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    FakeSystemOps ops;
    auto service = MakeInitSystemService(c.system, d, ops);
    ASSERT_TRUE(service->Install().ok());
    ASSERT_EQ(ops.files.count(c.path), 1u);
    EXPECT_EQ(ops.modes[c.path], c.mode);
    EXPECT_NE(ops.files[c.path].find("-port=6000"), std::string::npos);

    // A second install changes nothing and names the path.
    ops.files[c.path] = "kept";
    ops.log.clear();
    const Status again = service->Install();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, std::string("Init already exists: ") + c.path);
    EXPECT_EQ(ops.files[c.path], "kept");
    // The refusal runs no command as well as leaving the file alone.
    EXPECT_TRUE(ops.log.empty());

    // Uninstall, then install again.
    ASSERT_TRUE(service->Uninstall().ok());
    EXPECT_EQ(ops.files.count(c.path), 0u);
    EXPECT_TRUE(service->Install().ok());
  }
}

// Each block has its own fake host, so failures set in one block do not reach the others.
TEST(Verbs, TheFirstFailingStepEndsTheVerb) {
  const ServiceDescription d = Description();
  {
    FakeSystemOps ops;  // enable fails: the unit stays, no daemon-reload
    ops.failures["systemctl enable"] = "exit status 3";
    auto service = MakeInitSystemService(InitSystem::kSystemd, d, ops);
    const Status s = Control(*service, "install");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "exit status 3");
    EXPECT_EQ(ops.files.count("/etc/systemd/system/OmbrixQuantile.service"), 1u);
    // daemon-reload is never reached once enable fails, and the written unit is not removed.
    EXPECT_EQ(ops.log, Log{"systemctl enable OmbrixQuantile.service"});
  }
  for (InitSystem system : {InitSystem::kOpenRC, InitSystem::kSysV}) {
    FakeSystemOps ops;  // a failed stop: no pause, no start
    // Both keys are set so one setup serves either system; only the key for the system built in
    // this pass matches.
    ops.failures["rc-service OmbrixQuantile stop"] = "signal: killed";
    ops.failures["service OmbrixQuantile stop"] = "signal: killed";
    auto service = MakeInitSystemService(system, d, ops);
    const Status s = Control(*service, "restart");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "signal: killed");
    // The one entry is the failed stop, so neither the pause nor the start ran.
    EXPECT_EQ(ops.log.size(), 1u);
  }
  {
    FakeSystemOps ops;  // the unit cannot be written: nothing is run
    ops.unwritable.insert("/etc/systemd/system/OmbrixQuantile.service");
    auto service = MakeInitSystemService(InitSystem::kSystemd, d, ops);
    const Status s = service->Install();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message,
              "open /etc/systemd/system/OmbrixQuantile.service: permission denied");
    EXPECT_TRUE(ops.log.empty());
  }
}

// Verbs match exactly: case and a leading space both count. No command runs for a refused verb.
TEST(Verbs, UnknownVerbsAreRefused) {
  FakeSystemOps ops;
  const ServiceDescription d = Description();
  auto service = MakeInitSystemService(InitSystem::kSystemd, d, ops);
  for (const char* verb : {"Start", "status", "INSTALL", " start"}) {
    const Status s = Control(*service, verb);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, std::string("Unknown action ") + verb);
  }
  EXPECT_TRUE(ops.log.empty());
}

// K02 links go in run levels 0, 1 and 6, S50 links in 2, 3 and 4. rc5.d is absent, so no link is
// made there, and the existing rc2.d link keeps its target. Install still succeeds though those
// two links fail.
TEST(Verbs, SysVLinksAreMadeWhereTheyCanBe) {
  FakeSystemOps ops;
  for (const char* level : {"0", "1", "2", "3", "4", "6"}) {
    ops.folders.insert(std::string("/etc/rc") + level + ".d");  // no rc5.d
  }
  ops.links["/etc/rc2.d/S50OmbrixQuantile"] = "/old/target";
  const ServiceDescription d = Description();
  auto service = MakeInitSystemService(InitSystem::kSysV, d, ops);
  ASSERT_TRUE(service->Install().ok());
  const std::map<std::string, std::string> expected = {
      {"/etc/rc0.d/K02OmbrixQuantile", "/etc/init.d/OmbrixQuantile"},
      {"/etc/rc1.d/K02OmbrixQuantile", "/etc/init.d/OmbrixQuantile"},
      {"/etc/rc2.d/S50OmbrixQuantile", "/old/target"},
      {"/etc/rc3.d/S50OmbrixQuantile", "/etc/init.d/OmbrixQuantile"},
      {"/etc/rc4.d/S50OmbrixQuantile", "/etc/init.d/OmbrixQuantile"},
      {"/etc/rc6.d/K02OmbrixQuantile", "/etc/init.d/OmbrixQuantile"},
  };
  EXPECT_EQ(ops.links, expected);
}

// SpaceEscaped turns each space into \x20. DoubleQuoted puts a backslash before each quote.
// ShellWord leaves a plain path as it is, wraps one with spaces in single quotes, and writes a
// single quote as '\''.
TEST(ValueForms, EscapeQuoteAndShellWord) {
  EXPECT_EQ(SpaceEscaped("/opt/my dir/x y"), "/opt/my\\x20dir/x\\x20y");
  EXPECT_EQ(DoubleQuoted("-port=50051"), "\"-port=50051\"");
  EXPECT_EQ(DoubleQuoted("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(ShellWord("/usr/local/bin/ombrix-quantile"), "/usr/local/bin/ombrix-quantile");
  EXPECT_EQ(ShellWord("/opt/my dir/x"), "'/opt/my dir/x'");
  EXPECT_EQ(ShellWord("/opt/it's"), "'/opt/it'\\''s'");
}

}  // namespace
}  // namespace ombrix::service
