#include "rpc/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

namespace ombrix::rpc {
namespace {

// A header field whose name and value outlive the submission (string
// literals): nghttp2 need not copy them.
nghttp2_nv StaticField(std::string_view name, std::string_view value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
}

// A field whose value nghttp2 copies.
nghttp2_nv CopiedField(std::string_view name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NO_COPY_NAME};
}

std::string_view HttpStatusText(int status) {
  switch (status) {
    case 405:
      return "405";
    case 415:
      return "415";
    default:
      return "200";
  }
}

std::string_view GrpcStatusText(GrpcStatus status) {
  switch (status) {
    case GrpcStatus::kOk:
      return "0";
    case GrpcStatus::kInvalidArgument:
      return "3";
    case GrpcStatus::kDeadlineExceeded:
      return "4";
    case GrpcStatus::kNotFound:
      return "5";
    case GrpcStatus::kResourceExhausted:
      return "8";
    case GrpcStatus::kUnimplemented:
      return "12";
    case GrpcStatus::kInternal:
      return "13";
    case GrpcStatus::kUnavailable:
      return "14";
  }
  return "13";
}

constexpr size_t kFrameHeaderBytes = 9;
// A call whose stream ended without an answer: the client reset it, or the
// connection went.
constexpr int kCancelled = 1;
constexpr size_t kPrefaceBytes = 24;  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

// The GOAWAY code for a failure nghttp2 reports as fatal without sending a
// GOAWAY itself.
uint32_t GoawayCodeFor(int lib_error) {
  switch (lib_error) {
    case NGHTTP2_ERR_FLOODED:
    case NGHTTP2_ERR_TOO_MANY_CONTINUATIONS:
      return NGHTTP2_ENHANCE_YOUR_CALM;
    case NGHTTP2_ERR_BAD_CLIENT_MAGIC:
      return NGHTTP2_PROTOCOL_ERROR;
    default:
      return NGHTTP2_INTERNAL_ERROR;
  }
}

// The opaque data of the server's own PINGs, told apart by their ACKs.
constexpr uint8_t kKeepalivePing[8] = {'k', 'e', 'e', 'p', 'a', 'l', 'i', 'v'};
constexpr uint8_t kGracefulEndPing[8] = {'g', 'o', 'a', 'w', 'a', 'y', '!', '!'};

constexpr Clock::duration kOff = Clock::duration::zero();

// `d` times a factor drawn evenly from 0.9 to 1.1, so that connections
// opened together do not all end together.
Clock::duration Jittered(Clock::duration d) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_real_distribution<double> factor(0.9, 1.1);
  return std::chrono::duration_cast<Clock::duration>(d * factor(random));
}

}  // namespace

// One request stream: the call, its timer, and the reply's bytes while they
// are sent. The session owns its open streams (those still open when it
// ends are freed with it, as nghttp2 calls no callback when a session is
// deleted, and all of them are decided when the client closes its side).
struct Http2Session::Stream {
  Stream(const Limits& limits, const MethodTable& methods, MessageBudget& budget,
         const ServerPhase& phase, uint64_t connection, int32_t stream_id)
      : call(limits, methods, budget, phase), id(stream_id), timer(connection, stream_id) {}
  UnaryCall call;
  const int32_t id;
  TimerHeap::Timer timer;  // the call's deadline or the end of its hold
  std::string body;        // reply messages, each behind its 5-byte prefix
  size_t sent = 0;
  bool submitted = false;  // the response headers are submitted
  bool ending = false;     // the trailers follow the body
  bool deferred = false;   // the body is sent and more is to come
  GrpcStatus end_status = GrpcStatus::kOk;
  std::string end_message;
  bool response_sent = false;  // its last frame has left
  bool reset_sent = false;
  bool counting = false;              // started and not yet ended, for the metrics
  size_t streamed_bytes = 0;          // a streaming call's messages so far, for the metrics
  Clock::time_point started{};        // when its request headers were complete
  std::list<Stream>::iterator place;  // in the session's streams_
};

// nghttp2's callbacks, with the session as user data.
struct Http2Session::Callbacks {
  static Http2Session& Self(void* user) { return *static_cast<Http2Session*>(user); }

