// The control verbs of the real executable on each init system, inside a
// private mount namespace (see namespace_lib.sh): definitions compared byte
// for byte with golden files, the commands run, and the messages.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/text_shape.h"

namespace ombrix::testing {
namespace {

// Directory given by the build as OMBRIX_TESTS_DIR; namespace_lib.sh and the golden definitions
// lie under its service folder.
const std::string kTests = OMBRIX_TESTS_DIR;
// Where install writes the systemd unit; scenarios copy it out of the namespace to compare it.
const std::string kUnit = "/etc/systemd/system/OmbrixQuantile.service";
// Where install writes the Upstart job.
const std::string kJob = "/etc/init/OmbrixQuantile.conf";
// Shared by the OpenRC and the SysV cases: both init systems get their script at this path, and
// the SysV rc?.d links point to it.
const std::string kScript = "/etc/init.d/OmbrixQuantile";

// Reads the whole file as it is, final newline included, so comparisons with golden files are byte
// for byte.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Expected definition for one init system, kept under service/golden of the tests directory.
std::string Golden(const std::string& name) { return ReadText(kTests + "/service/golden/" + name); }

// A date-and-time prefixed line of the line logger, without its prefix.
std::string Logged(const std::string& text) { return WithoutLogPrefix(text); }

// `text` without the warnings a sanitized build prints where /proc is
// missing (it cannot find its own executable or stack there, and the leak
// check at the end of the process cannot list its threads).
std::string WithoutSanitizerWarnings(const std::string& text) {
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Sanitizer lines begin with the process id between == marks, so they are matched by shape;
    // the two notes without such a prefix are matched by exact text.
    if (HasShape(line, "==*==WARNING: *") || line == "False positive error reports may follow" ||
        line == "For details see https://github.com/google/sanitizers/issues/189" ||
        HasShape(line, "==*==Can't open /proc/*/task for reading.") ||
        HasShape(line, "==*==LeakSanitizer has encountered a fatal error.") ||
        HasShape(line, "==*==HINT: *")) {
      continue;
    }
    // getline drops each newline, and eof is set only when the last line had none, so a newline is
    // put back after every line except such a final one and the text keeps its ending: "a\nb"
    // stays "a\nb", "a\n" stays "a\n".
    kept += line + (in.eof() ? "" : "\n");
  }
  return kept;
}

// `text` as one single-quoted shell word.
std::string ShellQuoted(const std::string& text) {
  // Inside single quotes the shell keeps every character literal except a quote, which becomes
  // '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A throwaway unshare with private propagation that only runs true; its status is 0 only where
// this process may create a mount namespace, which SetUp uses to skip.
bool CanUseNamespaces() {
  return Run("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}).status == 0;
}

class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping before mkdtemp leaves out_ empty, which TearDown checks so it removes nothing.
    if (!CanUseNamespaces()) GTEST_SKIP() << "no mount namespaces here (needs root)";
    char dir[] = "/tmp/ombrix-out-XXXXXX";
    // mkdtemp fills in the XXXXXX of dir in place; out_ keeps its own copy of the name.
    out_ = mkdtemp(dir);
  }
  void TearDown() override {
    // Removes the host folder and every file the scenarios copied into it.
    if (!out_.empty()) ombrix::testing::Run("/bin/rm", {"-rf", out_});
  }

  // Runs `body` with bash in a fresh namespace after ns_setup; $OUT is a
  // host folder for files the test reads afterwards.
  RunResult Scenario(const std::string& body, const std::string& dir = "") {
    // The executable path and out_ go in plain single quotes, while dir may hold quotes, blanks
    // and $, so it goes through ShellQuoted. An empty dir leaves ns_setup with the executable
    // alone. Example: dir "/opt/it's $x" reaches ns_setup as '/opt/it'\''s $x'.
    const std::string script = "source '" + kTests +
                               "/service/namespace_lib.sh'\n"
                               "ns_setup '" +
                               Executable() + "' " + (dir.empty() ? "" : ShellQuoted(dir)) +
                               "\n"
                               "OUT='" +
                               out_ + "'\n" + body;
    // unshare -m with private propagation keeps the scenario's mounts out of the host's view; its
    // status, stdout and stderr come back in the RunResult.
    return ombrix::testing::Run("/usr/bin/unshare",
                                {"-m", "--propagation", "private", "/bin/bash", "-c", script});
  }

  // Reads back a file the last scenario put in $OUT, after its namespace is gone.
  std::string Out(const std::string& name) { return ReadText(out_ + "/" + name); }

  // Host folder made in SetUp and given to each scenario as $OUT; empty when the test was skipped.
  std::string out_;
};

TEST_F(NamespaceTest, InstallWritesEachInitSystemsDefinition) {
  // markers are namespace_lib.sh calls that make the namespace look like one init system ("true"
  // for none), path is where that system's definition lands, and calls is what the fake init tools
  // recorded, in order, as the calls function prints it.
  struct Case {
    const char* name;
    const char* markers;
    std::string path;
    const char* golden;
    int mode;  // less the umask for the unit and the job, as created
    const char* calls;
  };
  // The second systemd case also marks the Upstart bridge and still expects the unit; Upstart
  // 0.6.5 has its own golden file; OpenRC is found by path or by inittab; with no marker at all
  // the SysV script is written. Upstart and SysV installs run no command.
  const Case kCases[] = {
      {"systemd by /run/systemd/system", "mark_systemd_dir", kUnit, "systemd.service", 0644,
       "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"},
      {"systemd by /proc/1/comm", "mark_systemd_comm; mark_upstart_bridge", kUnit,
       "systemd.service", 0644,
       "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"},
      {"upstart 1.12", "mark_upstart_initctl 'initctl (upstart 1.12.1)'", kJob, "upstart.conf",
       0666, ""},
      {"upstart 0.6.5", "mark_upstart_initctl 'initctl (upstart 0.6.5)'", kJob,
       "upstart-0.6.5.conf", 0666, ""},
      {"upstart by bridge", "mark_upstart_bridge", kJob, "upstart.conf", 0666, ""},
      {"openrc by path", "mark_openrc_path", kScript, "openrc", 0755,
       "rc-update add OmbrixQuantile\n"},
      {"openrc by inittab", "mark_openrc_inittab", kScript, "openrc", 0755,
       "rc-update add OmbrixQuantile\n"},
      {"sysv", "true", kScript, "sysv", 0755, ""},
  };
  // Under both usual umasks: the unit's 0644 and the job's 0666 lose the
  // umask's bits, the scripts are 0755 whatever the umask.
  for (const char* octal : {"022", "002"}) {
    // Base 8: "022" gives 18 and "002" gives 2, the umask's bits as a number.
    const int umask = std::stoi(octal, nullptr, 8);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", umask " + octal);
      // Each run sets the markers and the umask, installs, then copies the definition, its octal
      // mode and the recorded calls out to $OUT.
      const RunResult r = Scenario(std::string(c.markers) + "\n" + "umask " + octal +
                                   "\n"
                                   "\"$OMBRIX\" -service install\n"
                                   "cp '" +
                                   c.path +
                                   "' \"$OUT/definition\"\n"
                                   "stat -c %a '" +
                                   c.path +
                                   "' >\"$OUT/mode\"\n"
                                   "calls >\"$OUT/calls\"\n");
      ASSERT_EQ(r.status, 0) << r.err;
      // A successful install prints nothing on either stream.
      EXPECT_EQ(r.out + r.err, "");
      EXPECT_EQ(Out("definition"), Golden(c.golden));
      // stat prints the mode in octal with a newline, where stoi stops. With umask 002 the job's
      // 0666 & ~002 is 0664 and the unit's 0644 stays 0644; scripts are expected at 0755 under
      // both umasks.
      EXPECT_EQ(std::stoi(Out("mode"), nullptr, 8), c.mode == 0755 ? c.mode : c.mode & ~umask);
      EXPECT_EQ(Out("calls"), c.calls);
    }
  }
}

