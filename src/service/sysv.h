// The service under SysV init: an init script, run-level links and service.
#ifndef OMBRIX_SERVICE_SYSV_H_
#define OMBRIX_SERVICE_SYSV_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The init script's text.
std::string RenderSysVScript(const ServiceDescription& d);

class SysVService final : public InitSystemService {
 public:
  SysVService(const ServiceDescription& d, SystemOps& ops) : d_(d), ops_(ops) {}
  std::string Path() const { return "/etc/init.d/" + d_.name; }

  Status Install() override;
  Status Uninstall() override { return ops_.Remove(Path()); }
  Status Start() override { return RunInOrder(ops_, {Service("start")}); }
  Status Stop() override { return RunInOrder(ops_, {Service("stop")}); }
  Status Restart() override {
    return RunInOrder(ops_, {Service("stop"), Service("start")}, 50);
  }

 private:
  std::vector<std::string> Service(const std::string& verb) const {
    return {"service", d_.name, verb};
  }

  const ServiceDescription& d_;
  SystemOps& ops_;
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SYSV_H_