  static bool IsRequest(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (!IsRequest(frame)) return 0;
    Http2Session& self = Self(user);
    const int32_t id = frame->hd.stream_id;
    Stream& stream = self.streams_.emplace_front(self.limits_, self.methods_, self.budget_,
                                                 self.phase_, self.connection_, id);
    stream.place = self.streams_.begin();
    // Fails only for a stream nghttp2 does not know, which cannot be the
    // one whose HEADERS it is reading.
    if (nghttp2_session_set_stream_user_data(session, id, &stream) != 0) {
      self.streams_.erase(stream.place);
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                      void* user) {
    if (!IsRequest(frame)) return 0;  // the client's trailers mean nothing here
    if (Stream* stream = Self(user).Find(frame->hd.stream_id)) {
      stream->call.AddHeader({reinterpret_cast<const char*>(name), name_length},
                             {reinterpret_cast<const char*>(value), value_length});
    }
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Http2Session& self = Self(user);
    const int32_t id = frame->hd.stream_id;
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
      case NGHTTP2_SETTINGS:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0 && !self.handshake_done_) {
          self.handshake_done_ = true;
          self.StartLife();
        }
        return 0;
      case NGHTTP2_PING:
        if (frame->hd.flags & NGHTTP2_FLAG_ACK) self.OnPingAck(frame->ping.opaque_data);
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    Stream* stream = self.Find(id);
    if (stream == nullptr) return 0;
    if (IsRequest(frame)) {
      stream->call.EndHeaders(self.now_, end_stream);
      self.CountStart(*stream);
    } else if (end_stream) {
      stream->call.EndStream();
    }
    self.Submit(id, *stream);
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t length, void* user) {
    Http2Session& self = Self(user);
    if (Stream* stream = self.Find(stream_id)) {
      stream->call.AddData({reinterpret_cast<const char*>(data), length}, self.now_, self.log_);
      self.Submit(stream_id, *stream);
      self.StopUnwantedUpload(*stream);
    }
    return 0;
  }

