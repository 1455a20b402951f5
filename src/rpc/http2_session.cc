#include "rpc/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <optional>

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

}  // namespace

// One request stream: the call, and the reply's bytes while they are sent.
// Open streams form a list, so that those still open when the connection
// ends can be freed (nghttp2 calls no callback when a session is deleted).
struct Http2Session::Stream {
  Stream(MessageBudget& budget, Stream*& list) : call(budget), head(list), next(list) {
    if (next != nullptr) next->prev = this;
    head = this;
  }
  ~Stream() {
    if (prev != nullptr)
      prev->next = next;
    else
      head = next;
    if (next != nullptr) next->prev = prev;
  }
  UnaryCall call;
  std::string body;  // the 5-byte prefix and the reply message
  size_t sent = 0;
  bool hold_scheduled = false;  // a timer lets a held answer go
  bool response_sent = false;   // its last frame has left
  bool reset_sent = false;
  Stream*& head;
  Stream* prev = nullptr;
  Stream* next;
};

// nghttp2's callbacks, with the session as user data.
struct Http2Session::Callbacks {
  static Http2Session& Self(void* user) { return *static_cast<Http2Session*>(user); }

  static Stream* Find(nghttp2_session* session, int32_t stream_id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
  }

  static bool IsRequest(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (!IsRequest(frame)) return 0;
    Http2Session& self = Self(user);
    auto* stream = new Stream(self.budget_, self.streams_);
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream);
    return 0;
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                      size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                      void*) {
    if (!IsRequest(frame)) return 0;  // the client's trailers mean nothing here
    if (Stream* stream = Find(session, frame->hd.stream_id)) {
      stream->call.AddHeader({reinterpret_cast<const char*>(name), name_length},
                             {reinterpret_cast<const char*>(value), value_length});
    }
    return 0;
  }

  static int OnFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Http2Session& self = Self(user);
    const int32_t id = frame->hd.stream_id;
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (frame->hd.type) {
      case NGHTTP2_SETTINGS:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) self.handshake_done_ = true;
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    Stream* stream = Find(session, id);
    if (stream == nullptr) return 0;
    if (IsRequest(frame)) {
      stream->call.EndHeaders(self.now_, end_stream);
      if (!stream->call.decided() && stream->call.deadline()) {
        self.Schedule(*stream->call.deadline(), id);
      }
    } else if (end_stream) {
      stream->call.EndStream();
    }
    self.Submit(id, *stream);
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t length, void* user) {
    Http2Session& self = Self(user);
    if (Stream* stream = Find(session, stream_id)) {
      stream->call.AddData({reinterpret_cast<const char*>(data), length}, self.now_, self.log_);
      self.Submit(stream_id, *stream);
      StopUnwantedUpload(session, stream_id, *stream);
    }
    return 0;
  }

  static int OnFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      if (Stream* stream = Find(session, frame->hd.stream_id)) {
        stream->response_sent = true;
        StopUnwantedUpload(session, frame->hd.stream_id, *stream);
      }
    }
    return 0;
  }

  // A call refused before its message was complete while the client still
  // sends a large message: once the response is out, the rest is declined
  // with RST_STREAM(NO_ERROR). Small remainders are read instead: some
  // clients (curl 7.88) fail on such a reset although HTTP/2 says they
  // must keep the response.
  static void StopUnwantedUpload(nghttp2_session* session, int32_t id, Stream& stream) {
    if (stream.response_sent && !stream.reset_sent && stream.call.UnwantedUpload() &&
        nghttp2_session_get_stream_remote_close(session, id) == 0) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
      stream.reset_sent = true;
    }
  }

  static int OnStreamClose(nghttp2_session* session, int32_t stream_id, uint32_t, void*) {
    delete Find(session, stream_id);
    return 0;
  }

  // The reply: prefix and message in one DATA frame, then the trailers.
  static ssize_t ReadBody(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Stream*>(source->ptr);
    const size_t n = std::min(length, stream->body.size() - stream->sent);
    std::memcpy(buf, stream->body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->body.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      const nghttp2_nv trailers[] = {StaticField("grpc-status", "0")};
      if (nghttp2_submit_trailer(session, stream_id, trailers, 1) != 0) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    }
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(MessageBudget& process_budget, LineBatch& log,
                           DeadlineScheduler* scheduler)
    : budget_(kConnectionMessageBudget, &process_budget), log_(log), scheduler_(scheduler) {
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::OnFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::OnStreamClose);

  nghttp2_option* option;
  nghttp2_option_new(&option);
  // Closed streams are kept only for priorities, which a unary server
  // does not need; without them memory stays flat under churn.
  nghttp2_option_set_no_closed_streams(option, 1);
  // The request's fields are checked by UnaryCall, which answers a path
  // without its leading slash as gRPC does instead of resetting the stream.
  nghttp2_option_set_no_http_messaging(option, 1);
  nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListBytes},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings,
                          sizeof settings / sizeof settings[0]);
}

Http2Session::~Http2Session() {
  nghttp2_session_del(session_);
  while (streams_ != nullptr) delete streams_;
}

bool Http2Session::Receive(std::string_view bytes, Clock::time_point now) {
  now_ = now;
  const ssize_t n = nghttp2_session_mem_recv(
      session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return n >= 0;
}

bool Http2Session::Produce(std::string& out, size_t limit) {
  while (out.size() < limit) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  return true;
}

void Http2Session::CheckDeadline(int32_t stream_id, Clock::time_point now) {
  if (auto* stream =
          static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, stream_id))) {
    stream->call.CheckDeadline(now);
    Submit(stream_id, *stream);
  }
}

bool Http2Session::Alive() const {
  return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

void Http2Session::Schedule(Clock::time_point when, int32_t stream_id) {
  if (scheduler_ != nullptr) scheduler_->ScheduleDeadline(when, stream_id);
}

void Http2Session::Submit(int32_t stream_id, Stream& stream) {
  if (const auto hold = stream.call.hold_until(); hold && !stream.hold_scheduled) {
    stream.hold_scheduled = true;
    Schedule(*hold, stream_id);
  }
  std::optional<CallResponse> response = stream.call.TakeResponse();
  if (!response) return;
  if (response->reset) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_PROTOCOL_ERROR);
    return;
  }
  if (response->status == GrpcStatus::kOk) {
    const nghttp2_nv headers[] = {StaticField(":status", "200"),
                                  StaticField("content-type", "application/grpc")};
    const auto length = static_cast<uint32_t>(response->reply.size());
    stream.body.reserve(5 + length);
    stream.body.push_back('\0');  // not compressed
    for (int shift = 24; shift >= 0; shift -= 8) {
      stream.body.push_back(static_cast<char>(length >> shift));
    }
    stream.body += response->reply;
    nghttp2_data_provider provider;
    provider.source.ptr = &stream;
    provider.read_callback = Callbacks::ReadBody;
    nghttp2_submit_response(session_, stream_id, headers, 2, &provider);
    return;
  }
  // Trailers-only: the status in the one HEADERS frame, which ends the stream.
  const std::string message = PercentEncode(response->message);
  nghttp2_nv fields[5] = {StaticField(":status", HttpStatusText(response->http_status)),
                          StaticField("content-type", "application/grpc"),
                          StaticField("grpc-status", GrpcStatusText(response->status)),
                          CopiedField("grpc-message", message)};
  size_t count = 4;
  if (response->identity_only) fields[count++] = StaticField("grpc-accept-encoding", "identity");
  nghttp2_submit_response(session_, stream_id, fields, count, nullptr);
}

}  // namespace ombrix::rpc
