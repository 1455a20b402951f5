// The service under Upstart: a job file and initctl.
#ifndef OMBRIX_SERVICE_UPSTART_H_
#define OMBRIX_SERVICE_UPSTART_H_

#include <string>

#include "service/init_system.h"

namespace ombrix::service {

// The job file's text; "kill signal INT" only when `kill_signal_int`.
// Fails for an executable path the job cannot name.
Result<std::string> RenderUpstartJob(const ServiceDescription& d, bool kill_signal_int);

// Whether the job gets "kill signal INT": when `/sbin/initctl --version`
// names an Upstart above 0.6.5, or when the version cannot be told.
bool UpstartKillsWithInt(SystemOps& ops);

// `d` and `ops` must outlive the object.
class UpstartService final : public InitSystemService {
 public:
  UpstartService(const ServiceDescription& d, SystemOps& ops) : d_(d), ops_(ops) {}
  std::string Path() const { return "/etc/init/" + d_.name + ".conf"; }

  Status Install() override;
  Status Uninstall() override { return ops_.Remove(Path()); }
  Status Start() override { return Initctl("start"); }
  Status Stop() override { return Initctl("stop"); }
  Status Restart() override { return Initctl("restart"); }

 private:
  Status Initctl(const std::string& verb) { return RunInOrder(ops_, {{"initctl", verb, d_.name}}); }

  const ServiceDescription& d_;
  SystemOps& ops_;
};

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_UPSTART_H_
