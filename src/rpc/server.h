// The gRPC server of quantile.Quantile.
#ifndef OMBRIX_RPC_SERVER_H_
#define OMBRIX_RPC_SERVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"

namespace ombrix::rpc {

class EventLoop;

// Request message bytes the whole process may hold at once; beyond it a
// large message is refused with RESOURCE_EXHAUSTED until others are done.
inline constexpr int64_t kProcessMessageBudget = 32 * 1024 * 1024;

// The server on ":port" (all local addresses, IPv4 and IPv6), serving
// GetQuantile over plain-text HTTP/2 on one event loop per available core.
class QuantileServer {
 public:
  // `log` must outlive the server.
  QuantileServer(int64_t port, LineLogger& log);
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
  mutable std::mutex mu_;  // guards what follows
  bool stopped_ = false;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_SERVER_H_
