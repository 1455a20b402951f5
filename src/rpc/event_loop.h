// One event loop of the server: accepts connections from the shared
// listener, reads and writes its connections' sockets without blocking,
// and runs their timers. The server runs one loop per core.
#ifndef OMBRIX_RPC_EVENT_LOOP_H_
#define OMBRIX_RPC_EVENT_LOOP_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "metrics/call_metrics.h"
#include "rpc/http2_session.h"
#include "rpc/limits.h"
#include "rpc/listener.h"
#include "rpc/method.h"
#include "rpc/timer_heap.h"
#include "rpc/unary_call.h"

namespace ombrix::rpc {

class EventLoop {
 public:
  // `listener`, `limits`, `methods`, `process_budget` and `log` must
  // outlive the loop, and `metrics` (optional: the loop's own counts, which
  // it alone writes) too.
  EventLoop(const Listener& listener, const Limits& limits, const MethodTable& methods,
            MessageBudget& process_budget, LineLogger& log,
            metrics::CallMetrics* metrics = nullptr);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Serves until accepting fails for good, Stop is called, or a drain has
  // seen every connection close; returns that failure ("accept tcp ...", or
  // one of the loop's own set-up), or OK.
  Status Run();

  // Makes Run return soon, cutting off what is open. Safe to call from any
  // thread.
  void Stop();

  // Makes the loop stop accepting soon: it no longer watches the listener,
  // accepts every connection that waits in the listener's queue at that
  // moment (as many as the system holds), and serves them like the others;
  // then accepting() turns false. Safe to call from any thread.
  void StopAccepting();
  bool accepting() const { return accepting_.load(std::memory_order_acquire); }

  // Starts a drain soon: the loop stops accepting (as StopAccepting, if it
  // has not yet), every connection is drained (Http2Session::Drain: its
  // two GOAWAYs, the second after Limits::goaway_ack_wait at most); Run
  // returns once the last connection has closed. Safe to call from any
  // thread.
  void Drain();

  // Timers scheduled (calls' deadlines and holds, handshakes, closings,
  // one per open connection for its life, a pause in accepting, the memory
  // trim a while after a connection closed) and connections open, as of
  // the loop's last round.
  // Safe to read from any thread.
  size_t pending_timers() const { return pending_timers_.load(std::memory_order_relaxed); }
  size_t open_connections() const { return open_connections_.load(std::memory_order_relaxed); }

 private:
  struct Connection;

  Status Accept(Clock::time_point now, int most);
  Status EndAccepting(Clock::time_point now);
  void Read(Connection& c, Clock::time_point now);
  void Write(Connection& c, Clock::time_point now);
  void BeginEnding(Connection& c, Clock::time_point now);
  void Finish(Connection& c, Clock::time_point now);
  void RunTimers(Clock::time_point now);
  int TimeoutMillis(Clock::time_point now) const;
  void Watch(Connection& c);
  void Close(Connection& c);
  void MarkDirty(Connection& c);
  bool SetListening(bool on);
  void EndRound();
  Status BeginDrain(Clock::time_point now);

  const Listener& listener_;
  const Limits& limits_;
  const MethodTable& methods_;
  MessageBudget& process_budget_;
  metrics::CallMetrics* const metrics_;
  LineBatch log_;
  const int epoll_fd_;
  const int stop_fd_;            // an eventfd: readable once Stop is called
  const int drain_fd_;           // an eventfd: readable once Drain is called
  const int stop_accepting_fd_;  // an eventfd: readable once StopAccepting is called
  bool listening_ = false;
  bool accept_ended_ = false;  // the listener is no longer watched, for good
  bool draining_ = false;
  std::atomic<bool> accepting_{true};
  Clock::duration accept_pause_{0};
  uint64_t next_id_ = 1;
  // Declared before what holds timers, so that it outlives them.
  TimerHeap timers_;
  TimerHeap::Timer accept_timer_;  // the end of a pause in accepting
  TimerHeap::Timer trim_timer_;    // a while after a connection closed
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> dirty_;
  std::vector<uint64_t> closed_;
  std::string read_buffer_;
  std::atomic<size_t> pending_timers_{0};
  std::atomic<size_t> open_connections_{0};
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_EVENT_LOOP_H_
