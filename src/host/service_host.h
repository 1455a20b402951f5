// Service mode at run time: a control verb handed to the init system, or
// the host that runs the quantile server until it is told to stop. The one
// place where the server (rpc/) and the service's installer and logger
// (service/) meet.
#ifndef OMBRIX_HOST_SERVICE_HOST_H_
#define OMBRIX_HOST_SERVICE_HOST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/line_logger.h"
#include "common/result.h"
#include "metrics/registry.h"
#include "rpc/server.h"

namespace ombrix::host {

// How long the end of the process waits for the log's reader to take the
// last lines (a fatal line among them): a stalled reader delays the end of
// the process by this much at most.
inline constexpr std::chrono::milliseconds kFinalLogWait(1000);

// The service host's object: the server on a thread of its own.
class ServiceHost {
 public:
  // `log` must outlive the host, and `metrics` (optional) too.
  ServiceHost(int64_t port, LineLogger& log, metrics::Registry* metrics = nullptr);
  ~ServiceHost();  // stops the server and waits for its thread
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Starts Run on a thread of its own and returns at once.
  Status Start();
  // Stops the server, cutting off calls in flight, and waits for its
  // thread.
  Status Stop();

  // Readable once the server has ended by itself: it failed to listen or
  // to serve.
  int ended_fd() const { return ended_fd_; }
  // After the thread has ended (Stop): the server's failure, if any.
  const Status& outcome() const { return outcome_; }

 private:
  // Serves until stopped or until serving fails.
  void Run();

  rpc::QuantileServer server_;
  std::thread thread_;
  const int ended_fd_;  // an eventfd
  Status outcome_;
};

// Runs service mode with the parsed `-port` and `-service` values: a
// control verb, or the service until SIGTERM or SIGINT. Returns OK for exit
// status 0, or the text of the fatal line the caller writes before it ends
// the process with status 1 ("failed to listen: ...", "Failed to start
// Quantile - Ombrix: ..."). When it serves, OMBRIX_QUANTILE_METRICS_ADDR
// (read before anything listens) adds the metrics page on that address:
// `invalid OMBRIX_QUANTILE_METRICS_ADDR "VALUE": REASON` or "failed to
// listen for metrics at ADDRESS: ..." end the start.
Status RunServiceMode(int64_t port, const std::string& verb);

}  // namespace ombrix::host

#endif  // OMBRIX_HOST_SERVICE_HOST_H_
