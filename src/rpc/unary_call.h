// The gRPC protocol of one unary call on one HTTP/2 stream, apart from
// HTTP/2 itself: the request headers, the 5-byte message prefix, the
// message, and the response the call ends with. The connection feeds it
// what nghttp2 delivers and sends what it decides.
#ifndef OMBRIX_RPC_UNARY_CALL_H_
#define OMBRIX_RPC_UNARY_CALL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_logger.h"
#include "common/result.h"
#include "rpc/limits.h"
#include "rpc/method.h"

namespace ombrix::rpc {

// Bytes set aside for request messages being received. A connection's
// budget draws on the process's: a reservation succeeds only where both
// have room. Thread-safe.
class MessageBudget {
 public:
  // `parent` (optional) must outlive this budget.
  explicit MessageBudget(int64_t limit, MessageBudget* parent = nullptr)
      : limit_(limit), parent_(parent) {}
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // All of `bytes` or nothing.
  [[nodiscard]] bool Reserve(int64_t bytes);
  void Release(int64_t bytes);
  int64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const int64_t limit_;
  MessageBudget* const parent_;
  std::atomic<int64_t> used_{0};
};

// gRPC status codes.
enum class GrpcStatus : int {
  kOk = 0,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kResourceExhausted = 8,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
};

GrpcStatus ToGrpcStatus(ErrorCode code);

// How a call ends. With kOk: response headers, the reply message and
// trailers with grpc-status 0. Otherwise one HEADERS frame that ends the
// stream (a trailers-only response) with `http_status`, grpc-status and
// grpc-message. A streaming call's steps are responses with `streaming`
// set: the first brings the response headers, each its `messages`, and the
// one with `stream_end` the trailers with `status` and `message` (alone,
// a trailers-only response, when nothing went before).
struct CallResponse {
  int http_status = 200;  // 415 or 405 for requests that are not gRPC
  GrpcStatus status = GrpcStatus::kOk;
  std::string message;         // grpc-message before percent-encoding
  std::string reply;           // the reply message, for kOk
  bool identity_only = false;  // add grpc-accept-encoding: identity
  // A malformed HTTP/2 request gets no response, only RST_STREAM with
  // PROTOCOL_ERROR (and the fields above mean nothing).
  bool reset = false;
  bool streaming = false;
  std::vector<std::string> messages;  // a streaming step's messages
  bool stream_end = false;
};

// grpc-message's encoding: bytes outside 0x20-0x7E and '%' as %XX.
std::string PercentEncode(std::string_view text);

// Reads grpc-timeout: 1 to 8 digits and a unit (H M S m u n). Values above
// `longest` are taken as `longest`.
std::optional<Clock::duration> ParseGrpcTimeout(std::string_view text,
                                                Clock::duration longest = Limits{}.longest_timeout);

// One call of one of the methods in a table: a unary method's, or a
// server-streaming method's, whose stream stays open until its handler ends
// it, its deadline passes or the connection goes. The answer is decided once; whatever arrives
// afterwards is ignored. The request headers are checked as HTTP/2 asks (lower-case names of token
// characters, values without NUL, CR or LF, the pseudo- headers :method, :scheme and :path once
// each and before the others, no connection-specific fields, te only "trailers"): a malformed
// request is reset. One departure: a :path without its leading slash, malformed for HTTP/2, is
// answered "malformed method name" like any path that is not /service/method. Failure texts (beside
// those of the method itself):
//   routing:    MethodTable::NotFound's texts (kUnimplemented)
//   not gRPC:   415, "invalid gRPC request content-type %q" (kInvalidArgument)
//               405, "invalid gRPC request method %q" (kInternal)
//   headers:    "grpc: request header list larger than max (%d vs. %d)"
//               (kResourceExhausted); "grpc: malformed grpc-timeout %q"
//   prefix:     "grpc: received message larger than max (%d vs. %d)"
//               (kResourceExhausted, decided from the declared length alone);
//               "grpc: compressed flag set with identity or empty encoding",
//               "grpc: received unexpected payload format %d" (kInternal);
//               "grpc: not enough memory to receive a message of %d bytes now"
//               (kResourceExhausted: the budgets are full)
//   truncated:  "grpc: request stream ended with no message",
//               "grpc: request stream ended inside the message prefix
//               (%d of 5 bytes)", "grpc: request stream ended inside the
//               message (%d of %d bytes)" (kInternal)
//   deadline:   "grpc: deadline exceeded" (kDeadlineExceeded)
class UnaryCall {
 public:
  // `limits`, `methods`, `budget` and `phase` (the server's, which a
  // streaming method is told) must outlive the call.
  UnaryCall(const Limits& limits, const MethodTable& methods, MessageBudget& budget,
            const ServerPhase& phase = kAlwaysServing)
      : limits_(limits), methods_(methods), budget_(budget), phase_(phase) {}
  ~UnaryCall() { ReleaseMessage(); }
  UnaryCall(const UnaryCall&) = delete;
  UnaryCall& operator=(const UnaryCall&) = delete;

