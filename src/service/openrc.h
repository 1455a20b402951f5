// The service under OpenRC: an openrc-run script, rc-update and rc-service.
#ifndef OMBRIX_SERVICE_OPENRC_H_
#define OMBRIX_SERVICE_OPENRC_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The script's text; fails for an executable path no script can name.
Result<std::string> RenderOpenRCScript(const ServiceDescription& d);

class OpenRCService final : public ServiceCommandVerbs {
 public:
  OpenRCService(const ServiceDescription& d, SystemOps& ops) : ServiceCommandVerbs(d, ops) {}
  std::string Path() const { return ScriptPath(); }

  Status Install() override;
  Status Uninstall() override;

 private:
  std::vector<std::string> Command(const std::string& verb) const override {
    return {"rc-service", d_.name, verb};
  }
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_OPENRC_H_
