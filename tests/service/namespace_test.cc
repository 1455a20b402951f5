// The control verbs of the real executable on each init system, inside a
// private mount namespace (see namespace_lib.sh): definitions compared byte
// for byte with golden files, the commands run, and the messages.
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace ombrix::testing {
namespace {

const std::string kTests = OMBRIX_TESTS_DIR;
const std::string kUnit = "/etc/systemd/system/OmbrixQuantile.service";
const std::string kJob = "/etc/init/OmbrixQuantile.conf";
const std::string kScript = "/etc/init.d/OmbrixQuantile";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Golden(const std::string& name) {
  return ReadText(kTests + "/service/golden/" + name);
}

// A date-and-time prefixed line of the line logger.
std::string Logged(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"), "");
}

bool CanUseNamespaces() {
  return Run("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}).status == 0;
}

class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanUseNamespaces()) GTEST_SKIP() << "no mount namespaces here (needs root)";
    char dir[] = "/tmp/ombrix-out-XXXXXX";
    out_ = mkdtemp(dir);
  }
  void TearDown() override {
    if (!out_.empty()) ombrix::testing::Run("/bin/rm", {"-rf", out_});
  }

  // Runs `body` with bash in a fresh namespace after ns_setup; $OUT is a
  // host folder for files the test reads afterwards.
  RunResult Scenario(const std::string& body, const std::string& dir = "") {
    const std::string script = "source '" + kTests + "/service/namespace_lib.sh'\n"
                               "ns_setup '" + Executable() + "' " +
                               (dir.empty() ? "" : "'" + dir + "'") + "\n"
                               "OUT='" + out_ + "'\n" + body;
    return ombrix::testing::Run("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/bash",
                                    "-c", script});
  }

  std::string Out(const std::string& name) { return ReadText(out_ + "/" + name); }

  std::string out_;
};

