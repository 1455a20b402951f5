// The server side of one HTTP/2 connection: nghttp2 does HTTP/2 (framing,
// HPACK, flow control, padding, CONTINUATION, PRIORITY, flood protection);
// each request stream is a UnaryCall. Bytes in, bytes out: the socket
// belongs to the event loop.
//
// How a connection ends, and what the client sees: every end the server
// chooses goes out as GOAWAY with its error code, after the answers of the
// calls already decided.
//   PROTOCOL_ERROR      a frame HTTP/2 forbids, a bad preface, a stream id
//                       that is even, not above the ids already opened, or
//                       an id reused
//   COMPRESSION_ERROR   a header block HPACK cannot decode (a field above
//                       nghttp2's 64 KiB)
//   ENHANCE_YOUR_CALM   floods: more PING or SETTINGS frames awaiting
//                       their ACK, CONTINUATION frames in one header block
//                       or RST_STREAM frames than the Limits allow; PINGs
//                       sent too often (debug data "too_many_pings", see
//                       Limits::keepalive_min_time)
//   SETTINGS_TIMEOUT    no preface and SETTINGS within the handshake time
//   NO_ERROR            the client closed its side of the TCP connection:
//                       every call is answered first (see ClientClosed);
//                       the server's keepalive PING went unanswered; the
//                       grace after the connection's age is over
//   NO_ERROR, twice     a graceful end (BeginGracefulEnd): the connection
//                       was idle or reached its age; no call is lost
//   (and the codes nghttp2 itself chooses for other connection errors,
//   e.g. FRAME_SIZE_ERROR, FLOW_CONTROL_ERROR)
#ifndef OMBRIX_RPC_HTTP2_SESSION_H_
#define OMBRIX_RPC_HTTP2_SESSION_H_

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_logger.h"
#include "metrics/call_metrics.h"
#include "rpc/limits.h"
#include "rpc/method.h"
#include "rpc/timer_heap.h"
#include "rpc/unary_call.h"

struct nghttp2_session;

namespace ombrix::rpc {

class Http2Session {
 public:
  // `limits`, `methods`, `process_budget`, `log` and `timers` must outlive
  // the session. Call deadlines and held answers are timers in `timers`,
  // tagged with `connection` and the stream id; when one fires, call
  // CheckDeadline. With no `timers` nothing is enforced by time, only when a
  // frame arrives late. Calls, refused streams and GOAWAYs are counted in
  // `metrics` (optional; it must outlive the session, and its owner
  // settles the ended calls): a call from its request headers to its
  // answer, or to its stream's end without one (CANCELLED); a request reset as malformed counts as
  // INTERNAL, the status its client sees.
  Http2Session(const Limits& limits, const MethodTable& methods, MessageBudget& process_budget,
               LineBatch& log, TimerHeap* timers, uint64_t connection = 0,
               metrics::CallMetrics* metrics = nullptr);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Feeds bytes read from the client. False once the session reads no more
  // (a connection error it found, or it was ended): the connection should
  // send what Produce gives, then close; later bytes are ignored. A
  // connection error nghttp2 finds itself shows once Produce has given its
  // GOAWAY: Alive turns false.
  [[nodiscard]] bool Receive(std::string_view bytes, Clock::time_point now);

  // Appends the bytes ready to be sent to `out`, stopping once `out` holds
  // `limit` bytes or more (answers decided while receiving may go beyond).
  // False after a failure of nghttp2: nothing more comes (Alive says so
  // once `out` has had the rest).
  bool Produce(std::string& out, size_t limit);

  // Ends the call on `stream_id` if its deadline has passed; sends its
  // held answer once the hold is over.
  void CheckDeadline(int32_t stream_id, Clock::time_point now);

  // The session's own timer in `timers`, tagged with `connection` and this
  // stream id, times the connection's life (Limits: idle, age and its
  // grace, keepalive, the steps of a graceful end); when it fires, call
  // CheckLife. Its life starts with the handshake. False once the session
  // reads no more (the grace after its age is over, or its keepalive PING
  // went unanswered), as Receive: the connection is then to be closed
  // whether or not its client reads what is still to be sent.
  static constexpr int32_t kLifeTimer = -1;
  bool CheckLife(Clock::time_point now);

  // Ends the connection without losing a call, as HTTP/2 lets a server do
  // it: GOAWAY(NO_ERROR) with the last stream id 2^31-1 and a PING; on the
  // PING's ACK (or after Limits::goaway_ack_wait), GOAWAY(NO_ERROR) with
  // the last stream the server took. A call the client began before it
  // saw the first GOAWAY is taken and answered; the client sends later
  // ones elsewhere. Once every call taken is answered the session is over.
  // Idle and aged connections end this way. Does nothing a second time, or
  // once the session has ended.
  void BeginGracefulEnd(Clock::time_point now);

  // The client closed its side of the TCP connection: nothing more can
  // arrive, so every call is decided now: held answers go out at once, a
  // deadline already past is DEADLINE_EXCEEDED, and a call still waiting
  // for its message gets what it would get had its stream ended here
  // ("grpc: request stream ended ..."). Then GOAWAY(NO_ERROR).
  void ClientClosed(Clock::time_point now);

