// Service mode at run time: a control verb handed to the init system, or
// the host that runs the server until it is told to stop. The one place
// where the gRPC layer (rpc/), the methods it serves (quantile_service/,
// health/) and the service's installer and logger (service/) meet.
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

// The methods the service answers: quantile.Quantile/GetQuantile and the
// health service's Check and Watch.
rpc::MethodTable ServiceMethods();

// The service host's object: the server on a thread of its own.
class ServiceHost {
 public:
  // `log` must outlive the host, and `metrics` (optional) too; `limits`
  // are the server's.
  ServiceHost(int64_t port, LineLogger& log, const rpc::Limits& limits = rpc::Limits(),
              metrics::Registry* metrics = nullptr);
  ~ServiceHost();  // stops the server and waits for its thread
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Starts Run on a thread of its own and returns at once.
  Status Start();
  // Starts the server's drain (rpc::Server::Drain) and returns at once;
  // ended_fd turns readable once it is done.
  void Drain() { server_.Drain(); }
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

  rpc::Server server_;
  std::thread thread_;
  const int ended_fd_;  // an eventfd
  Status outcome_;
};

// Runs service mode with the parsed `-port` and `-service` values: a
// control verb, or the service until SIGTERM or SIGINT, with the server's
// settings from the environment (host/settings.h), read before it listens.
// The first of those signals starts a drain (see rpc::Server::Drain), which
// ends once every connection has closed, at the latest the drain timeout
// after the signal, the last log lines handed on included; a second signal
// ends it at once. Returns OK for exit status 0, or the text of the fatal
// line the caller writes before it ends the process with status 1 ("failed
// to listen: ...", "Failed to start Quantile - Ombrix: ...", "invalid
// OMBRIX_QUANTILE_... "). When it serves, OMBRIX_QUANTILE_METRICS_ADDR
// (read before anything listens) adds the metrics page on that address:
// "failed to listen for metrics at ADDRESS: ..." ends the start too.
Status RunServiceMode(int64_t port, const std::string& verb);

}  // namespace ombrix::host

#endif  // OMBRIX_HOST_SERVICE_HOST_H_
