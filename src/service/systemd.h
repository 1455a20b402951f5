// The service under systemd: a unit file and systemctl.
#ifndef OMBRIX_SERVICE_SYSTEMD_H_
#define OMBRIX_SERVICE_SYSTEMD_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The unit file's text; fails for an executable path no unit can name.
Result<std::string> RenderSystemdUnit(const ServiceDescription& d);

// `d` and `ops` must outlive the object.
class SystemdService final : public InitSystemService {
 public:
  SystemdService(const ServiceDescription& d, SystemOps& ops) : d_(d), ops_(ops) {}
  std::string Path() const { return "/etc/systemd/system/" + d_.name + ".service"; }

  Status Install() override;
  Status Uninstall() override;
  Status Start() override { return Systemctl("start"); }
  Status Stop() override { return Systemctl("stop"); }
  Status Restart() override { return Systemctl("restart"); }

 private:
  Status Systemctl(const std::string& verb) {
    return RunInOrder(ops_, {{"systemctl", verb, d_.name + ".service"}});
  }

  const ServiceDescription& d_;
  SystemOps& ops_;
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SYSTEMD_H_
