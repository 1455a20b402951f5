// The service under OpenRC: an openrc-run script, rc-update and rc-service.
#ifndef OMBRIX_SERVICE_OPENRC_H_
#define OMBRIX_SERVICE_OPENRC_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The script's text.
std::string RenderOpenRCScript(const ServiceDescription& d);

class OpenRCService final : public InitSystemService {
 public:
  OpenRCService(const ServiceDescription& d, SystemOps& ops) : d_(d), ops_(ops) {}
  std::string Path() const { return "/etc/init.d/" + d_.name; }

  Status Install() override;
  Status Uninstall() override;
  Status Start() override { return RunInOrder(ops_, {RcService("start")}); }
  Status Stop() override { return RunInOrder(ops_, {RcService("stop")}); }
  Status Restart() override {
    return RunInOrder(ops_, {RcService("stop"), RcService("start")}, 50);
  }

 private:
  std::vector<std::string> RcService(const std::string& verb) const {
    return {"rc-service", d_.name, verb};
  }

  const ServiceDescription& d_;
  SystemOps& ops_;
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_OPENRC_H_