  // One request header field; HTTP/2 names arrive in lower case.
  void AddHeader(std::string_view name, std::string_view value);
  // The request headers are complete; `end_stream` when nothing follows.
  void EndHeaders(Clock::time_point now, bool end_stream);
  // Request bytes. A complete message is answered at once by its method,
  // whose log lines go to `log`.
  void AddData(std::string_view chunk, Clock::time_point now, LineBatch& log);
  // The client ended its side of the stream.
  void EndStream();
  // Ends the call with kDeadlineExceeded if its deadline has passed, and
  // lets go of an answer held past its hold (Limits::early_answer_hold).
  void CheckDeadline(Clock::time_point now);

  // True when the call was decided before its message was complete and the
  // rest is worth stopping: the refused message was declared large, or
  // more than the limit of ignored bytes have arrived since. The server then
  // resets the stream with NO_ERROR once its response is out.
  bool UnwantedUpload() const;

  // The deadline from grpc-timeout, once the headers are complete.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // When a held answer is to go out, while one is held.
  std::optional<Clock::time_point> hold_until() const {
    return held_ ? std::optional<Clock::time_point>(hold_until_) : std::nullopt;
  }
  bool decided() const { return decided_; }
  // The method the path names, or null for any other path.
  const Method* method() const { return method_; }
  // The request message's length, once it has been received whole.
  uint32_t message_bytes() const { return message_bytes_; }
  // The response, once decided, not held and not yet taken; for a
  // streaming call, its next step.
  std::optional<CallResponse> TakeResponse();

  // The server's phase has changed: an open stream's method is told.
  void PhaseChanged(LineBatch& log);
  // True while a streaming call's stream is open.
  bool streaming() const { return streaming_; }

 private:
  void Decide(CallResponse response);
  void Fail(const Error& error) { Fail(ToGrpcStatus(error.code), error.message); }
  void Fail(GrpcStatus status, std::string message, int http_status = 200);
  void Release() { held_ = false; }
  void OnPrefix();
  void OnMessage(std::string_view message, Clock::time_point now, LineBatch& log);
  void ReleaseMessage();
  void StreamStep(LineBatch& log);
  void EndStreamWith(GrpcStatus status, std::string message);

  static const ServerPhase kAlwaysServing;

  const Limits& limits_;
  const MethodTable& methods_;
  MessageBudget& budget_;
  const ServerPhase& phase_;

  // Request headers.
  uint64_t header_bytes_ = 0;  // as HTTP/2 counts: name, value, 32
  bool malformed_ = false;
  bool regular_seen_ = false;  // a field other than a pseudo-header came
  uint8_t pseudo_seen_ = 0;    // bits of :method :scheme :path :authority
  bool is_post_ = false;
  const Method* method_ = nullptr;   // the method the path names exactly
  std::optional<std::string> path_;  // any other path
  std::string http_method_;          // any :method but POST
  bool is_grpc_ = false;             // content-type is application/grpc[+...]
  std::string content_type_;         // any other content-type
  std::string encoding_;
  std::optional<std::string> timeout_text_;
  std::optional<Clock::time_point> deadline_;

  // The message.
  bool headers_done_ = false;
  uint8_t prefix_[5] = {};
  uint32_t prefix_length_ = 0;
  uint32_t declared_length_ = 0;
  int64_t reserved_ = 0;
  std::string message_;
  uint32_t message_bytes_ = 0;

  bool message_complete_ = false;
  uint64_t ignored_bytes_ = 0;  // request bytes after the decision
  Clock::time_point now_{};     // of the event being handled
  bool held_ = false;
  Clock::time_point hold_until_{};
  bool decided_ = false;
  std::optional<CallResponse> response_;

  // A streaming call: its request, and whether its stream is open.
  std::string request_;
  bool streaming_ = false;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_UNARY_CALL_H_