  static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Http2Session& self = Self(user);
    const int32_t id = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) {
      self.server_spoke_ = true;
    } else if (frame->hd.type == NGHTTP2_GOAWAY && self.stop_after_goaway_) {
      self.stopped_ = true;
    } else if (frame->hd.type == NGHTTP2_GOAWAY && self.graceful_ping_due_ &&
               frame->goaway.last_stream_id == INT32_MAX) {
      self.graceful_ping_due_ = false;
      if (nghttp2_submit_ping(self.session_, NGHTTP2_FLAG_NONE, kGracefulEndPing) != 0) {
        self.broken_ = true;
        self.reading_ = false;
      }
    }
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      self.RememberReset(id);
      if (self.metrics_ != nullptr && frame->rst_stream.error_code == NGHTTP2_REFUSED_STREAM) {
        self.metrics_->StreamRefused();
      }
    } else if (frame->hd.type == NGHTTP2_GOAWAY) {
      if (self.metrics_ != nullptr) self.metrics_->GoawaySent(frame->goaway.error_code);
    } else if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
               (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      if (Stream* stream = self.Find(id)) {
        stream->response_sent = true;
        self.StopUnwantedUpload(*stream);
      }
    }
    return 0;
  }

  // A request HEADERS frame nghttp2 refuses (the 101st stream, say) is
  // reset: trailers sent before the client saw that are to be ignored.
  static int OnInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS) Self(user).RememberReset(frame->hd.stream_id);
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    Http2Session& self = Self(user);
    if (Stream* stream = self.Find(stream_id)) {
      self.CountEnd(*stream, kCancelled, 0);
      self.streams_.erase(stream->place);
      if (self.streams_.empty()) self.idle_since_ = self.now_;
    }
    return 0;
  }

  // The reply: prefix and message in one DATA frame, then the trailers. A
  // stream's body that is sent while more is to come waits (deferred) until
  // its next step.
  static ssize_t ReadBody(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Stream*>(source->ptr);
    const size_t n = std::min(length, stream->body.size() - stream->sent);
    if (n == 0 && !stream->ending) {
      stream->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    std::memcpy(buf, stream->body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->body.size()) {
      if (!stream->ending) {
        stream->body.clear();
        stream->sent = 0;
        return static_cast<ssize_t>(n);
      }
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      int rv;
      if (stream->end_status == GrpcStatus::kOk) {
        const nghttp2_nv trailers[] = {StaticField("grpc-status", "0")};
        rv = nghttp2_submit_trailer(session, stream_id, trailers, 1);
      } else {
        const std::string message = PercentEncode(stream->end_message);
        const nghttp2_nv trailers[] = {
            StaticField("grpc-status", GrpcStatusText(stream->end_status)),
            CopiedField("grpc-message", message)};
        rv = nghttp2_submit_trailer(session, stream_id, trailers, 2);
      }
      if (rv != 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(const Limits& limits, const MethodTable& methods,
                           MessageBudget& process_budget, LineBatch& log, TimerHeap* timers,
                           uint64_t connection, metrics::CallMetrics* metrics)
    : limits_(limits),
      methods_(methods),
      budget_(limits.connection_message_budget, &process_budget),
      log_(log),
      timers_(timers),
      connection_(connection),
      metrics_(metrics),
      preface_left_(kPrefaceBytes),
      reset_tokens_(static_cast<double>(limits.stream_reset_burst)),
      resets_(std::max<size_t>(1, limits.remembered_resets), 0),
      life_timer_(connection, kLifeTimer) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    broken_ = true;
    reading_ = false;
    return;
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::OnFrameSent);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks,
                                                               Callbacks::OnInvalidFrame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::OnStreamClose);

  // Closed streams are kept only for priorities, which a unary server
  // does not need; without them memory stays flat under churn.
  nghttp2_option_set_no_closed_streams(option, 1);
  // The request's fields are checked by UnaryCall, which answers a path
  // without its leading slash as gRPC does instead of resetting the stream.
  nghttp2_option_set_no_http_messaging(option, 1);
  nghttp2_option_set_max_continuations(option, limits_.max_continuation_frames);
  nghttp2_option_set_max_outbound_ack(option, limits_.max_queued_acks);
  // The session counts RST_STREAM itself and answers a burst with
  // ENHANCE_YOUR_CALM; nghttp2's own count (which would send INTERNAL_ERROR)
  // is set twice as loose, so that it never acts first.
  nghttp2_option_set_stream_reset_rate_limit(
      option, static_cast<uint64_t>(2 * limits_.stream_reset_burst),
      static_cast<uint64_t>(2 * limits_.stream_resets_per_second));
  const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) {
    session_ = nullptr;
    broken_ = true;
    reading_ = false;
    return;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.max_header_list_bytes},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings,
                              sizeof settings / sizeof settings[0]) != 0) {
    broken_ = true;
    reading_ = false;
  }
}

// The session goes first: nghttp2 calls nothing back while it is deleted,
// and the streams it pointed to go with the list afterwards.
Http2Session::~Http2Session() {
  nghttp2_session_del(session_);
  for (Stream& stream : streams_) CountEnd(stream, kCancelled, 0);
}

void Http2Session::CountStart(Stream& stream) {
  if (metrics_ == nullptr) return;
  stream.counting = true;
  stream.started = now_;
  metrics_->CallStarted(methods_.IndexOf(stream.call.method()));
}

void Http2Session::CountEnd(Stream& stream, int status, size_t sent_bytes) {
  if (!stream.counting) return;
  stream.counting = false;
  metrics_->CallEnded(methods_.IndexOf(stream.call.method()), status, stream.started, sent_bytes,
                      stream.call.message_bytes());
}

bool Http2Session::Receive(std::string_view bytes, Clock::time_point now) {
  now_ = now;
  if (!bytes.empty()) last_read_ = now;
  while (reading_ && !bytes.empty()) bytes.remove_prefix(Feed(bytes));
  // nghttp2 ended the session itself (a connection error, its GOAWAY
  // queued), or the client's GOAWAY left nothing to serve.
  if (reading_ && nghttp2_session_want_read(session_) == 0) reading_ = false;
  // An ending connection is timed by its closing alone.
  if (!reading_) life_timer_.Cancel();
  return reading_;
}

