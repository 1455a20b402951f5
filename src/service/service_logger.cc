/*
 * Chooses where the service's messages go. IsInteractive inspects the process file system to tell
 * a run by hand from a run by the init system, and ObtainServiceLogger returns either a console
 * logger writing prefixed, timestamped lines to a descriptor or a syslog logger owning a Unix
 * socket to the local daemon. Each logger takes its own mutex around the write of a whole line, so
 * concurrent callers do not interleave within one line.
 */
#include "service/service_logger.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/io.h"

namespace ombrix::service {
namespace {

// localtime_r rather than localtime, since loggers are called from the server's threads.
std::string LocalTime(const char* format) {
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// Does not own the descriptor; it stays open after the logger is destroyed.
class ConsoleLogger final : public ServiceLogger {
 public:
  explicit ConsoleLogger(int fd) : fd_(fd) {}
  Status Error(std::string_view m) override { return Line("E: ", m); }
  Status Warning(std::string_view m) override { return Line("W: ", m); }
  Status Info(std::string_view m) override { return Line("I: ", m); }

 private:
  Status Line(const char* prefix, std::string_view message) {
    std::string line = prefix + LocalTime("%H:%M:%S ");
    line.append(message).push_back('\n');
    std::lock_guard<std::mutex> lock(mu_);
    return WriteAll(fd_, line);
  }

  int fd_;
  std::mutex mu_;
};

class SyslogLogger final : public ServiceLogger {
 public:
  SyslogLogger(int fd, std::string tag) : fd_(fd), tag_(std::move(tag)) {}
  // Owns the socket ConnectUnix returned and closes it.
  ~SyslogLogger() override { close(fd_); }
  // Facility 0 makes PRI equal the severity: error 3, warning 4, info 6, so Error writes "<3>".
  Status Error(std::string_view m) override { return Send(3, m); }
  Status Warning(std::string_view m) override { return Send(4, m); }
  Status Info(std::string_view m) override { return Send(6, m); }

 private:
  Status Send(int priority, std::string_view message) {
    // "Jan _2 15:04:05": the day of the month padded with a blank.
    std::string record = "<" + std::to_string(priority) + ">" + LocalTime("%b %e %H:%M:%S") + " " +
                         tag_ + "[" + std::to_string(getpid()) + "]: ";
    record.append(message);
    // A message already ending in a newline keeps just that one, so "x\n" stays one record line;
    // an empty message still gets its newline.
    if (message.empty() || message.back() != '\n') record.push_back('\n');
    std::lock_guard<std::mutex> lock(mu_);
    // The socket's own reason is dropped; every write failure reads the same.
    if (!WriteAll(fd_, record).ok()) {
      return ombrix::Error::Unavailable("Unix syslog delivery error");
    }
    return Status::Ok();
  }

  int fd_;
  std::string tag_;
  std::mutex mu_;
};

int ConnectUnix(int type, const std::string& path) {
  sockaddr_un addr{};
  // sun_path must hold the path and its terminator; a longer path fails instead of being cut.
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // On failure the descriptor is closed and -1 returned, so the caller moves on to the next path
  // or socket type.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool IsInteractive(const std::string& proc) {
  std::ifstream cgroup(proc + "/1/cgroup");
  if (!cgroup) return false;
  std::string line;
  // Only the first six lines of process 1's cgroup file are checked; docker or lxc there counts as
  // interactive.
  for (int i = 0; i < 6 && std::getline(cgroup, line); ++i) {
    if (line.find("docker") != std::string::npos || line.find("lxc") != std::string::npos) {
      return true;
    }
  }
  // A process whose parent is process 1 counts as run by the init system.
  const pid_t parent = getppid();
  if (parent == 1) return false;
  std::ifstream stat(proc + "/" + std::to_string(parent) + "/stat");
  std::string text;
  // An unreadable parent stat file, or one without parentheses, counts as interactive.
  if (!stat || !std::getline(stat, text)) return true;
  const size_t open = text.find('(');
  const size_t close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return true;
  // The command name lies between the first '(' and the next ')'; e.g. "1234 (systemd) S ..."
  // gives systemd, so not interactive.
  return text.substr(open + 1, close - open - 1) != "systemd";
}

std::unique_ptr<ServiceLogger> NewConsoleLogger(int fd) {
  return std::make_unique<ConsoleLogger>(fd);
}

Result<std::unique_ptr<ServiceLogger>> NewSyslogLogger(const std::string& tag,
                                                       const std::vector<std::string>& paths) {
  // Datagram is tried on every path before stream on any: with the default paths, /dev/log,
  // /var/run/syslog, /var/run/log as datagram, then the same three as stream.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (const std::string& path : paths) {
      const int fd = ConnectUnix(type, path);
      if (fd >= 0) {
        return std::unique_ptr<ServiceLogger>(std::make_unique<SyslogLogger>(fd, tag));
      }
    }
  }
  return Error::Unavailable("Unix syslog delivery error");
}

Result<std::unique_ptr<ServiceLogger>> ObtainServiceLogger(const std::string& tag) {
  if (IsInteractive()) return NewConsoleLogger(STDERR_FILENO);
  return NewSyslogLogger(tag);
}

}  // namespace ombrix::service
