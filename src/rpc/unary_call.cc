/*
 * Checks one gRPC request and decides its single answer. AddHeader validates each field and notes
 * what matters. EndHeaders then checks the header-level failures in a fixed order. AddData feeds
 * bytes through OnPrefix, which reads the 5-byte prefix and reserves budget, and OnMessage, which
 * runs the method or its first stream step. EndStream and CheckDeadline cover truncation and
 * timeouts. Every outcome goes through Decide or EndStreamWith, which set decided_, store
 * response_ and return the budget. Decide may also hold the answer until TakeResponse is allowed
 * to hand it out.
 */
#include "rpc/unary_call.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/quote.h"

namespace ombrix::rpc {
namespace {

// "application/grpc", alone or followed by "+codec" or parameters. Every
// codec is read as binary protobuf.
bool IsGrpcContentType(std::string_view value) {
  constexpr std::string_view kGrpc = "application/grpc";
  if (value.substr(0, kGrpc.size()) != kGrpc) return false;
  // For example, "application/grpc+proto" and "application/grpc;x=y" pass, while
  // "application/grpcx" fails.
  return value.size() == kGrpc.size() || value[kGrpc.size()] == '+' || value[kGrpc.size()] == ';';
}

// The characters of a header name HTTP/2 allows: lower-case token
// characters (RFC 9110's tchar without the upper-case letters). A table,
// because every name of every request is checked a character at a time.
constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> table{};
  // Covers the printable range without space; upper-case letters are false because HTTP/2 names
  // must arrive in lower case.
  for (int c = 0x21; c < 0x7F; ++c) table[c] = !(c >= 'A' && c <= 'Z');
  for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}")) {
    table[static_cast<uint8_t>(c)] = false;
  }
  return table;
}();

bool IsFieldName(std::string_view name) {
  // An empty name is never valid.
  if (name.empty()) return false;
  for (const char c : name) {
    if (!kNameCharacters[static_cast<uint8_t>(c)]) return false;
  }
  return true;
}

// A value without NUL, CR or LF.
bool IsFieldValue(std::string_view value) {
  for (const char c : value) {
    if (c == '\0' || c == '\r' || c == '\n') return false;
  }
  return true;
}

// Fields that belong to one HTTP/1 connection and may not appear in HTTP/2.
bool IsConnectionSpecific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

// Each pseudo-header gets its own bit, so one byte records which ones have been seen; :authority
// is tracked but not required.
enum PseudoHeader : uint8_t { kMethod = 1, kScheme = 2, kPath = 4, kAuthority = 8 };

uint8_t PseudoHeaderBit(std::string_view name) {
  if (name == ":method") return kMethod;
  if (name == ":scheme") return kScheme;
  if (name == ":path") return kPath;
  if (name == ":authority") return kAuthority;
  return 0;
}

}  // namespace

