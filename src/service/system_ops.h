// Everything the service control does to the host goes through SystemOps:
// file writes and removals, links, and the init system's commands.
#ifndef OMBRIX_SERVICE_SYSTEM_OPS_H_
#define OMBRIX_SERVICE_SYSTEM_OPS_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ombrix::service {

// How a definition file is opened and when its permissions are set.
enum class CreateMode {
  kWriteOnly,        // write-only, created; 0644 less the umask
  kTruncate,         // read-write, created, truncated; 0666 less the umask
  kExecutableFirst,  // as kTruncate, then 0755 before the content
  kExecutableAfter,  // as kTruncate, then 0755 after the content
};

class SystemOps {
 public:
  virtual ~SystemOps() = default;
  // Creates `path` and writes `text`. Failure texts name the operation and
  // the path, e.g. "open /etc/init/X.conf: permission denied".
  virtual Status CreateFile(const std::string& path, std::string_view text, CreateMode mode) = 0;
  virtual Status Remove(const std::string& path) = 0;
  virtual Status Symlink(const std::string& target, const std::string& link) = 0;
  // True when anything (file, folder, link) stands at `path`.
  virtual bool Exists(const std::string& path) const = 0;
  // The whole content, or an error when it cannot be read.
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
  // True when a program of that name is found through the search path.
  virtual bool OnSearchPath(const std::string& program) const = 0;
  // Runs a command (no shell; the program found through the search path)
  // and waits for it. Its standard output and error go to /dev/null, or,
  // with `capture`, are returned together. Failures: "exit status N",
  // "signal: NAME", or "\"PROGRAM\" failed: reason" when it cannot start.
  virtual Result<std::string> Run(const std::vector<std::string>& argv, bool capture = false) = 0;
  virtual void Pause(int milliseconds) = 0;
};

// The real host.
class HostSystemOps final : public SystemOps {
 public:
  Status CreateFile(const std::string& path, std::string_view text, CreateMode mode) override;
  Status Remove(const std::string& path) override;
  Status Symlink(const std::string& target, const std::string& link) override;
  bool Exists(const std::string& path) const override;
  Result<std::string> ReadFile(const std::string& path) const override;
  bool OnSearchPath(const std::string& program) const override;
  Result<std::string> Run(const std::vector<std::string>& argv, bool capture) override;
  void Pause(int milliseconds) override;
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SYSTEM_OPS_H_
