// The record that describes the system service.
#ifndef OMBRIX_SERVICE_SERVICE_DESCRIPTION_H_
#define OMBRIX_SERVICE_SERVICE_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::service {

struct ServiceDescription {
  std::string name = "OmbrixQuantile";
  std::string display_name = "Quantile - Ombrix";
  std::string description = "Quantile server for Ombrix";
  std::vector<std::string> arguments;  // the words the service is started with
  std::string executable;              // absolute, symbolic links resolved

  // The service's text form in messages: the display name, else the name.
  const std::string& Text() const { return display_name.empty() ? name : display_name; }
};

// The description of this program's service: the argument word
// "-port=PORT" and the running executable's resolved path.
ServiceDescription DescribeService(int64_t port);

// The absolute path of the running executable, links resolved; empty if the
// system does not tell.
std::string RunningExecutable();

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SERVICE_DESCRIPTION_H_