TEST_F(NamespaceTest, InstallWritesEachInitSystemsDefinition) {
  struct Case {
    const char* name;
    const char* markers;
    std::string path;
    const char* golden;
    int mode;
    const char* calls;
  };
  const Case kCases[] = {
      {"systemd by /run/systemd/system", "mark_systemd_dir", kUnit, "systemd.service",
       0644,
       "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"},
      {"systemd by /proc/1/comm", "mark_systemd_comm; mark_upstart_bridge", kUnit,
       "systemd.service", 0644,
       "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"},
      {"upstart 1.12", "mark_upstart_initctl 'initctl (upstart 1.12.1)'", kJob,
       "upstart.conf", 0644, ""},
      {"upstart 0.6.5", "mark_upstart_initctl 'initctl (upstart 0.6.5)'", kJob,
       "upstart-0.6.5.conf", 0644, ""},
      {"upstart by bridge", "mark_upstart_bridge", kJob, "upstart.conf", 0644, ""},
      {"openrc by path", "mark_openrc_path", kScript, "openrc", 0755,
       "rc-update add OmbrixQuantile\n"},
      {"openrc by inittab", "mark_openrc_inittab", kScript, "openrc", 0755,
       "rc-update add OmbrixQuantile\n"},
      {"sysv", "true", kScript, "sysv", 0755, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Scenario(std::string(c.markers) + "\n" +
                                 "umask 022\n"
                                 "\"$OMBRIX\" -service install\n"
                                 "cp '" + c.path + "' \"$OUT/definition\"\n"
                                 "stat -c %a '" + c.path + "' >\"$OUT/mode\"\n"
                                 "calls >\"$OUT/calls\"\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Out("definition"), Golden(c.golden));
    EXPECT_EQ(std::stoi(Out("mode"), nullptr, 8), c.mode);
    EXPECT_EQ(Out("calls"), c.calls);
  }
}

TEST_F(NamespaceTest, SecondInstallFailsAndKeepsTheFile) {
  const RunResult r = Scenario(
      "mark_systemd_dir\n"
      "\"$OMBRIX\" -port 6000 -service install\n"
      "\"$OMBRIX\" -service install || echo \"status $?\"\n"
      "cp " + kUnit + " \"$OUT/unit\"\n"
      "\"$OMBRIX\" -service uninstall\n"
      "test ! -e " + kUnit + " && echo removed\n"
      "\"$OMBRIX\" -exec -method none -service install && echo again\n"
      "calls\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Logged(r.err),
            "Failed to install Quantile - Ombrix: Init already exists: " + kUnit + "\n");
  EXPECT_EQ(r.out,
            "status 1\nremoved\nagain\n"
            "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"
            "systemctl disable OmbrixQuantile.service\n"
            "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n");
  EXPECT_NE(Out("unit").find("ExecStart=/usr/local/bin/ombrix-quantile \"-port=6000\"\n"),
            std::string::npos);
}

TEST_F(NamespaceTest, VerbsRunTheInitSystemsCommands) {
  struct Case {
    const char* markers;
    const char* calls;
  };
  const Case kCases[] = {
      {"mark_systemd_dir",
       "systemctl start OmbrixQuantile.service\nsystemctl stop OmbrixQuantile.service\n"
       "systemctl restart OmbrixQuantile.service\n"},
      {"mark_upstart_bridge",
       "initctl start OmbrixQuantile\ninitctl stop OmbrixQuantile\n"
       "initctl restart OmbrixQuantile\n"},
      {"mark_openrc_path",
       "rc-service OmbrixQuantile start\nrc-service OmbrixQuantile stop\n"
       "rc-service OmbrixQuantile stop\nrc-service OmbrixQuantile start\n"},
      {"true",
       "service OmbrixQuantile start\nservice OmbrixQuantile stop\n"
       "service OmbrixQuantile stop\nservice OmbrixQuantile start\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markers);
    const RunResult r = Scenario(std::string(c.markers) + "\n" +
                                 "for v in start stop restart; do \"$OMBRIX\" -service $v; done\n"
                                 "calls\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.calls);
  }
}

TEST_F(NamespaceTest, FailedCommandsEndTheVerb) {
  struct Case {
    const char* setup;
    const char* verb;
    const char* message;
    const char* calls;
  };
  const Case kCases[] = {
      {"mark_openrc_path; FAKE_FAIL='rc-service OmbrixQuantile stop'", "restart",
       "Failed to restart Quantile - Ombrix: exit status 1",
       "rc-service OmbrixQuantile stop\n"},
      {"FAKE_FAIL='service OmbrixQuantile stop'", "restart",
       "Failed to restart Quantile - Ombrix: exit status 1", "service OmbrixQuantile stop\n"},
      {"mark_systemd_dir; FAKE_KILL='systemctl enable OmbrixQuantile.service'", "install",
       "Failed to install Quantile - Ombrix: signal: killed",
       "systemctl enable OmbrixQuantile.service\n"},
      {"mark_systemd_dir; rm \"$scratch/bin/systemctl\"; hide_system_path", "start",
       "Failed to start Quantile - Ombrix: \"systemctl\" failed: executable file not "
       "found in $PATH",
       ""},
      {"true", "Start", "Failed to Start Quantile - Ombrix: Unknown action Start", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.verb);
    const RunResult r = Scenario(std::string(c.setup) + "\n" +
                                 "\"$OMBRIX\" -service " + c.verb + " || echo \"status $?\"\n"
                                 "calls\n");
    EXPECT_EQ(Logged(r.err), std::string(c.message) + "\n");
    EXPECT_EQ(r.out, std::string("status 1\n") + c.calls);
  }
}

TEST_F(NamespaceTest, SysVLinksStayAfterUninstallAndAreReused) {
  const RunResult r = Scenario(
      "\"$OMBRIX\" -service install\n"
      "\"$OMBRIX\" -service uninstall\n"
      "test ! -e " + kScript + " && echo removed\n"
      "ls /etc/rc?.d | tr '\\n' ' '; echo\n"
      "\"$OMBRIX\" -service install && echo again\n"
      "for l in /etc/rc?.d/*; do echo \"$l -> $(readlink $l)\"; done\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "removed\n"
            "/etc/rc0.d: K02OmbrixQuantile  /etc/rc1.d: K02OmbrixQuantile  "
            "/etc/rc2.d: S50OmbrixQuantile  /etc/rc3.d: S50OmbrixQuantile  "
            "/etc/rc4.d: S50OmbrixQuantile  /etc/rc5.d: S50OmbrixQuantile  "
            "/etc/rc6.d: K02OmbrixQuantile \n"
            "again\n"
            "/etc/rc0.d/K02OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc1.d/K02OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc2.d/S50OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc3.d/S50OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc4.d/S50OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc5.d/S50OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n"
            "/etc/rc6.d/K02OmbrixQuantile -> /etc/init.d/OmbrixQuantile\n");
}

TEST_F(NamespaceTest, PathWithABlank) {
  struct Case {
    const char* markers;
    std::string path;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"mark_systemd_dir", kUnit,
       {"ConditionFileIsExecutable=/opt/ombrix\\x20dir/ombrix-quantile\n",
        "ExecStart=/opt/ombrix\\x20dir/ombrix-quantile \"-port=50051\"\n"}},
      {"mark_upstart_bridge", kJob,
       {"    test -x '/opt/ombrix dir/ombrix-quantile' || { stop; exit 0; }\n",
        "    exec '/opt/ombrix dir/ombrix-quantile' \"-port=50051\"\n"}},
      {"mark_openrc_path", kScript, {"command='/opt/ombrix dir/ombrix-quantile'\n"}},
      {"true", kScript, {"cmd=\"'/opt/ombrix dir/ombrix-quantile' \"-port=50051\"\"\n",
                         "# processname: /opt/ombrix dir/ombrix-quantile\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markers);
    const RunResult r = Scenario(std::string(c.markers) + "\n" +
                                     "\"$OMBRIX\" -service install\n"
                                     "cp '" + c.path + "' \"$OUT/definition\"\n",
                                 "/opt/ombrix dir");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = Out("definition");
    for (const std::string& line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
  }
  // The shell reads the OpenRC script's command back as the real path.
  const RunResult r = Scenario(
      "mark_openrc_path\n\"$OMBRIX\" -service install\n"
      "sh -c 'readlink() { command readlink \"$@\"; }; . " + kScript +
          "; printf \"%s|%s\" \"$command\" \"$name\"'\n",
      "/opt/ombrix dir");
  EXPECT_EQ(r.out, "/opt/ombrix dir/ombrix-quantile|ombrix-quantile");
}

TEST_F(NamespaceTest, ScriptsAndUnitPassTheirCheckers) {
  const RunResult r = Scenario(
      "\"$OMBRIX\" -service install\n"
      "sh -n " + kScript + " && echo sysv ok\n"
      "rm " + kScript + "; mark_openrc_path; \"$OMBRIX\" -service install\n"
      "sh -n " + kScript + " && echo openrc ok\n"
      "mark_systemd_dir; \"$OMBRIX\" -service install\n"
      "if command -v systemd-analyze >/dev/null; then\n"
      "  systemd-analyze verify " + kUnit + " && echo systemd ok\n"
      "else echo 'systemd ok (systemd-analyze absent, not checked)'; fi\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("sysv ok\nopenrc ok\nsystemd ok", 0), 0u) << r.out;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(NamespaceTest, SysVScriptRunsTheRealServer) {
  const std::string port = std::to_string(FreePort());
  const RunResult r = Scenario(
      "start_syslog\n"
      "\"$OMBRIX\" -port " + port + " -service install\n"
      "s=" + kScript + "\n"
      "$s status || echo \"status $?\"\n"
      "$s start\n"
      "$s start\n"
      "for i in $(seq 100); do grep -q 'server listening' /var/log/OmbrixQuantile.err && break; sleep 0.05; done\n"
      "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" + port + "\n"
      "$s status\n"
      "$s restart\n"
      "for i in $(seq 100); do [ $(grep -c 'server listening' /var/log/OmbrixQuantile.err) = 2 ] && break; sleep 0.05; done\n"
      "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" + port + "\n"
      "$s stop\n"
      "$s stop\n"
      "$s status || echo \"status $?\"\n"
      "$s bogus || echo \"status $?\"\n"
      "test ! -e /var/run/OmbrixQuantile.pid && echo 'pid file removed'\n"
      "sed 's/^[0-9/]* [0-9:]* //' /var/log/OmbrixQuantile.err\n"
      "stop_syslog\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "Stopping NAME.." gains a dot for each second the process is still
  // there; how soon the exited server is reaped depends on the host.
  const std::string out =
      std::regex_replace(r.out, std::regex(R"(Stopping OmbrixQuantile\.\.\.*\n)"),
                         "Stopping OmbrixQuantile..\n");
  EXPECT_EQ(out,
            "Stopped\nstatus 1\n"
            "Starting OmbrixQuantile\n"
            "Already started\n"
            "0.38572756813238956\n"
            "Running\n"
            "Stopping OmbrixQuantile..\nStopped\nStarting OmbrixQuantile\n"
            "0.38572756813238956\n"
            "Stopping OmbrixQuantile..\nStopped\n"
            "Not running\n"
            "Stopped\nstatus 1\n"
            "Usage: /etc/init.d/OmbrixQuantile {start|stop|restart|status}\nstatus 1\n"
            "pid file removed\n"
            "server listening at [::]:" + port + "\n"
            "Received: 2, 3, 0.5\n"
            "server listening at [::]:" + port + "\n"
            "Received: 2, 3, 0.5\n");
}

TEST_F(NamespaceTest, SysVScriptStartsAPathWithABlank) {
  const std::string port = std::to_string(FreePort());
  const RunResult r = Scenario(
      "start_syslog\n"
      "\"$OMBRIX\" -port " + port + " -service install\n" + kScript + " start\n"
      "for i in $(seq 100); do grep -q 'server listening' /var/log/OmbrixQuantile.err && break; sleep 0.05; done\n"
      "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" + port + "\n" + kScript + " stop >/dev/null\n"
      "stop_syslog\n",
      "/opt/ombrix dir");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Starting OmbrixQuantile\n0.38572756813238956\n");
}

// Started by a parent named systemd, the service logs to syslog and cannot
// run without it; inside a container it counts as interactive.
TEST_F(NamespaceTest, ServiceLoggerFormFollowsTheParent) {
  const RunResult r = Scenario(
      "printf '0::/\\n' >\"$scratch/cgroup\"; mount --bind \"$scratch/cgroup\" /proc/1/cgroup\n"
      "cp /bin/bash \"$scratch/systemd\"\n"
      "launch() {\n"
      "  \"$scratch/systemd\" -c '\"$0\" -port 0 2>\"$1\" & echo $! >\"$1.pid\"; wait $!; echo \"status $?\"' \"$OMBRIX\" \"$1\" &\n"
      "  for i in $(seq 100); do grep -q 'server listening\\|Unix syslog' \"$1\" 2>/dev/null && break; sleep 0.05; done\n"
      "  kill -TERM $(cat \"$1.pid\") 2>/dev/null || true; wait\n"
      "  sed 's/^[0-9/]* [0-9:]* //' \"$1\"\n"
      "}\n"
      "launch \"$scratch/no-syslog\"\n"
      "start_syslog\n"
      "launch \"$scratch/syslog\" | sed 's/:[0-9]*$/:PORT/'\n"
      "stop_syslog\n"
      "printf '0::/docker/abc\\n' >\"$scratch/cgroup\"\n"
      "launch \"$scratch/docker\" | sed 's/:[0-9]*$/:PORT/'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "status 1\nUnix syslog delivery error\n"
            "status 0\nserver listening at [::]:PORT\n"
            "status 0\nserver listening at [::]:PORT\n");
}

}  // namespace
}  // namespace ombrix::testing
