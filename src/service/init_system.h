// The host's init system: detection, and the control verbs performed on it.
#ifndef OMBRIX_SERVICE_INIT_SYSTEM_H_
#define OMBRIX_SERVICE_INIT_SYSTEM_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "service/service_description.h"
#include "service/system_ops.h"

namespace ombrix::service {

enum class InitSystem { kSystemd, kUpstart, kOpenRC, kSysV };

// Runs the commands in order, with `pause_ms` between two of them.
Status RunInOrder(SystemOps& ops, const std::vector<std::vector<std::string>>& commands,
                  int pause_ms = 0);

const char* InitSystemName(InitSystem system);

// The first that matches: systemd (/run/systemd/system exists, or
// /proc/1/comm reads "systemd"), Upstart (/sbin/upstart-udev-bridge, or
// /sbin/initctl whose --version names upstart), OpenRC (openrc-init on the
// search path, or an openrc sysinit line in /etc/inittab), else SysV init.
InitSystem DetectInitSystem(SystemOps& ops);

// The five verbs on one init system. Each runs its steps in order and stops
// at the first failure, returning that step's error; nothing is undone.
class InitSystemService {
 public:
  virtual ~InitSystemService() = default;
  virtual Status Install() = 0;    // write the definition and register it
  virtual Status Uninstall() = 0;  // unregister it and remove it
  virtual Status Start() = 0;
  virtual Status Stop() = 0;
  virtual Status Restart() = 0;
};

// Start, stop and restart through a service command ("rc-service N VERB",
// "service N VERB"), restart being stop, a pause of 50 ms, then start.
// `d` and `ops` must outlive the object.
class ServiceCommandVerbs : public InitSystemService {
 public:
  Status Start() override { return RunInOrder(ops_, {Command("start")}); }
  Status Stop() override { return RunInOrder(ops_, {Command("stop")}); }
  Status Restart() override { return RunInOrder(ops_, {Command("stop"), Command("start")}, 50); }

 protected:
  ServiceCommandVerbs(const ServiceDescription& d, SystemOps& ops) : d_(d), ops_(ops) {}
  virtual std::vector<std::string> Command(const std::string& verb) const = 0;
  std::string ScriptPath() const { return "/etc/init.d/" + d_.name; }

  const ServiceDescription& d_;
  SystemOps& ops_;
};

// Performs `verb` ("start", "stop", "restart", "install", "uninstall",
// matched exactly). Any other verb fails with "Unknown action VERB".
Status Control(InitSystemService& service, std::string_view verb);

// Creates the definition file at `path` with the text `render` returns,
// unless anything stands there already ("Init already exists: PATH"); then
// nothing is rendered or written. When `render` fails, nothing is written.
Status CreateDefinition(SystemOps& ops, const std::string& path,
                        const std::function<Result<std::string>()>& render, CreateMode mode);

// The executable's path as every definition needs it: known, absolute, and
// free of control characters (a newline would end a line of the definition
// and begin another).
Status CheckExecutablePath(std::string_view path);

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_INIT_SYSTEM_H_
