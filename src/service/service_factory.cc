/*
 * Maps a detected init system to the class that performs its verbs; the returned object keeps
 * references to the description and the ops.
 */
#include "service/service_factory.h"

#include "service/openrc.h"
#include "service/systemd.h"
#include "service/sysv.h"
#include "service/upstart.h"

namespace ombrix::service {

std::unique_ptr<InitSystemService> MakeInitSystemService(InitSystem system,
                                                         const ServiceDescription& description,
                                                         SystemOps& ops) {
  switch (system) {
    case InitSystem::kSystemd:
      return std::make_unique<SystemdService>(description, ops);
    case InitSystem::kUpstart:
      return std::make_unique<UpstartService>(description, ops);
    case InitSystem::kOpenRC:
      return std::make_unique<OpenRCService>(description, ops);
    // kSysV, and any value outside the enum, falls through to SysV init, so an object is always
    // returned.
    case InitSystem::kSysV:
      break;
  }
  return std::make_unique<SysVService>(description, ops);
}

}  // namespace ombrix::service
