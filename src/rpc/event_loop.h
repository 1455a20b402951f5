// One event loop of the server: accepts connections from the shared
// listener, reads and writes its connections' sockets without blocking,
// and runs their timers. The server runs one loop per core.
#ifndef OMBRIX_RPC_EVENT_LOOP_H_
#define OMBRIX_RPC_EVENT_LOOP_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "rpc/http2_session.h"
#include "rpc/listener.h"
#include "rpc/unary_call.h"

namespace ombrix::rpc {

// How long a new connection may take to send its HTTP/2 preface and
// SETTINGS before it is closed.
inline constexpr std::chrono::seconds kHandshakeTimeout(120);

class EventLoop {
 public:
  // `listener`, `process_budget` and `log` must outlive the loop.
  EventLoop(const Listener& listener, MessageBudget& process_budget, LineLogger& log,
            Clock::duration handshake_timeout = kHandshakeTimeout);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Serves until accepting fails for good or Stop is called; returns that
  // failure ("accept tcp ...", or one of the loop's own set-up), or OK.
  Status Run();

  // Makes Run return soon. Safe to call from any thread.
  void Stop();

 private:
  struct Connection;
  // Timers: a connection's handshake (stream 0), a call's deadline, or the
  // end of a pause in accepting (connection 0).
  struct Timer {
    Clock::time_point when;
    uint64_t connection;
    int32_t stream;
    bool operator>(const Timer& other) const { return when > other.when; }
  };
  class Scheduler;

  Status Accept(Clock::time_point now);
  void Read(Connection& c, Clock::time_point now);
  void Write(Connection& c);
  void RunTimers(Clock::time_point now);
  int TimeoutMillis(Clock::time_point now) const;
  void Watch(Connection& c);
  void Close(Connection& c);
  void MarkDirty(Connection& c);
  bool SetListening(bool on);

  const Listener& listener_;
  MessageBudget& process_budget_;
  LineBatch log_;
  const Clock::duration handshake_timeout_;
  const int epoll_fd_;
  const int stop_fd_;  // an eventfd: readable once Stop is called
  bool listening_ = false;
  Clock::duration accept_pause_{0};
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> dirty_;
  std::vector<uint64_t> closed_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  std::string read_buffer_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_EVENT_LOOP_H_
