// The service logger's two forms and the interactive test.
#include "service/service_logger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/text_shape.h"

namespace ombrix::service {
namespace {

using testing::HasShape;

// Temporary folder for one test, removed with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/ombrix-test-XXXXXX";
    path_ = mkdtemp(path);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SyslogLogger, SendsOneRecordPerMessage) {
  TempDir dir;
  const std::string socket_path = dir.path() + "/log";
  // A datagram socket bound at dir/log stands in for the syslog daemon; each recv returns one
  // whole record.
  const int server = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // The first path does not exist and the logger is still created, so it goes on to the second
  // socket.
  auto logger = NewSyslogLogger("OmbrixQuantile", {dir.path() + "/missing", socket_path});
  ASSERT_TRUE(logger.ok()) << logger.error().message;
  ASSERT_TRUE(logger.value()->Error("listen failed").ok());
  ASSERT_TRUE(logger.value()->Warning("two\n").ok());
  ASSERT_TRUE(logger.value()->Info("three").ok());

  const std::string pid = std::to_string(getpid());
  // "<PRIORITY>Mmm dd hh:mm:ss OmbrixQuantile[PID]": the day padded with a
  // blank.
  const char* expected[] = {"<3>??? ?# ##:##:## OmbrixQuantile[",
                            "<4>??? ?# ##:##:## OmbrixQuantile[",
                            "<6>??? ?# ##:##:## OmbrixQuantile["};
  // Tails are compared exactly and the rest by shape, with priorities 3, 4 and 6 for error,
  // warning and info; Warning("two\n") yields one newline, not two.
  const char* tails[] = {"]: listen failed\n", "]: two\n", "]: three\n"};
  for (int i = 0; i < 3; ++i) {
    char buf[512];
    const ssize_t n = recv(server, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    const std::string record(buf, static_cast<size_t>(n));
    const std::string prefix = std::string(expected[i]) + pid;
    ASSERT_GE(record.size(), std::strlen(tails[i]));
    const size_t split = record.size() - std::strlen(tails[i]);
    EXPECT_EQ(record.substr(split), tails[i]);
    EXPECT_TRUE(HasShape(record.substr(0, split), prefix)) << record;
    // With a one-digit priority the month starts at offset 3 and the day at offset 7, which is a
    // blank or 1 to 3.
    const std::string month = record.substr(3, 3);
    EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos)
        << record;
    EXPECT_TRUE(record[7] == ' ' || (record[7] >= '1' && record[7] <= '3')) << record;
  }
  close(server);
}

// No socket at the path: creating the logger fails with this message, the same one the service
// prints when started by systemd without syslog.
TEST(SyslogLogger, FailsWhenNoDaemonListens) {
  TempDir dir;
  auto logger = NewSyslogLogger("OmbrixQuantile", {dir.path() + "/log"});
  ASSERT_FALSE(logger.ok());
  EXPECT_EQ(logger.error().message, "Unix syslog delivery error");
}

TEST(ConsoleLogger, PrefixesSeverityAndTime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto logger = NewConsoleLogger(fds[1]);
  EXPECT_TRUE(logger->Error("one").ok());
  EXPECT_TRUE(logger->Warning("two").ok());
  EXPECT_TRUE(logger->Info("three").ok());
  // Closing the write end before reading means the three lines, all written already, are what read
  // finds.
  close(fds[1]);
  char buf[256];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_TRUE(HasShape(std::string(buf, static_cast<size_t>(n)),
                       "E: ##:##:## one\nW: ##:##:## two\nI: ##:##:## three\n"));
}

TEST(IsInteractive, ContainersAndParents) {
  struct Case {
    const char* name;
    const char* cgroup;       // nullptr: no file
    const char* parent_stat;  // nullptr: no file
    bool expected;
  };
  // A container path in cgroup makes it interactive, but one on the seventh line is expected to go
  // unseen; otherwise a parent named exactly systemd makes it non-interactive. A missing cgroup
  // file gives false, an unreadable parent stat true.
  const Case kCases[] = {
      {"no cgroup file", nullptr, "1 (bash) S", false},
      {"docker", "0::/\n0::/\n0::/docker/abc\n", "1 (systemd) S", true},
      {"lxc", "12:pids:/lxc/x\n", "1 (systemd) S", true},
      {"docker past line six", "a\nb\nc\nd\ne\nf\n0::/docker\n", "1 (systemd) S", false},
      {"started by systemd", "0::/init.scope\n", "1 (systemd) S 0", false},
      {"started from a shell", "0::/init.scope\n", "1 (bash) S 0", true},
      {"name with blanks", "0::/\n", "1 (my systemd) S 0", true},
      {"parent unreadable", "0::/\n", nullptr, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fake proc root with 1/cgroup and a folder for the test's real parent pid holding its stat,
    // since IsInteractive is given this root in place of /proc.
    TempDir proc;
    mkdir((proc.path() + "/1").c_str(), 0755);
    if (c.cgroup) std::ofstream(proc.path() + "/1/cgroup") << c.cgroup;
    const std::string parent = proc.path() + "/" + std::to_string(getppid());
    mkdir(parent.c_str(), 0755);
    if (c.parent_stat) std::ofstream(parent + "/stat") << c.parent_stat;
    EXPECT_EQ(IsInteractive(proc.path()), c.expected);
  }
}

}  // namespace
}  // namespace ombrix::service