// nghttp2 is fed a frame at a time, and the answers earlier frames decided
// are taken out before the next frame is fed: a later frame that ends the
// connection (nghttp2 then sends nothing but its GOAWAY) cannot take the
// answers of calls already complete with it. The frame's header is seen
// first, for the checks nghttp2 does not make.
size_t Http2Session::Feed(std::string_view bytes) {
  size_t used = 0;
  std::string_view pass;  // what nghttp2 gets now
  if (preface_left_ > 0) {
    used = std::min(preface_left_, bytes.size());
    preface_left_ -= used;
    pass = bytes.substr(0, used);
  } else if (payload_left_ > 0) {
    used = std::min(payload_left_, bytes.size());
    payload_left_ -= used;
    pass = bytes.substr(0, used);
  } else {
    // A frame header, in one piece or gathered from several.
    std::string_view header;
    if (header_have_ == 0 && bytes.size() >= kFrameHeaderBytes) {
      header = bytes.substr(0, kFrameHeaderBytes);
    } else {
      used = std::min(kFrameHeaderBytes - header_have_, bytes.size());
      std::memcpy(header_.data() + header_have_, bytes.data(), used);
      header_have_ += used;
      if (header_have_ < kFrameHeaderBytes) return used;
      header_have_ = 0;
      header = std::string_view(header_.data(), kFrameHeaderBytes);
    }
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(header[i]); };
    const size_t length = size_t{byte(0)} << 16 | size_t{byte(1)} << 8 | byte(2);
    const auto stream_id = static_cast<int32_t>(
        (uint32_t{byte(5)} << 24 | uint32_t{byte(6)} << 16 | uint32_t{byte(7)} << 8 | byte(8)) &
        0x7FFFFFFF);
    // The answers earlier frames decided are taken out before this frame is
    // looked at (a stream answered in full is then closed) and fed.
    if (answers_waiting_) Serialize(SIZE_MAX);
    switch (Admit(byte(3), byte(4), stream_id, length)) {
      case Verdict::kEnd:
        return bytes.size();
      case Verdict::kSkip:  // a frame without payload that nghttp2 does not see
        return used > 0 ? used : kFrameHeaderBytes;
      case Verdict::kPass:
        break;
    }
    if (used > 0) {
      // The gathered header goes first, alone; the payload follows.
      pass = header;
      payload_left_ = length;
    } else {
      used = std::min(bytes.size(), kFrameHeaderBytes + length);
      payload_left_ = kFrameHeaderBytes + length - used;
      pass = bytes.substr(0, used);
    }
  }
  const ssize_t n = nghttp2_session_mem_recv(
      session_, reinterpret_cast<const uint8_t*>(pass.data()), pass.size());
  if (n < 0) {
    // Fatal for nghttp2, which then sends nothing itself: a flood, too
    // many CONTINUATION frames, a bad preface.
    End(GoawayCodeFor(static_cast<int>(n)));
    return bytes.size();
  }
  return used;
}

Http2Session::Verdict Http2Session::Admit(uint8_t type, uint8_t flags, int32_t stream_id,
                                          size_t length) {
  switch (type) {
    case NGHTTP2_RST_STREAM:
      if (TakeStreamReset()) return Verdict::kPass;
      End(NGHTTP2_ENHANCE_YOUR_CALM);
      return Verdict::kEnd;
    case NGHTTP2_SETTINGS:
      // nghttp2 enforces the announced MAX_CONCURRENT_STREAMS once the
      // client has acknowledged it, by ending the whole connection when a
      // stream goes beyond; before that, by refusing that stream alone
      // (REFUSED_STREAM), as HTTP/2 asks. The acknowledgement is kept from
      // it, so that the 101st stream is refused and the hundred go on. It
      // changes nothing else: the server's SETTINGS change no other value
      // nghttp2 applies to what it receives.
      return (flags & NGHTTP2_FLAG_ACK) && length == 0 && stream_id == 0 ? Verdict::kSkip
                                                                         : Verdict::kPass;
    case NGHTTP2_PING:
      if ((flags & NGHTTP2_FLAG_ACK) == 0 && !AcceptPing()) {
        End(NGHTTP2_ENHANCE_YOUR_CALM, "too_many_pings");
        return Verdict::kEnd;
      }
      return Verdict::kPass;
    case NGHTTP2_HEADERS:
      // A client's stream ids are odd and rise. nghttp2 ignores HEADERS on
      // an even id, and on a lower id it has forgotten, and that client
      // would wait for ever.
      if (stream_id % 2 == 0) {
        End(NGHTTP2_PROTOCOL_ERROR);
        return Verdict::kEnd;
      }
      // Below the highest id, only trailers on a stream still open (or one
      // the server has just reset) are HEADERS. A stream that is merely
      // idle (a PRIORITY frame named it) was closed when a higher one was
      // opened.
      if (stream_id > highest_stream_) {
        highest_stream_ = stream_id;
      } else if (nghttp2_stream* stream = nghttp2_session_find_stream(session_, stream_id);
                 (stream == nullptr ||
                  nghttp2_stream_get_state(stream) == NGHTTP2_STREAM_STATE_IDLE) &&
                 !((flags & NGHTTP2_FLAG_END_STREAM) && RecentlyReset(stream_id))) {
        End(NGHTTP2_PROTOCOL_ERROR);
        return Verdict::kEnd;
      }
      return Verdict::kPass;
    default:
      return Verdict::kPass;
  }
}

