// Service mode: the service host that runs the quantile server until it is
// told to stop.
#ifndef OMBRIX_SERVICE_SERVICE_HOST_H_
#define OMBRIX_SERVICE_SERVICE_HOST_H_

#include <cstdint>
#include <string>

#include "common/result.h"

namespace ombrix::service {

// The service host's object. It holds nothing but the port it serves on.
class ServiceHost {
 public:
  explicit ServiceHost(int64_t port) : port_(port) {}

  // Starts Run on a thread of its own and returns at once.
  Status Start();
  // Does nothing: the server ends with the process.
  Status Stop();

 private:
  // Serves until the process ends.
  void Run();

  int64_t port_;
};

// Runs service mode with the parsed `-port` and `-service` values and
// returns the process's exit status. Ends the process itself on a fatal
// failure.
int RunServiceMode(int64_t port, const std::string& verb);

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_SERVICE_HOST_H_
