// A gRPC server: the methods of a table, over plain-text HTTP/2.
#ifndef OMBRIX_RPC_SERVER_H_
#define OMBRIX_RPC_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "metrics/registry.h"
#include "rpc/limits.h"
#include "rpc/method.h"

namespace ombrix::rpc {

class EventLoop;
class Listener;

// The server on ":port" (all local addresses, IPv4 and IPv6), serving the
// methods of `methods` on one event loop per available core; `limits`
// bound what clients may do (the defaults are the service's).
class Server {
 public:
  // `log` must outlive the server, and `metrics` (optional) too: each loop
  // counts in a shard of its own, and the health gauge is 1 while serving.
  Server(int64_t port, MethodTable methods, LineLogger& log, const Limits& limits = Limits(),
         metrics::Registry* metrics = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens, logs "server listening at ADDRESS" and serves until Stop is
  // called or a drain has ended (then OK) or serving fails: "failed to
  // listen: ..." or "failed to serve: ...". Returns once every loop has
  // ended. Call once.
  Status Serve();

  // Starts a drain: the listener answers no new handshake, and once those
  // under way have completed (Limits::handshake_settle) every loop stops
  // accepting, taking in the connections that wait in the listener's
  // queue; the listener closes (new connections are refused); only then
  // is every connection drained (see EventLoop::Drain: streaming methods
  // see ServerPhase::kDraining), and Serve returns once the last one has
  // closed. It takes as long as its clients do: Stop bounds it. Returns at
  // once; safe to call from any thread, but not at the same time as the
  // destructor.
  void Drain();

  // Makes Serve return soon, cutting off calls in flight; at once if it has
  // not started yet. Safe to call from any thread, any number of times.
  void Stop();

  // Timers pending and connections open in all loops, as of their last
  // rounds. Safe to call from any thread; 0 before serving starts.
  size_t PendingTimers() const;
  size_t OpenConnections() const;

 private:
  void CloseListenerThenDrain();
  bool SleepUnlessStopped(std::chrono::steady_clock::time_point until);

  const int64_t port_;
  LineLogger& log_;
  const Limits limits_;
  const MethodTable methods_;
  metrics::Registry* const metrics_;
  mutable std::mutex mu_;  // guards what follows
  bool stopped_ = false;
  bool draining_ = false;
  const Listener* listener_ = nullptr;  // while serving
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::thread closer_;  // closes the listener during a drain, then drains the loops
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_SERVER_H_