  // The server is stopping: the graceful end above (for a connection still
  // in its handshake too, whose client may have sent its first call
  // already), streaming calls learn the new phase, and the calls already
  // started are answered. False once the session reads no more, as
  // Receive.
  bool Drain(Clock::time_point now);

  // Ends the connection from the server's side with GOAWAY(`error_code`)
  // and `debug_data`, after the answers already decided.
  void End(uint32_t error_code, std::string_view debug_data = {});

  // False once the session has nothing more to read and nothing more to
  // send: the connection is over.
  bool Alive() const;

  // Bytes of frames already taken from nghttp2 that Produce has not given
  // yet: the answers of calls decided while receiving gather here while
  // the connection cannot send.
  size_t unproduced_bytes() const { return out_.size(); }

  // True once the client's connection preface and SETTINGS have arrived.
  bool handshake_done() const { return handshake_done_; }

 private:
  struct Callbacks;
  struct Stream;

  // Feeds nghttp2 what it may see of `bytes`; returns how many were used.
  size_t Feed(std::string_view bytes);
  // What becomes of a frame, decided from its header before nghttp2 sees
  // it.
  enum class Verdict { kPass, kSkip, kEnd };
  Verdict Admit(uint8_t type, uint8_t flags, int32_t stream_id, size_t length);
  bool TakeStreamReset();
  // Judges a client's PING by the Limits' ping policy: false once it is
  // the strike too many.
  bool AcceptPing();
  void StartLife();
  // Schedules the life timer no later than the soonest of the connection's
  // deadlines (it may fire early: CheckLife then schedules it again).
  void ArmLife();
  // The second GOAWAY of a graceful end.
  void SendFinalGoaway();
  void OnPingAck(const uint8_t* opaque_data);
  void RememberReset(int32_t stream_id);
  bool RecentlyReset(int32_t stream_id) const;
  // Moves what nghttp2 has to send into out_, until out_ holds `limit`.
  void Serialize(size_t limit);
  void Submit(int32_t stream_id, Stream& stream);
  void SubmitReply(int32_t stream_id, Stream& stream, const std::string& reply);
  void SubmitStatus(int32_t stream_id, const CallResponse& response);
  void SubmitStep(int32_t stream_id, Stream& stream, CallResponse& step);
  void Check(int32_t stream_id, int submitted);
  void Reset(int32_t stream_id, uint32_t error_code);
  void StopUnwantedUpload(Stream& stream);
  void CountStart(Stream& stream);
  void CountEnd(Stream& stream, int status, size_t sent_bytes);
  // Schedules the stream's timer for its hold or deadline, or cancels it.
  void Arm(Stream& stream);
  Stream* Find(int32_t stream_id) const;

  const Limits& limits_;
  const MethodTable& methods_;
  MessageBudget budget_;
  // The open streams, owned here; nghttp2 holds a pointer to each as its
  // stream's user data until it closes the stream.
  std::list<Stream> streams_;
  nghttp2_session* session_ = nullptr;
  LineBatch& log_;
  TimerHeap* const timers_;
  const uint64_t connection_;
  metrics::CallMetrics* const metrics_;
  Clock::time_point now_{};
  bool handshake_done_ = false;
  bool reading_ = true;             // bytes from the client are still taken
  bool client_closed_ = false;      // the client's half-close: GOAWAY once all is out
  bool ended_ = false;              // GOAWAY submitted, with TERM_ON_SEND
  bool broken_ = false;             // nghttp2 failed: nothing more can be sent
  bool answers_waiting_ = false;    // a frame decided calls: take their answers out
  bool stop_after_goaway_ = false;  // End with debug data: nothing after its GOAWAY
  bool stopped_ = false;            // that GOAWAY has left
  ServerPhase phase_ = ServerPhase::kServing;
  std::string out_;  // bytes taken from nghttp2, not yet produced

  // Where the client's bytes stand: the preface, then frames, each read as
  // its 9-byte header and its payload.
  size_t preface_left_;
  std::array<char, 9> header_{};
  size_t header_have_ = 0;
  size_t payload_left_ = 0;
  int32_t highest_stream_ = 0;  // the highest stream id the client opened

  double reset_tokens_;
  Clock::time_point reset_refill_{};
  // Streams that the server reset and that it remembers
  // (Limits::remembered_resets).
  std::vector<int32_t> resets_;
  size_t next_reset_ = 0;

  // The connection's life, from the handshake on.
  enum class GracefulEnd { kNone, kNoticed, kFinal };
  TimerHeap::Timer life_timer_;
  bool life_started_ = false;
  GracefulEnd graceful_ = GracefulEnd::kNone;
  bool graceful_ping_due_ = false;  // its PING goes out after its first GOAWAY
  Clock::time_point idle_since_{};  // when the last stream closed
  Clock::time_point last_read_{};   // when the client's last bytes came
  Clock::time_point last_keepalive_{};
  std::optional<Clock::time_point> age_due_;
  std::optional<Clock::time_point> grace_due_;
  std::optional<Clock::time_point> keepalive_ack_due_;
  std::optional<Clock::time_point> goaway_ack_due_;

  // The ping policy.
  std::optional<Clock::time_point> last_client_ping_;
  int ping_strikes_ = 0;
  bool server_spoke_ = false;  // HEADERS or DATA sent since the last PING
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_HTTP2_SESSION_H_
