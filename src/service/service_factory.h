// The verbs of the service on a given init system.
#ifndef OMBRIX_SERVICE_SERVICE_FACTORY_H_
#define OMBRIX_SERVICE_SERVICE_FACTORY_H_

#include <memory>

#include "service/init_system.h"

namespace ombrix::service {

// The service described by `description` on `system`. `description` and
// `ops` must outlive the returned object.
std::unique_ptr<InitSystemService> MakeInitSystemService(InitSystem system,
                                                         const ServiceDescription& description,
                                                         SystemOps& ops);

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SERVICE_FACTORY_H_