bool Http2Session::TakeStreamReset() {
  const double elapsed = std::chrono::duration<double>(now_ - reset_refill_).count();
  reset_refill_ = now_;
  reset_tokens_ =
      std::min<double>(static_cast<double>(limits_.stream_reset_burst),
                       reset_tokens_ + std::max(0.0, elapsed) *
                                           static_cast<double>(limits_.stream_resets_per_second));
  if (reset_tokens_ < 1) return false;
  reset_tokens_ -= 1;
  return true;
}

void Http2Session::RememberReset(int32_t stream_id) {
  resets_[next_reset_] = stream_id;
  next_reset_ = (next_reset_ + 1) % resets_.size();
}

bool Http2Session::RecentlyReset(int32_t stream_id) const {
  return std::find(resets_.begin(), resets_.end(), stream_id) != resets_.end();
}

void Http2Session::Serialize(size_t limit) {
  answers_waiting_ = false;
  // want_write first: it spares the last, empty, call, which costs as much
  // as a frame.
  while (!broken_ && !stopped_ && out_.size() < limit &&
         nghttp2_session_want_write(session_) != 0) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      broken_ = true;
      reading_ = false;
      return;
    }
    // nghttp2 reports a frame sent (OnFrameSent) in the call that gives
    // its bytes: once the GOAWAY of an End with debug data is here, the
    // loop stops and nothing follows it.
    if (n == 0) return;
    out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
}

bool Http2Session::Produce(std::string& out, size_t limit) {
  const size_t room = limit > out.size() ? limit - out.size() : 0;
  Serialize(room);
  // A client that closed its side hears GOAWAY once all else is out.
  if (client_closed_ && !ended_ && !broken_ && out_.size() < room &&
      nghttp2_session_want_write(session_) == 0) {
    End(NGHTTP2_NO_ERROR);
    Serialize(room);
  }
  if (out.empty()) {
    out.swap(out_);
  } else {
    out += out_;
  }
  out_.clear();
  if (life_timer_.scheduled() && (!reading_ || !Alive())) life_timer_.Cancel();
  return !broken_;
}

void Http2Session::End(uint32_t error_code, std::string_view debug_data) {
  reading_ = false;
  if (ended_ || broken_) return;
  // The answers decided so far go before the GOAWAY: once it is queued,
  // nghttp2 sends nothing more for any stream.
  Serialize(SIZE_MAX);
  ended_ = true;
  life_timer_.Cancel();
  if (broken_) return;
  const int32_t last = nghttp2_session_get_last_proc_stream_id(session_);
  int rv;
  if (debug_data.empty()) {
    rv = nghttp2_session_terminate_session2(session_, last, error_code);
  } else {
    // nghttp2 ends a session with debug data only by its own choice; the
    // session stops itself once this GOAWAY has left (see Serialize).
    rv = nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last, error_code,
                               reinterpret_cast<const uint8_t*>(debug_data.data()),
                               debug_data.size());
    stop_after_goaway_ = true;
  }
  if (rv != 0) broken_ = true;
}

