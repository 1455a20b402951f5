// The server side of one HTTP/2 connection: nghttp2 does HTTP/2 (framing,
// HPACK, flow control, padding, CONTINUATION, PRIORITY, flood protection);
// each request stream is a UnaryCall. Bytes in, bytes out: the socket
// belongs to the event loop.
#ifndef OMBRIX_RPC_HTTP2_SESSION_H_
#define OMBRIX_RPC_HTTP2_SESSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/line_logger.h"
#include "rpc/unary_call.h"

struct nghttp2_session;

namespace ombrix::rpc {

// Announced to every client in the server's SETTINGS.
inline constexpr uint32_t kMaxConcurrentStreams = 100;

// Request message bytes one connection may hold at once (above the
// unreserved small messages).
inline constexpr int64_t kConnectionMessageBudget = 16 * 1024 * 1024;

// Told when a call needs its CheckDeadline: its deadline, or the end of a
// held answer's wait.
class DeadlineScheduler {
 public:
  virtual ~DeadlineScheduler() = default;
  virtual void ScheduleDeadline(Clock::time_point when, int32_t stream_id) = 0;
};

class Http2Session {
 public:
  // `process_budget` and `log` must outlive the session; `scheduler` may be
  // null (no deadline is then enforced by time, only when a message
  // arrives late).
  Http2Session(MessageBudget& process_budget, LineBatch& log, DeadlineScheduler* scheduler);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Feeds bytes read from the client. False after a connection error
  // (a bad preface, a protocol violation, a flood): the connection should
  // send what is pending (a GOAWAY) and close.
  [[nodiscard]] bool Receive(std::string_view bytes, Clock::time_point now);

  // Appends the bytes ready to be sent to `out`, stopping once `out` holds
  // `limit` bytes or more. False after a connection error.
  [[nodiscard]] bool Produce(std::string& out, size_t limit);

  // Ends the call on `stream_id` if its deadline has passed; sends its
  // held answer once the hold is over.
  void CheckDeadline(int32_t stream_id, Clock::time_point now);

  // False once the session has nothing more to read and nothing more to
  // send: the connection is over.
  bool Alive() const;

  // True once the client's connection preface and SETTINGS have arrived.
  bool handshake_done() const { return handshake_done_; }

 private:
  struct Callbacks;
  struct Stream;

  void Submit(int32_t stream_id, Stream& stream);
  void Schedule(Clock::time_point when, int32_t stream_id);

  nghttp2_session* session_ = nullptr;
  MessageBudget budget_;
  Stream* streams_ = nullptr;  // the open streams' list
  LineBatch& log_;
  DeadlineScheduler* const scheduler_;
  Clock::time_point now_{};
  bool handshake_done_ = false;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_HTTP2_SESSION_H_