TEST_F(NamespaceTest, SecondInstallFailsAndKeepsTheFile) {
  // Installs with -port 6000, tries again with other flags, copies the unit, uninstalls, then
  // installs once more with yet other flags; calls comes last, so it lists the commands of the
  // whole sequence.
  const RunResult r = Scenario(
      "mark_systemd_dir\n"
      "\"$OMBRIX\" -port 6000 -service install\n"
      "\"$OMBRIX\" -service install || echo \"status $?\"\n"
      "cp " +
      kUnit +
      " \"$OUT/unit\"\n"
      "\"$OMBRIX\" -service uninstall\n"
      "test ! -e " +
      kUnit +
      " && echo removed\n"
      "\"$OMBRIX\" -exec -method none -service install && echo again\n"
      "calls\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the second install fails; Logged drops its date-and-time prefix before the comparison.
  EXPECT_EQ(Logged(r.err),
            "Failed to install Quantile - Ombrix: Init already exists: " + kUnit + "\n");
  // The failed install ran no command: no enable or daemon-reload sits between the first pair and
  // uninstall's disable. After uninstall the path is free and the third install succeeds.
  EXPECT_EQ(r.out,
            "status 1\nremoved\nagain\n"
            "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n"
            "systemctl disable OmbrixQuantile.service\n"
            "systemctl enable OmbrixQuantile.service\nsystemctl daemon-reload\n");
  // The unit copied after the failure still carries the first install's -port 6000, so the refused
  // install left the file as it was.
  EXPECT_NE(Out("unit").find("ExecStart=/usr/local/bin/ombrix-quantile \"-port=6000\"\n"),
            std::string::npos);
}

// The executable finds each init system and runs its commands as real
// processes (every verb's full sequence is checked on the fake host).
TEST_F(NamespaceTest, VerbsRunTheInitSystemsCommands) {
  struct Case {
    const char* markers;
    const char* calls;
  };
  // restart is one command for systemd and Upstart, and a stop followed by a start for OpenRC and
  // SysV, through rc-service and service.
  const Case kCases[] = {
      {"mark_systemd_dir", "systemctl restart OmbrixQuantile.service\n"},
      {"mark_upstart_bridge", "initctl restart OmbrixQuantile\n"},
      {"mark_openrc_path", "rc-service OmbrixQuantile stop\nrc-service OmbrixQuantile start\n"},
      {"true", "service OmbrixQuantile stop\nservice OmbrixQuantile start\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markers);
    const RunResult r =
        Scenario(std::string(c.markers) + "\n\"$OMBRIX\" -service restart\ncalls\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared raw, without Logged: a verb that succeeds writes nothing to stderr.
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
  // FAKE_FAIL makes the named fake command exit 1, FAKE_KILL and FAKE_TERM make it end by that
  // signal, and each message names how it ended. With systemctl removed and the system path hidden
  // there is no systemctl to find, so nothing is recorded. "Start" is not a verb, since case
  // matters, and nothing runs.
  const Case kCases[] = {
      {"mark_openrc_path; FAKE_FAIL='rc-service OmbrixQuantile stop'", "restart",
       "Failed to restart Quantile - Ombrix: exit status 1", "rc-service OmbrixQuantile stop\n"},
      {"FAKE_FAIL='service OmbrixQuantile stop'", "restart",
       "Failed to restart Quantile - Ombrix: exit status 1", "service OmbrixQuantile stop\n"},
      {"mark_systemd_dir; FAKE_KILL='systemctl enable OmbrixQuantile.service'", "install",
       "Failed to install Quantile - Ombrix: signal: killed",
       "systemctl enable OmbrixQuantile.service\n"},
      {"mark_systemd_dir; FAKE_TERM='systemctl stop OmbrixQuantile.service'", "stop",
       "Failed to stop Quantile - Ombrix: signal: terminated",
       "systemctl stop OmbrixQuantile.service\n"},
      {"mark_systemd_dir; rm \"$scratch/bin/systemctl\"; hide_system_path", "start",
       "Failed to start Quantile - Ombrix: \"systemctl\" failed: executable file not "
       "found in $PATH",
       ""},
      {"true", "Start", "Failed to Start Quantile - Ombrix: Unknown action Start", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.verb);
    // || echo turns the verb's exit status into output, so it is checked while the script goes on
    // to print the calls.
    const RunResult r = Scenario(std::string(c.setup) + "\n" + "\"$OMBRIX\" -service " + c.verb +
                                 " || echo \"status $?\"\n"
                                 "calls\n");
    EXPECT_EQ(Logged(r.err), std::string(c.message) + "\n");
    // Each failure exits 1, and the calls stop at the command that failed: a restart whose stop
    // fails never starts, an install whose enable dies never reloads.
    EXPECT_EQ(r.out, std::string("status 1\n") + c.calls);
  }
}

// A verb's command starts with no signal blocked or ignored, whatever the
// program inherited (SIGINT and SIGTERM ignored, or blocked), so that
// Ctrl-C reaches a command that hangs. (Signals 32 and 33 belong to the C
// library, which keeps them as they are.)
TEST_F(NamespaceTest, CommandsStartWithDefaultSignals) {
  struct Case {
    const char* name;
    const char* start;  // starts the verb in the background
  };
  // Ignored dispositions and a blocked mask both survive exec, so each case hands the executable a
  // state it must undo: trap '' in a subshell that then execs it, or pthread_sigmask in Python
  // before execv.
  const Case kCases[] = {
      {"ignored", "(trap '' INT TERM HUP; exec \"$OMBRIX\" -service start) &\n"},
      {"blocked",
       "/usr/bin/python3 -c 'import os, signal, sys\n"
       "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})\n"
       "os.execv(sys.argv[1], sys.argv[1:])' \"$OMBRIX\" -service start &\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // FAKE_HANG keeps the fake start running. The script waits up to 10 s (200 × 0.05) for
    // hung.pid, prints the hung command's SigBlk and SigIgn from $scratch/signals with &
    // 0x7fffffff clearing the bits of signals 32 and up, sends it SIGINT and gives the verb up to
    // 5 s to end. A command still alive then is killed and prints 'still hanging', which fails the
    // comparison.
    const RunResult r =
        Scenario(std::string("FAKE_HANG='service OmbrixQuantile start'\n") + c.start +
                 "verb=$!\n"
                 "for i in $(seq 200); do [ -s \"$scratch/hung.pid\" ] && break; sleep 0.05; done\n"
                 "while read -r name set; do\n"
                 "  printf '%s %x\\n' \"$name\" $((0x$set & 0x7fffffff))\n"
                 "done <\"$scratch/signals\"\n"
                 "kill -INT $(cat \"$scratch/hung.pid\")\n"
                 "for i in $(seq 100); do kill -0 $verb 2>/dev/null || break; sleep 0.05; done\n"
                 "kill -KILL $(cat \"$scratch/hung.pid\") 2>/dev/null && echo 'still hanging'\n"
                 "wait $verb || echo \"status $?\"\n");
    // Both sets are zero for the hung command, and the verb exits 1 because its command was
    // interrupted.
    EXPECT_EQ(r.out, "SigBlk: 0\nSigIgn: 0\nstatus 1\n");
    EXPECT_EQ(Logged(r.err), "Failed to start Quantile - Ombrix: signal: interrupt\n");
  }
}

TEST_F(NamespaceTest, SysVLinksStayAfterUninstallAndAreReused) {
  // With no marker, uninstall removes only the SysV script; the rc?.d links stay and the second
  // install reuses them. ls of several folders prints a header for each with blank lines between,
  // which tr turns into the double blanks of the expected line.
  const RunResult r = Scenario(
      "\"$OMBRIX\" -service install\n"
      "\"$OMBRIX\" -service uninstall\n"
      "test ! -e " +
      kScript +
      " && echo removed\n"
      "ls /etc/rc?.d | tr '\\n' ' '; echo\n"
      "\"$OMBRIX\" -service install && echo again\n"
      "for l in /etc/rc?.d/*; do echo \"$l -> $(readlink $l)\"; done\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // K02 links in runlevels 0, 1 and 6 and S50 links in 2 to 5, each still pointing at the script
  // path after the reinstall.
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

// Blanks and characters special to the shell or to systemd: each definition
// names the executable in the form its init system reads back (the real
// init systems start it from such paths, see real_init/).
TEST_F(NamespaceTest, PathsWithSpecialCharacters) {
  struct Case {
    const char* markers;
    std::string dir;
    std::string path;
    std::vector<std::string> lines;
  };
  // Each case lists lines that must appear in the definition. For systemd a % doubles to %% in
  // both lines, while the blank becomes \x20 only in ExecStart; Upstart wraps the path in single
  // quotes; OpenRC puts backslashes before blanks, $ and quotes inside a single-quoted value; SysV
  // quotes it inside cmd.
  const Case kCases[] = {
      {"mark_systemd_dir",
       "/opt/ombrix dir",
       kUnit,
       {"ConditionFileIsExecutable=/opt/ombrix dir/ombrix-quantile\n",
        "ExecStart=/opt/ombrix\\x20dir/ombrix-quantile \"-port=50051\"\n"}},
      {"mark_systemd_dir",
       "/opt/a$b 100%",
       kUnit,
       {"ConditionFileIsExecutable=/opt/a$b 100%%/ombrix-quantile\n",
        "ExecStart=/opt/a$b\\x20100%%/ombrix-quantile \"-port=50051\"\n"}},
      {"mark_upstart_bridge",
       "/opt/ombrix dir",
       kJob,
       {"    test -x '/opt/ombrix dir/ombrix-quantile' || { stop; exit 0; }\n",
        "    exec '/opt/ombrix dir/ombrix-quantile' \"-port=50051\"\n"}},
      {"mark_openrc_path",
       "/opt/ombrix dir",
       kScript,
       {"command='/opt/ombrix\\ dir/ombrix-quantile'\n",
        "eval \"name=\\$(basename \\\"\\$(readlink -f $command)\\\")\"\n",
        "supervise_daemon_args=\"--stdout \\\"/var/log/\\${name}.log\\\" "
        "--stderr \\\"/var/log/\\${name}.err\\\"\"\n"}},
      {"mark_openrc_path",
       "/opt/it's $x",
       kScript,
       {"command='/opt/it\\'\\''s\\ \\$x/ombrix-quantile'\n"}},
      {"true",
       "/opt/ombrix dir",
       kScript,
       {"cmd=\"'/opt/ombrix dir/ombrix-quantile' \"-port=50051\"\"\n",
        "# processname: /opt/ombrix dir/ombrix-quantile\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.markers) + " " + c.dir);
    // c.dir is where ns_setup puts the executable, so every definition names c.dir followed by
    // /ombrix-quantile.
    const RunResult r = Scenario(std::string(c.markers) + "\n" +
                                     "\"$OMBRIX\" -service install\n"
                                     "cp '" +
                                     c.path + "' \"$OUT/definition\"\n",
                                 c.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = Out("definition");
    for (const std::string& line : c.lines) {
      // Each expected line is searched for on its own, and the whole definition is printed when
      // one is missing.
      EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
  }
  // OpenRC's two readings of the command, as supervise-daemon's start makes
  // them: the script sourced, then an eval of the unquoted value.
  const std::string dir = "/opt/it's \"q\" \\b`x`;&|<>(){}#~!$HOME  two";
  // Sources the script, then evals $command unquoted: the path must come back as one word ($# is
  // 1) equal to dir plus the executable's name, and name must be that basename.
  // supervise_daemon_args must split into the four log arguments. Every field ends with | so
  // blanks stay visible.
  const RunResult r = Scenario(
      "mark_openrc_path\n\"$OMBRIX\" -service install\n"
      "sh -c '. " +
          kScript +
          "; eval set -- $command; printf \"%s|%s|%s|\" $# \"$1\" \"$name\";"
          " eval set -- $supervise_daemon_args; printf \"%s|\" \"$@\"'\n",
      dir);
  EXPECT_EQ(r.out, "1|" + dir +
                       "/ombrix-quantile|ombrix-quantile|--stdout|"
                       "/var/log/ombrix-quantile.log|--stderr|/var/log/ombrix-quantile.err|");
}

// A path no definition can hold, or no path at all: install says why,
// exits 1, and writes and runs nothing.
TEST_F(NamespaceTest, InstallRefusesPathsItCannotWrite) {
  const std::string prefix = "Failed to install Quantile - Ombrix: ";
  struct Case {
    const char* setup;
    std::string dir;
    std::string message;
  };
  // A quote or a byte that is not UTF-8 (shown as \xff in the message) refuses systemd; *, ? or [
  // refuses OpenRC; a newline or a tab refuses any init system, shown for SysV and Upstart; a
  // tmpfs mounted over /proc hides /proc/self/exe, so there is no path to write.
  const Case kCases[] = {
      {"mark_systemd_dir", "/opt/it's",
       "a systemd unit cannot name the executable's path \"/opt/it's/ombrix-quantile\" "
       "(a quote, a backslash, a blank at the end or bytes that are not UTF-8)"},
      {"mark_systemd_dir", "/opt/\xff",
       "a systemd unit cannot name the executable's path \"/opt/\\xff/ombrix-quantile\" "
       "(a quote, a backslash, a blank at the end or bytes that are not UTF-8)"},
      {"mark_openrc_path", "/opt/a*b",
       "an OpenRC script cannot name the executable's path \"/opt/a*b/ombrix-quantile\" "
       "(it holds *, ? or [, which OpenRC would expand)"},
      {"true", "/opt/a\nb",
       "the executable's path \"/opt/a\\nb/ombrix-quantile\" holds a control character"},
      {"mark_upstart_bridge", "/opt/a\tb",
       "the executable's path \"/opt/a\\tb/ombrix-quantile\" holds a control character"},
      {"mount -t tmpfs tmpfs /proc", "",
       "cannot read the executable's own path from /proc/self/exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setup);
    // ls -A prints a header for each of the three folders and any file in them; grep . drops the
    // blank separator lines and || true keeps the script going when grep finds nothing.
    const RunResult r =
        Scenario(std::string(c.setup) + "\n" +
                     "\"$OMBRIX\" -service install || echo \"status $?\"\n"
                     "ls -A /etc/systemd/system /etc/init /etc/init.d | grep . || true\n"
                     "calls\n",
                 c.dir);
    // With /proc hidden a sanitized build prints its own warnings on stderr, which are dropped
    // before the message is compared.
    EXPECT_EQ(Logged(WithoutSanitizerWarnings(r.err)), prefix + c.message + "\n");
    // Only the three headers, in ls's sorted order, and no calls: nothing was written or run.
    EXPECT_EQ(r.out, "status 1\n/etc/init:\n/etc/init.d:\n/etc/systemd/system:\n");
  }
}

TEST_F(NamespaceTest, ScriptsAndUnitPassTheirCheckers) {
  // With no marker install writes the SysV script; it is removed so OpenRC's install can use the
  // same path, while the unit has a path of its own. sh -n only parses each script.
  const RunResult r = Scenario(
      "\"$OMBRIX\" -service install\n"
      "sh -n " +
      kScript +
      " && echo sysv ok\n"
      "rm " +
      kScript +
      "; mark_openrc_path; \"$OMBRIX\" -service install\n"
      "sh -n " +
      kScript +
      " && echo openrc ok\n"
      "mark_systemd_dir; \"$OMBRIX\" -service install\n"
      "if command -v systemd-analyze >/dev/null; then\n"
      "  systemd-analyze verify " +
      kUnit +
      " && echo systemd ok\n"
      "else echo 'systemd ok (systemd-analyze absent, not checked)'; fi\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind at 0 is a prefix test, so the systemd line may carry its note when systemd-analyze is
  // absent.
  EXPECT_EQ(r.out.rfind("sysv ok\nopenrc ok\nsystemd ok", 0), 0u) << r.out;
}

// Binding port 0 on loopback lets the kernel choose a free port; getsockname reads it back and the
// socket is closed so the server can take that port.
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
  // Status before any start prints Stopped and exits 1; a second start reports Already started and
  // a second stop Not running; an unknown verb prints the usage line and exits 1. Each probe waits
  // for a new 'server listening' line in the log, a second one after restart.
  const RunResult r = Scenario(
      "start_syslog\n"
      "\"$OMBRIX\" -port " +
      port +
      " -service install\n"
      "s=" +
      kScript +
      "\n"
      "$s status || echo \"status $?\"\n"
      "$s start\n"
      "$s start\n"
      "for i in $(seq 100); do grep -q 'server listening' /var/log/OmbrixQuantile.err && break; "
      "sleep 0.05; done\n"
      "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" +
      port +
      "\n"
      "$s status\n"
      "$s restart\n"
      "for i in $(seq 100); do [ $(grep -c 'server listening' /var/log/OmbrixQuantile.err) = 2 ] "
      "&& break; sleep 0.05; done\n"
      "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" +
      port +
      "\n"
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
  std::string out = r.out;
  // Dots beyond the two of the prefix are erased: "Stopping OmbrixQuantile....\n" becomes
  // "Stopping OmbrixQuantile..\n"; with no extra dot find_first_not_of lands on dots itself and
  // nothing is erased.
  const std::string stopping = "Stopping OmbrixQuantile..";
  for (size_t at = out.find(stopping); at != std::string::npos;
       at = out.find(stopping, at + stopping.size())) {
    const size_t dots = at + stopping.size();
    out.erase(dots, out.find_first_not_of('.', dots) - dots);
  }
  // The log lines come last, printed by sed without date and time; "Received: 2, 3, 0.5" matches
  // the request rpc_probe sends.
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
            "server listening at [::]:" +
                port +
                "\n"
                "Received: 2, 3, 0.5\n"
                "server listening at [::]:" +
                port +
                "\n"
                "Received: 2, 3, 0.5\n");
}

// Upstart has no Debian package to run it for real: the job's two shell
// blocks run with sh -e, as Upstart runs them, from a path that needs
// quoting. The main block starts the server with the variables of
// /etc/sysconfig/OmbrixQuantile exported; the pre-start block stops the job
// when the executable is gone.
TEST_F(NamespaceTest, UpstartJobBlocksRun) {
  const std::string port = std::to_string(FreePort());
  // A fake stop is written so the pre-start block's stop is recorded. Each block is cut from the
  // job between its opening line and end script, less those two lines. The main block execs the
  // server in place of the shell, so /proc/$server/environ is the server's own and must hold the
  // exported variable. After chmod -x the pre-start block calls stop and exits 0.
  const RunResult r = Scenario(
      "mark_upstart_bridge\n"
      "write_fake \"$scratch/bin/stop\"\n"
      "\"$OMBRIX\" -port " +
          port +
          " -service install\n"
          "job=" +
          kJob +
          "\n"
          "sed -n '/^pre-start script$/,/^end script$/p' $job | sed '1d;$d' >\"$scratch/pre\"\n"
          "sed -n '/^script$/,/^end script$/p' $job | sed '1d;$d' >\"$scratch/main\"\n"
          "sh -e \"$scratch/pre\" && echo 'pre-start passed'\n"
          "mkdir -p /etc/sysconfig; echo 'OMBRIX_MARK=set' >/etc/sysconfig/OmbrixQuantile\n"
          "sh -e \"$scratch/main\" 2>\"$scratch/err\" &\n"
          "server=$!\n"
          "for i in $(seq 100); do grep -q 'server listening' \"$scratch/err\" && break; sleep "
          "0.05; done\n"
          "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" +
          port +
          "\n"
          "tr '\\0' '\\n' </proc/$server/environ | grep '^OMBRIX_MARK='\n"
          "kill $server; wait $server\n"
          "chmod -x \"$OMBRIX\"\n"
          "sh -e \"$scratch/pre\" && echo 'pre-start ended'\n"
          "calls\n",
      "/opt/it's $x");
  EXPECT_EQ(r.status, 0) << r.err;
  // "stop " is the fake stop's record, with no arguments after the name.
  EXPECT_EQ(r.out,
            "pre-start passed\n0.38572756813238956\nOMBRIX_MARK=set\n"
            "pre-start ended\nstop \n");
}

TEST_F(NamespaceTest, SysVScriptStartsAPathWithABlank) {
  const std::string port = std::to_string(FreePort());
  // A blank in the folder checks that the SysV script starts the executable from such a path;
  // stop's output is discarded, leaving only the start line and the probe's answer.
  const RunResult r = Scenario(
      "start_syslog\n"
      "\"$OMBRIX\" -port " +
          port + " -service install\n" + kScript +
          " start\n"
          "for i in $(seq 100); do grep -q 'server listening' /var/log/OmbrixQuantile.err && "
          "break; sleep 0.05; done\n"
          "'" OMBRIX_RPC_PROBE "' 127.0.0.1:" +
          port + "\n" + kScript +
          " stop >/dev/null\n"
          "stop_syslog\n",
      "/opt/ombrix dir");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Starting OmbrixQuantile\n0.38572756813238956\n");
}

// Started by a parent named systemd, the service logs to syslog and cannot
// run without it; inside a container it counts as interactive.
TEST_F(NamespaceTest, ServiceLoggerFormFollowsTheParent) {
  // A bind mount makes /proc/1/cgroup read 0::/, and a copy of bash named systemd becomes the
  // executable's parent. launch starts it under that parent with stderr in a file, waits for the
  // listening line or the syslog error, sends SIGTERM, then prints the status and the file.
  // Without syslog the start fails; with syslog it runs, and under a container cgroup it runs
  // after stop_syslog too.
  const RunResult r = Scenario(
      "printf '0::/\\n' >\"$scratch/cgroup\"; mount --bind \"$scratch/cgroup\" /proc/1/cgroup\n"
      "cp /bin/bash \"$scratch/systemd\"\n"
      "launch() {\n"
      "  \"$scratch/systemd\" -c '\"$0\" -port 0 2>\"$1\" & echo $! >\"$1.pid\"; wait $!; echo "
      "\"status $?\"' \"$OMBRIX\" \"$1\" &\n"
      "  for i in $(seq 100); do grep -q 'server listening\\|Unix syslog' \"$1\" 2>/dev/null && "
      "break; sleep 0.05; done\n"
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
  // -port 0 leaves the port to the server, so sed replaces it with PORT; each status 0 is the exit
  // after SIGTERM.
  EXPECT_EQ(r.out,
            "status 1\nUnix syslog delivery error\n"
            "status 0\nserver listening at [::]:PORT\n"
            "status 0\nserver listening at [::]:PORT\n");
}

}  // namespace
}  // namespace ombrix::testing
