// The service under SysV init: an init script, run-level links and service.
#ifndef OMBRIX_SERVICE_SYSV_H_
#define OMBRIX_SERVICE_SYSV_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The init script's text; fails for an executable path it cannot name.
Result<std::string> RenderSysVScript(const ServiceDescription& d);

class SysVService final : public ServiceCommandVerbs {
 public:
  SysVService(const ServiceDescription& d, SystemOps& ops) : ServiceCommandVerbs(d, ops) {}
  std::string Path() const { return ScriptPath(); }

  Status Install() override;
  Status Uninstall() override { return ops_.Remove(Path()); }

 private:
  std::vector<std::string> Command(const std::string& verb) const override {
    return {"service", d_.name, verb};
  }
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SYSV_H_