void Http2Session::BeginGracefulEnd(Clock::time_point now) {
  now_ = now;
  if (graceful_ != GracefulEnd::kNone || ended_ || broken_) return;
  graceful_ = GracefulEnd::kNoticed;
  // The PING follows the GOAWAY once that has left (see OnFrameSent):
  // nghttp2 would send a PING first, and a client that answered it before
  // reading the GOAWAY could have a stream refused.
  if (nghttp2_submit_shutdown_notice(session_) != 0) {
    broken_ = true;
    reading_ = false;
    return;
  }
  graceful_ping_due_ = true;
  if (limits_.goaway_ack_wait == kOff) {
    SendFinalGoaway();
  } else {
    goaway_ack_due_ = now + limits_.goaway_ack_wait;
  }
  ArmLife();
}

void Http2Session::SendFinalGoaway() {
  graceful_ = GracefulEnd::kFinal;
  goaway_ack_due_.reset();
  // Streams above the last one taken are closed when this GOAWAY leaves;
  // nghttp2 ignores new ones from then on, and once the streams taken are
  // done it wants neither to read nor to write: the session is over.
  if (nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                            nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                            nullptr, 0) != 0) {
    broken_ = true;
    reading_ = false;
  }
}

void Http2Session::OnPingAck(const uint8_t* opaque_data) {
  if (std::memcmp(opaque_data, kKeepalivePing, 8) == 0) {
    keepalive_ack_due_.reset();
  } else if (std::memcmp(opaque_data, kGracefulEndPing, 8) == 0 &&
             graceful_ == GracefulEnd::kNoticed) {
    // The client has seen the first GOAWAY: every stream it opened before
    // is known now.
    SendFinalGoaway();
  }
}

// gRPC's rule: a PING sooner than the least interval after the previous one
// is a strike, unless the server has sent HEADERS or DATA since, which
// forgives every strike so far.
bool Http2Session::AcceptPing() {
  const std::optional<Clock::time_point> previous = last_client_ping_;
  last_client_ping_ = now_;
  if (server_spoke_) {
    server_spoke_ = false;
    ping_strikes_ = 0;
    return true;
  }
  if (!previous) return true;
  const Clock::duration least = streams_.empty() && !limits_.keepalive_permit_without_calls
                                    ? kIdlePingInterval
                                    : limits_.keepalive_min_time;
  return now_ - *previous >= least || ++ping_strikes_ < limits_.max_ping_strikes;
}

void Http2Session::StartLife() {
  life_started_ = true;
  idle_since_ = now_;
  last_read_ = now_;
  last_keepalive_ = now_;
  if (limits_.max_connection_age != kOff) age_due_ = now_ + Jittered(limits_.max_connection_age);
  ArmLife();
}

bool Http2Session::CheckLife(Clock::time_point now) {
  now_ = now;
  if (ended_ || broken_ || !Alive()) return reading_;
  if ((grace_due_ && now >= *grace_due_) || (keepalive_ack_due_ && now >= *keepalive_ack_due_)) {
    // The calls had their grace, or the peer has gone: the connection
    // closes, calls or not.
    End(NGHTTP2_NO_ERROR);
    return reading_;
  }
  if (goaway_ack_due_ && now >= *goaway_ack_due_) SendFinalGoaway();
  if (life_started_ && graceful_ == GracefulEnd::kNone) {
    if (age_due_ && now >= *age_due_) {
      BeginGracefulEnd(now);
      if (limits_.max_connection_age_grace != kOff) {
        grace_due_ = now + limits_.max_connection_age_grace;
      }
    } else if (limits_.max_connection_idle != kOff && streams_.empty() &&
               now >= idle_since_ + limits_.max_connection_idle) {
      BeginGracefulEnd(now);
    }
  }
  if (life_started_ && limits_.keepalive_time != kOff && !keepalive_ack_due_ &&
      now >= std::max(last_read_, last_keepalive_) + limits_.keepalive_time) {
    if (nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, kKeepalivePing) != 0) {
      broken_ = true;
      reading_ = false;
      return reading_;
    }
    last_keepalive_ = now;
    if (limits_.keepalive_timeout != kOff) keepalive_ack_due_ = now + limits_.keepalive_timeout;
  }
  ArmLife();
  return reading_;
}