bool MessageBudget::Reserve(int64_t bytes) {
  // On failure compare_exchange_weak reloads `used`, so the limit is checked again against the
  // current value on every retry. For example, with limit 100 and 70 used, reserving 40 fails
  // because 110 is over the limit.
  int64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (used + bytes > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  // The parent is asked only after this level succeeds, and this level's share is given back if
  // the parent refuses, so a failed Reserve leaves both counters as they were.
  if (parent_ != nullptr && !parent_->Reserve(bytes)) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void MessageBudget::Release(int64_t bytes) {
  // Undoes a Reserve at every level of the chain.
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  if (parent_ != nullptr) parent_->Release(bytes);
}

GrpcStatus ToGrpcStatus(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidArgument:
      return GrpcStatus::kInvalidArgument;
    case ErrorCode::kDeadlineExceeded:
      return GrpcStatus::kDeadlineExceeded;
    case ErrorCode::kNotFound:
      return GrpcStatus::kNotFound;
    case ErrorCode::kResourceExhausted:
      return GrpcStatus::kResourceExhausted;
    case ErrorCode::kUnimplemented:
      return GrpcStatus::kUnimplemented;
    case ErrorCode::kUnavailable:
      return GrpcStatus::kUnavailable;
    case ErrorCode::kOutOfRange:
    case ErrorCode::kFailedPrecondition:
    case ErrorCode::kInternal:
      break;
  }
  // kOutOfRange, kFailedPrecondition and kInternal, and any value outside the enum, all end up as
  // kInternal.
  return GrpcStatus::kInternal;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    // '%' is escaped so that a literal percent cannot be read as an escape. For example, "a%b\n"
    // becomes "a%25b%0A".
    if (b >= 0x20 && b <= 0x7E && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::optional<Clock::duration> ParseGrpcTimeout(std::string_view text, Clock::duration longest) {
  // At most 8 digits keeps the value below 10^8, so `value * 10` never overflows.
  if (text.size() < 2 || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  // Every character before the unit must be a digit; signs and spaces are rejected.
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  using std::chrono::duration_cast;
  std::chrono::nanoseconds ns;
  switch (text.back()) {
    case 'H':
      // Hours and minutes are compared before they are converted, which
      // could overflow.
      if (std::chrono::hours(value) > std::chrono::ceil<std::chrono::hours>(longest)) {
        return longest;
      }
      return std::min<Clock::duration>(std::chrono::hours(value), longest);
    case 'M':
      if (std::chrono::minutes(value) > std::chrono::ceil<std::chrono::minutes>(longest)) {
        return longest;
      }
      return std::min<Clock::duration>(std::chrono::minutes(value), longest);
    case 'S':
      // Even 99999999 seconds is about 10^17 ns, which fits in int64 nanoseconds.
      ns = std::chrono::seconds(value);
      break;
    case 'm':
      ns = std::chrono::milliseconds(value);
      break;
    case 'u':
      ns = std::chrono::microseconds(value);
      break;
    case 'n':
      ns = std::chrono::nanoseconds(value);
      break;
    default:
      return std::nullopt;
  }
  return duration_cast<Clock::duration>(ns);
}

void UnaryCall::AddHeader(std::string_view name, std::string_view value) {
  // Counted before any check, so ignored and malformed fields still add to the total; for example
  // "te: trailers" adds 2 + 8 + 32 = 42. Once over the limit, later fields are skipped and
  // EndHeaders reports it, unless the request is already malformed.
  header_bytes_ += name.size() + value.size() + 32;
  if (header_bytes_ > limits_.max_header_list_bytes || malformed_) return;
  if (!name.empty() && name[0] == ':') {
    const uint8_t bit = PseudoHeaderBit(name);
    // An unknown pseudo-header (bit 0), a repeated one, or any pseudo-header after a regular field
    // makes the request malformed.
    if (bit == 0 || (pseudo_seen_ & bit) || regular_seen_) malformed_ = true;
    pseudo_seen_ |= bit;
  } else {
    regular_seen_ = true;
    if (!IsFieldName(name) || IsConnectionSpecific(name) || (name == "te" && value != "trailers")) {
      malformed_ = true;
    }
  }
  if (!IsFieldValue(value)) malformed_ = true;
  if (malformed_) return;
  // A malformed request records nothing, because EndHeaders resets it anyway. A repeated regular
  // field such as content-type overwrites the earlier value.
  if (name == ":path") {
    method_ = methods_.Find(value);
    // The path is kept only when no method matches, for NotFound's text.
    if (method_ == nullptr) path_.emplace(value);
  } else if (name == ":method") {
    is_post_ = value == "POST";
    if (!is_post_) http_method_.assign(value);
  } else if (name == "content-type") {
    is_grpc_ = IsGrpcContentType(value);
    if (!is_grpc_) content_type_.assign(value);  // kept for the message
  } else if (name == "grpc-encoding") {
    encoding_.assign(value);
  } else if (name == "grpc-timeout") {
    timeout_text_.emplace(value);
  }
}

// The order of the checks decides which failure wins. For example, a GET with content-type
// text/plain gets 415, not 405, because content-type is checked first.
void UnaryCall::EndHeaders(Clock::time_point now, bool end_stream) {
  now_ = now;
  headers_done_ = true;
  message_complete_ = end_stream;
  constexpr uint8_t kRequired = kMethod | kScheme | kPath;
  if (malformed_ || (pseudo_seen_ & kRequired) != kRequired) {
    CallResponse r;
    r.reset = true;
    Decide(std::move(r));
    return;
  }
  if (header_bytes_ > limits_.max_header_list_bytes) {
    Fail(GrpcStatus::kResourceExhausted, "grpc: request header list larger than max (" +
                                             std::to_string(header_bytes_) + " vs. " +
                                             std::to_string(limits_.max_header_list_bytes) + ")");
    return;
  }
  if (!is_grpc_) {
    Fail(GrpcStatus::kInvalidArgument, "invalid gRPC request content-type " + Quote(content_type_),
         415);
    return;
  }
  if (!is_post_) {
    Fail(GrpcStatus::kInternal, "invalid gRPC request method " + Quote(http_method_), 405);
    return;
  }
  if (method_ == nullptr) {
    Fail(methods_.NotFound(path_.value_or("")));
    return;
  }
  // Only an empty or "identity" encoding is accepted. Any other is refused, and identity_only
  // tells the client which encoding to use.
  if (!encoding_.empty() && encoding_ != "identity") {
    CallResponse r;
    r.status = GrpcStatus::kUnimplemented;
    r.message = "grpc: Decompressor is not installed for grpc-encoding " + Quote(encoding_);
    r.identity_only = true;
    Decide(std::move(r));
    return;
  }
  if (timeout_text_) {
    const std::optional<Clock::duration> timeout =
        ParseGrpcTimeout(*timeout_text_, limits_.longest_timeout);
    if (!timeout) {
      Fail(GrpcStatus::kInternal, "grpc: malformed grpc-timeout " + Quote(*timeout_text_));
      return;
    }
    // The deadline is measured from the moment the headers completed.
    deadline_ = now + *timeout;
  }
  // Headers that end the stream leave no message to answer.
  if (end_stream) Fail(GrpcStatus::kInternal, "grpc: request stream ended with no message");
}

void UnaryCall::AddData(std::string_view chunk, Clock::time_point now, LineBatch& log) {
  now_ = now;
  // Once decided or streaming, bytes are only counted. Past the limit, the held answer is released
  // at once instead of waiting out the hold.
  if (decided_ || streaming_) {
    ignored_bytes_ += chunk.size();
    if (ignored_bytes_ > limits_.ignored_bytes_before_reset) Release();  // a large upload
    return;
  }
  // Data before the headers are complete is dropped.
  if (!headers_done_) return;
  // The usual case, a whole message in one piece, is answered in place.
  if (prefix_length_ == 0 && chunk.size() >= 5) {
    std::memcpy(prefix_, chunk.data(), 5);
    prefix_length_ = 5;
    chunk.remove_prefix(5);
    OnPrefix();
    if (decided_) return;
    if (chunk.size() >= declared_length_) {
      OnMessage(chunk.substr(0, declared_length_), now, log);
      return;
    }
  }
  while (!chunk.empty() && !decided_) {
    if (prefix_length_ < 5) {
      // The prefix may be split across chunks. With chunks of 3 and 4 bytes, the first copies 3
      // and returns; the second copies 2, reads the prefix, and appends its other 2 bytes to
      // message_.
      const size_t n = std::min<size_t>(5 - prefix_length_, chunk.size());
      std::memcpy(prefix_ + prefix_length_, chunk.data(), n);
      prefix_length_ += static_cast<uint32_t>(n);
      chunk.remove_prefix(n);
      if (prefix_length_ < 5) return;
      OnPrefix();
      // A zero-length message brings no data to trigger the completion check below, so it is
      // handled as soon as its prefix is read.
      if (!decided_ && declared_length_ == 0) OnMessage({}, now, log);
      continue;
    }
    const size_t n = std::min<size_t>(declared_length_ - message_.size(), chunk.size());
    message_.append(chunk.data(), n);
    chunk.remove_prefix(n);
    if (message_.size() == declared_length_) {
      // Moved into a local so the view passed to OnMessage stays valid while OnMessage and
      // ReleaseMessage clear message_.
      const std::string message = std::move(message_);
      OnMessage(message, now, log);
    }
  }
}

void UnaryCall::EndStream() {
  if (streaming_) return;  // the request was whole; the stream goes on
  // A decided call whose client has finished can send its held answer now.
  if (decided_) {
    Release();  // the client is done: the held answer can overtake nothing
    return;
  }
  if (!headers_done_) return;
  // The failure text depends on how far the message got: none of the prefix, part of it, or part
  // of the body.
  message_complete_ = true;  // whatever came is all there is
  if (prefix_length_ == 0) {
    Fail(GrpcStatus::kInternal, "grpc: request stream ended with no message");
  } else if (prefix_length_ < 5) {
    Fail(GrpcStatus::kInternal, "grpc: request stream ended inside the message prefix (" +
                                    std::to_string(prefix_length_) + " of 5 bytes)");
  } else {
    Fail(GrpcStatus::kInternal, "grpc: request stream ended inside the message (" +
                                    std::to_string(message_.size()) + " of " +
                                    std::to_string(declared_length_) + " bytes)");
  }
}

bool UnaryCall::UnwantedUpload() const {
  return decided_ && !message_complete_ &&
         (declared_length_ > limits_.unreserved_message_bytes ||
          ignored_bytes_ > limits_.ignored_bytes_before_reset);
}

void UnaryCall::CheckDeadline(Clock::time_point now) {
  now_ = now;
  // The hold is released before the deadline is checked, so a held answer goes out regardless.
  if (held_ && now >= hold_until_) Release();
  // An open stream ends with trailers, while an undecided call fails. A call that is already
  // decided and not streaming is left alone.
  if (streaming_ && deadline_ && now >= *deadline_) {
    EndStreamWith(GrpcStatus::kDeadlineExceeded, "grpc: deadline exceeded");
  } else if (!decided_ && deadline_ && now >= *deadline_) {
    Fail(GrpcStatus::kDeadlineExceeded, "grpc: deadline exceeded");
    Release();  // the client has given up waiting: no reason to hold
  }
}

std::optional<CallResponse> UnaryCall::TakeResponse() {
  if (held_) return std::nullopt;
  std::optional<CallResponse> r;
  // Swapping leaves response_ empty, so each response is handed out once; a streaming call's next
  // step starts a new one.
  r.swap(response_);
  return r;
}

// Uses now_, which the current event set; EndStream sets message_complete_ first, so it never
// leads to a hold.
void UnaryCall::Decide(CallResponse response) {
  decided_ = true;
  // Refused before the message was complete: wait a moment for the client
  // to end its side, unless what is still to come is known to be large.
  if (!message_complete_ && !response.reset &&
      declared_length_ <= limits_.unreserved_message_bytes) {
    held_ = true;
    hold_until_ = now_ + limits_.early_answer_hold;
  }
  // The budget and receive buffer are returned as soon as the answer is known.
  ReleaseMessage();
  response_ = std::move(response);
}

void UnaryCall::Fail(GrpcStatus status, std::string message, int http_status) {
  CallResponse r;
  r.http_status = http_status;
  r.status = status;
  r.message = std::move(message);
  Decide(std::move(r));
}

void UnaryCall::OnPrefix() {
  const uint8_t flag = prefix_[0];
  // The length is big-endian; prefix bytes 00 00 00 01 00 declare 256.
  declared_length_ = uint32_t{prefix_[1]} << 24 | uint32_t{prefix_[2]} << 16 |
                     uint32_t{prefix_[3]} << 8 | uint32_t{prefix_[4]};
  // The size is checked before the flag, so an oversized compressed message is reported as too
  // large.
  if (declared_length_ > limits_.max_request_bytes) {
    Fail(GrpcStatus::kResourceExhausted, "grpc: received message larger than max (" +
                                             std::to_string(declared_length_) + " vs. " +
                                             std::to_string(limits_.max_request_bytes) + ")");
    return;
  }
  if (flag == 1) {
    Fail(GrpcStatus::kInternal, "grpc: compressed flag set with identity or empty encoding");
    return;
  }
  if (flag != 0) {
    Fail(GrpcStatus::kInternal, "grpc: received unexpected payload format " + std::to_string(flag));
    return;
  }
  // Messages up to unreserved_message_bytes draw on no budget at all.
  if (declared_length_ > limits_.unreserved_message_bytes) {
    if (!budget_.Reserve(declared_length_)) {
      Fail(GrpcStatus::kResourceExhausted, "grpc: not enough memory to receive a message of " +
                                               std::to_string(declared_length_) + " bytes now");
      return;
    }
    reserved_ = declared_length_;
    // Reserving the full capacity lets appends proceed without reallocating; ReleaseMessage frees
    // it.
    message_.reserve(declared_length_);
  }
}

void UnaryCall::OnMessage(std::string_view message, Clock::time_point now, LineBatch& log) {
  message_complete_ = true;
  message_bytes_ = static_cast<uint32_t>(message.size());
  // Checked against the arrival time, even if CheckDeadline has not run yet.
  if (deadline_ && now >= *deadline_) {
    Fail(GrpcStatus::kDeadlineExceeded, "grpc: deadline exceeded");
    return;
  }
  // method_ is non-null here, because a call without a method is decided in EndHeaders, and
  // AddData then ignores its bytes.
  if (method_->stream != nullptr) {
    // The request lives as long as the stream, and so does its share of
    // the message budgets: open streams cannot hold more request bytes
    // than the budgets allow. The receive buffer goes now.
    request_.assign(message.data(), message.size());
    std::string().swap(message_);
    StreamStep(log);
    if (!streaming_) ReleaseMessage();
    return;
  }
  Result<std::string> reply = method_->handler(message, CallContext{limits_, phase_}, log);
  if (!reply.ok()) {
    Fail(reply.error());
    return;
  }
  CallResponse r;
  r.reply = std::move(reply).value();
  Decide(std::move(r));
}

// The phase used by calls constructed without a server phase.
const ServerPhase UnaryCall::kAlwaysServing = ServerPhase::kServing;

void UnaryCall::PhaseChanged(LineBatch& log) {
  if (streaming_) StreamStep(log);
}

// One step of a streaming method; the steps not yet taken out are merged.
void UnaryCall::StreamStep(LineBatch& log) {
  // The third context value is true only on the first step, before streaming_ is set.
  Result<StreamOutput> output =
      method_->stream(request_, CallContext{limits_, phase_, !streaming_}, log);
  if (!output.ok()) {
    // A failure on the first step becomes an ordinary trailers-only failure; after that, it ends
    // the open stream.
    if (streaming_) {
      EndStreamWith(ToGrpcStatus(output.error().code), output.error().message);
    } else {
      Fail(output.error());
    }
    return;
  }
  // Messages are appended to any step not yet taken out, which is how untaken steps merge.
  if (!response_) {
    response_.emplace();
    response_->streaming = true;
  }
  for (std::string& m : output.value().messages) response_->messages.push_back(std::move(m));
  streaming_ = true;
  if (output.value().end) {
    EndStreamWith(ToGrpcStatus(output.value().end->code), output.value().end->message);
  }
}

void UnaryCall::EndStreamWith(GrpcStatus status, std::string message) {
  if (!response_) {
    response_.emplace();
    response_->streaming = true;
  }
  // decided_ makes later data ignored, and the request and its budget are freed here.
  response_->stream_end = true;
  response_->status = status;
  response_->message = std::move(message);
  streaming_ = false;
  decided_ = true;
  std::string().swap(request_);
  ReleaseMessage();
}

void UnaryCall::ReleaseMessage() {
  // Can be called more than once, because reserved_ is zeroed; the destructor relies on this to
  // return the budget however the call ends.
  if (reserved_ > 0) {
    budget_.Release(reserved_);
    reserved_ = 0;
  }
  if (message_.capacity() > 0) std::string().swap(message_);
}

}  // namespace ombrix::rpc
