// HTTP/2 by hand, for tests that need frames no ordinary client sends:
// padding, CONTINUATION, truncated streams, odd paths and content types.
// Requests are built frame by frame; the server's frames are read back and
// its header blocks decoded with nghttp2's HPACK decoder.
#ifndef OMBRIX_TESTS_SUPPORT_H2_FRAMES_H_
#define OMBRIX_TESTS_SUPPORT_H2_FRAMES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::testing {

enum FrameType : uint8_t {
  kData = 0,
  kHeaders = 1,
  kPriority = 2,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
// Error codes of RST_STREAM and GOAWAY.
enum ErrorCode : uint32_t {
  kNoError = 0x0,
  kProtocolError = 0x1,
  kInternalError = 0x2,
  kSettingsTimeout = 0x4,
  kRefusedStream = 0x7,
  kCompressionError = 0x9,
  kEnhanceYourCalm = 0xb,
};

enum FrameFlag : uint8_t {
  kEndStream = 0x1,
  kAck = 0x1,
  kEndHeaders = 0x4,
  kPadded = 0x8,
  kPriorityFlag = 0x20,
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The client connection preface and an empty SETTINGS frame.
std::string ClientPreface();

// One frame: the 9-byte header and the payload.
std::string Frame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload);

// A header block of literal fields (no indexing, no Huffman coding).
std::string HeaderBlock(const Fields& fields);

// A header block as HEADERS and, beyond 16 KiB, CONTINUATION frames.
std::string HeadersFrames(int32_t stream, std::string_view block, bool end_stream);

// A header block as a HEADERS frame and `continuations` CONTINUATION
// frames, in pieces of about equal size.
std::string SplitHeaderBlock(int32_t stream, std::string_view block, int continuations);

// A payload with `pad` bytes of padding (the PADDED flag's form).
std::string Padded(std::string_view payload, uint8_t pad);

// The request headers of a gRPC call to `path`, with `extra` fields after
// the usual ones.
Fields GrpcRequestFields(const std::string& path = "/quantile.Quantile/GetQuantile",
                         const Fields& extra = {});

// A length-prefixed gRPC message.
std::string GrpcMessage(std::string_view message, uint8_t flag = 0);

// GetQuantile's request message for Beta(alpha, beta) at p, its three
// double fields written directly (no protobuf library needed).
std::string BetaRequest(double alpha, double beta, double p);

// GOAWAY's last stream id that promises nothing yet: "stop opening
// streams soon".
inline constexpr int64_t kAnyStream = 0x7FFFFFFF;

// A whole unary call on `stream`: HEADERS, then one DATA frame with the
// message that ends the stream.
std::string UnaryCallFrames(int32_t stream, std::string_view message,
                            const Fields& fields = GrpcRequestFields());

// What the server sent on one stream.
struct StreamResponse {
  std::map<std::string, std::string> headers;   // response headers
  std::map<std::string, std::string> trailers;  // a second header block
  std::string data;
  bool ended = false;       // END_STREAM seen
  int64_t reset_code = -1;  // RST_STREAM's code, if one came
  // grpc-status and grpc-message from the trailers, or from the headers of
  // a trailers-only response; -1 and "" when absent.
  int GrpcStatus() const;
  std::string GrpcMessageText() const;
};

// Reads the server's frames, in pieces as they arrive.
class ServerFrames {
 public:
  ServerFrames();
  ~ServerFrames();
  ServerFrames(const ServerFrames&) = delete;
  ServerFrames& operator=(const ServerFrames&) = delete;

  // False when the bytes are not HTTP/2 frames the reader understands.
  bool Feed(std::string_view bytes);

  bool Finished(int32_t stream) const;  // ended or reset
  const StreamResponse& Stream(int32_t stream) { return streams_[stream]; }
  // The server's SETTINGS values (the first SETTINGS frame).
  const std::map<uint16_t, uint32_t>& settings() const { return settings_; }
  bool goaway() const { return goaway_; }
  // The first GOAWAY's last stream id and error code; -1 before one came.
  int64_t goaway_last_stream() const { return goaway_last_stream_; }
  int64_t goaway_code() const { return goaway_code_; }
  int ping_acks() const { return ping_acks_; }
  // Every GOAWAY, in order.
  struct Goaway {
    int64_t last_stream;
    uint32_t code;
    std::string debug_data;
  };
  const std::vector<Goaway>& goaways() const { return goaways_; }
  // The payloads of the server's own PINGs (not its ACKs), in order.
  const std::vector<std::string>& pings() const { return pings_; }

 private:
  void OnFrame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload);
  void DecodeBlock(int32_t stream, bool end_stream);

  std::string pending_;
  void* inflater_ = nullptr;  // nghttp2_hd_inflater
  std::map<int32_t, StreamResponse> streams_;
  std::map<uint16_t, uint32_t> settings_;
  bool goaway_ = false;
  int64_t goaway_last_stream_ = -1;
  int64_t goaway_code_ = -1;
  int ping_acks_ = 0;
  std::vector<Goaway> goaways_;
  std::vector<std::string> pings_;
  int32_t block_stream_ = 0;  // a header block continues on this stream
  bool block_end_stream_ = false;
  std::string block_;
};

// A TCP connection to the server on 127.0.0.1:port that sends raw bytes
// and reads the server's frames.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Closes the sending side (a TCP half-close); reading goes on.
  bool HalfClose();
  // Reads until `stream` is finished or `seconds` pass; true if finished.
  bool WaitFor(int32_t stream, double seconds = 10);
  // Reads until the server closes the connection or `seconds` pass; true
  // if it closed.
  bool WaitForClose(double seconds);
  // Reads until `done` holds or `seconds` pass; true if it holds.
  bool ReadUntil(const std::function<bool(const ServerFrames&)>& done, double seconds);
  // Reads until `done` holds or `seconds` pass; true if it holds.
  bool WaitUntil(const std::function<bool()>& done, double seconds);
  // Reads until `count` GOAWAY frames have come or `seconds` pass; true if
  // they came.
  bool WaitForGoaways(size_t count, double seconds);
  ServerFrames& frames() { return frames_; }
  int fd() const { return fd_; }

 private:
  bool ReadSome(double seconds);  // false on close, error or time-out
  int fd_ = -1;
  bool closed_ = false;
  ServerFrames frames_;
};

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_H2_FRAMES_H_