void Http2Session::ArmLife() {
  if (timers_ == nullptr) return;
  if (!reading_) {
    life_timer_.Cancel();
    return;
  }
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  if (goaway_ack_due_) consider(*goaway_ack_due_);
  if (grace_due_) consider(*grace_due_);
  if (life_started_) {
    if (graceful_ == GracefulEnd::kNone) {
      if (age_due_) consider(*age_due_);
      // While streams are open the connection cannot be idle before
      // max_connection_idle from now; the timer then looks again.
      if (limits_.max_connection_idle != kOff) {
        consider((streams_.empty() ? idle_since_ : now_) + limits_.max_connection_idle);
      }
    }
    if (keepalive_ack_due_) {
      consider(*keepalive_ack_due_);
    } else if (limits_.keepalive_time != kOff) {
      consider(std::max(last_read_, last_keepalive_) + limits_.keepalive_time);
    }
  }
  if (!next) {
    life_timer_.Cancel();
  } else if (!life_timer_.scheduled() || life_timer_.when() != *next) {
    timers_->Schedule(life_timer_, *next);
  }
}

void Http2Session::CheckDeadline(int32_t stream_id, Clock::time_point now) {
  if (Stream* stream = Find(stream_id)) {
    now_ = now;
    stream->call.CheckDeadline(now);
    Submit(stream_id, *stream);
  }
}

bool Http2Session::Drain(Clock::time_point now) {
  now_ = now;
  if (phase_ == ServerPhase::kDraining) return reading_;
  phase_ = ServerPhase::kDraining;
  if (ended_ || broken_ || client_closed_) return reading_;
  // Streams a client opens before it sees the first GOAWAY are still
  // served, and answered. So too on a connection whose client has not been
  // heard yet: its preface and first call may be on their way already (a
  // balancer writes them together as soon as it has connected).
  BeginGracefulEnd(now);
  answers_waiting_ = true;
  // Open streams of streaming methods learn the new phase.
  for (Stream& stream : streams_) {
    if (stream.call.streaming()) {
      stream.call.PhaseChanged(log_);
      Submit(stream.id, stream);
    }
  }
  return reading_;
}

void Http2Session::ClientClosed(Clock::time_point now) {
  now_ = now;
  reading_ = false;
  if (client_closed_) return;
  client_closed_ = true;
  if (ended_ || broken_) return;
  // Submitting closes no stream (that happens as frames are sent), so the
  // list holds still while it is walked.
  for (Stream& stream : streams_) {
    stream.call.CheckDeadline(now);
    stream.call.EndStream();
    Submit(stream.id, stream);
  }
}

bool Http2Session::Alive() const {
  if (!out_.empty()) return true;
  if (broken_ || stopped_) return false;
  if (client_closed_ && !ended_) return true;  // its GOAWAY is still to come
  return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

Http2Session::Stream* Http2Session::Find(int32_t stream_id) const {
  return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, stream_id));
}

void Http2Session::Arm(Stream& stream) {
  if (timers_ == nullptr) return;
  std::optional<Clock::time_point> when = stream.call.hold_until();
  if (!when && !stream.call.decided()) when = stream.call.deadline();
  if (!when) {
    stream.timer.Cancel();
  } else if (!stream.timer.scheduled() || stream.timer.when() != *when) {
    timers_->Schedule(stream.timer, *when);
  }
}

// A call refused before its message was complete while the client still
// sends a large message: once the response is out, the rest is declined
// with RST_STREAM(NO_ERROR). Small remainders are read instead: some
// clients (curl 7.88) fail on such a reset although HTTP/2 says they
// must keep the response.
void Http2Session::StopUnwantedUpload(Stream& stream) {
  if (stream.response_sent && !stream.reset_sent && stream.call.UnwantedUpload() &&
      // 0: the client's side is still open (1 closed, -1 no such stream).
      nghttp2_session_get_stream_remote_close(session_, stream.id) == 0) {
    Reset(stream.id, NGHTTP2_NO_ERROR);
    stream.reset_sent = true;
  }
}

void Http2Session::Reset(int32_t stream_id, uint32_t error_code) {
  // Its one error that is not fatal, an invalid argument, is stream 0,
  // which no call has.
  const int rv = nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, error_code);
  if (nghttp2_is_fatal(rv)) broken_ = true;
  RememberReset(stream_id);
  answers_waiting_ = true;
}

