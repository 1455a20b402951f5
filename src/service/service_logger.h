// The service's own logger: lines on standard error when run by hand,
// records for the local syslog daemon when run by the init system.
#ifndef OMBRIX_SERVICE_SERVICE_LOGGER_H_
#define OMBRIX_SERVICE_SERVICE_LOGGER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ombrix::service {

class ServiceLogger {
 public:
  virtual ~ServiceLogger() = default;
  virtual Status Error(std::string_view message) = 0;
  virtual Status Warning(std::string_view message) = 0;
  virtual Status Info(std::string_view message) = 0;
};

// Interactive means: inside a docker or lxc container (named in the first
// six lines of /proc/1/cgroup), or started by neither process 1 nor a
// process named systemd. `proc` is the root of the process file system.
bool IsInteractive(const std::string& proc = "/proc");

// Lines "E: HH:MM:SS message" (W: and I: for the other severities) on the
// file descriptor, in local time.
std::unique_ptr<ServiceLogger> NewConsoleLogger(int fd);

// Connects to the syslog daemon: datagram, then stream sockets on each of
// `paths` in order; the first that connects is kept. Records read
// "<PRI>Mmm dd hh:mm:ss TAG[PID]: message\n" with facility 0 (priority 3,
// 4, 6). Fails with "Unix syslog delivery error" when none connects.
Result<std::unique_ptr<ServiceLogger>> NewSyslogLogger(const std::string& tag,
                                                       const std::vector<std::string>& paths = {
                                                           "/dev/log", "/var/run/syslog",
                                                           "/var/run/log"});

// The console form when interactive, else the syslog form.
Result<std::unique_ptr<ServiceLogger>> ObtainServiceLogger(const std::string& tag);

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SERVICE_LOGGER_H_
