// The gRPC server of quantile.Quantile.
#ifndef OMBRIX_RPC_SERVER_H_
#define OMBRIX_RPC_SERVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "metrics/registry.h"
#include "rpc/limits.h"
#include "rpc/method.h"

namespace ombrix::rpc {

class EventLoop;

// The server on ":port" (all local addresses, IPv4 and IPv6), serving
// GetQuantile over plain-text HTTP/2 on one event loop per available core.
// Its method table holds GetQuantile alone; `limits` bound what clients may
// do (the defaults are the service's).
class QuantileServer {
 public:
  // `log` must outlive the server, and `metrics` (optional) too: each loop
  // counts in a shard of its own, and the health gauge is 1 while serving.
  QuantileServer(int64_t port, LineLogger& log, const Limits& limits = Limits(),
                 metrics::Registry* metrics = nullptr);
  ~QuantileServer();
  QuantileServer(const QuantileServer&) = delete;
  QuantileServer& operator=(const QuantileServer&) = delete;

  // Listens, logs "server listening at ADDRESS" and serves until Stop is
  // called (then OK) or serving fails: "failed to listen: ..." or "failed
  // to serve: ...". Returns once every loop has ended. Call once.
  Status Serve();

  // Makes Serve return soon, cutting off calls in flight; at once if it has
  // not started yet. Safe to call from any thread, any number of times.
  void Stop();

  // Timers pending and connections open in all loops, as of their last
  // rounds. Safe to call from any thread; 0 before serving starts.
  size_t PendingTimers() const;
  size_t OpenConnections() const;

 private:
  const int64_t port_;
  LineLogger& log_;
  const Limits limits_;
  const MethodTable methods_;
  metrics::Registry* const metrics_;
  mutable std::mutex mu_;  // guards what follows
  bool stopped_ = false;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_SERVER_H_