void Http2Session::Submit(int32_t stream_id, Stream& stream) {
  std::optional<CallResponse> response = stream.call.TakeResponse();
  if (response) {
    answers_waiting_ = true;
    if (response->streaming) {
      // A streaming call is counted at its end, with every message it sent.
      for (const std::string& m : response->messages) stream.streamed_bytes += m.size();
      if (response->stream_end) {
        CountEnd(stream, static_cast<int>(response->status), stream.streamed_bytes);
      }
    } else {
      CountEnd(stream,
               response->reset ? static_cast<int>(GrpcStatus::kInternal)
                               : static_cast<int>(response->status),
               response->status == GrpcStatus::kOk ? response->reply.size() : 0);
    }
    if (response->reset) {
      Reset(stream_id, NGHTTP2_PROTOCOL_ERROR);
    } else if (response->streaming) {
      SubmitStep(stream_id, stream, *response);
    } else if (response->status == GrpcStatus::kOk) {
      SubmitReply(stream_id, stream, response->reply);
    } else {
      SubmitStatus(stream_id, *response);
    }
  }
  Arm(stream);
}

void Http2Session::SubmitReply(int32_t stream_id, Stream& stream, const std::string& reply) {
  const nghttp2_nv headers[] = {StaticField(":status", "200"),
                                StaticField("content-type", "application/grpc")};
  const auto length = static_cast<uint32_t>(reply.size());
  stream.body.reserve(5 + length);
  stream.body.push_back('\0');  // not compressed
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.body.push_back(static_cast<char>(length >> shift));
  }
  stream.body += reply;
  stream.ending = true;
  stream.submitted = true;
  nghttp2_data_provider provider;
  provider.source.ptr = &stream;
  provider.read_callback = Callbacks::ReadBody;
  Check(stream_id, nghttp2_submit_response(session_, stream_id, headers, 2, &provider));
}

// A streaming call's step: its messages join the body, which the response
// headers start or which goes on where it was deferred; the trailers follow
// its end.
void Http2Session::SubmitStep(int32_t stream_id, Stream& stream, CallResponse& step) {
  if (!stream.submitted && step.messages.empty() && step.stream_end) {
    SubmitStatus(stream_id, step);
    return;
  }
  for (const std::string& m : step.messages) {
    const auto length = static_cast<uint32_t>(m.size());
    stream.body.push_back('\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
      stream.body.push_back(static_cast<char>(length >> shift));
    }
    stream.body += m;
  }
  if (step.stream_end) {
    stream.ending = true;
    stream.end_status = step.status;
    stream.end_message = std::move(step.message);
  }
  if (!stream.submitted) {
    stream.submitted = true;
    const nghttp2_nv headers[] = {StaticField(":status", "200"),
                                  StaticField("content-type", "application/grpc")};
    nghttp2_data_provider provider;
    provider.source.ptr = &stream;
    provider.read_callback = Callbacks::ReadBody;
    Check(stream_id, nghttp2_submit_response(session_, stream_id, headers, 2, &provider));
  } else if (stream.deferred) {
    stream.deferred = false;
    const int rv = nghttp2_session_resume_data(session_, stream_id);
    if (nghttp2_is_fatal(rv)) {
      broken_ = true;
      reading_ = false;
    }
  }
}

// Trailers-only: the status in the one HEADERS frame, which ends the stream.
void Http2Session::SubmitStatus(int32_t stream_id, const CallResponse& response) {
  const std::string message = PercentEncode(response.message);
  nghttp2_nv fields[5] = {StaticField(":status", HttpStatusText(response.http_status)),
                          StaticField("content-type", "application/grpc"),
                          StaticField("grpc-status", GrpcStatusText(response.status)),
                          CopiedField("grpc-message", message)};
  size_t count = 4;
  if (response.identity_only) fields[count++] = StaticField("grpc-accept-encoding", "identity");
  Check(stream_id, nghttp2_submit_response(session_, stream_id, fields, count, nullptr));
}

// A response nghttp2 would not take (the stream is gone, or the session is
// out of memory): the stream is reset rather than left waiting.
void Http2Session::Check(int32_t stream_id, int submitted) {
  if (submitted == 0) return;
  if (nghttp2_is_fatal(submitted)) {
    broken_ = true;
    reading_ = false;
    return;
  }
  Reset(stream_id, NGHTTP2_INTERNAL_ERROR);
}

}  // namespace ombrix::rpc
