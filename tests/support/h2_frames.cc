/*
 * Builds the client side of an HTTP/2 conversation by hand and reads back what the server sends.
 * The free functions return byte strings: frame headers, literal HPACK header blocks,
 * HEADERS/CONTINUATION splits, padding, gRPC length prefixes and a request message written field
 * by field. ServerFrames buffers incoming bytes, cuts out whole frames, strips padding and
 * priority fields, and records per-stream data, header blocks, settings, pings and GOAWAYs. A
 * single nghttp2 inflater decodes every header block in arrival order. RawConnection owns a
 * loopback TCP socket and one ServerFrames, and its waits poll against one deadline, feeding each
 * read into that reader.
 */
#include "support/h2_frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace ombrix::testing {
namespace {

// Reads a big-endian 32-bit value from b[at..at+3], so the caller must make sure four bytes are
// there. On a frame header, shifting the result right by 8 gives the 24-bit length.
uint32_t Read32(std::string_view b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} << 24 |
         uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 | static_cast<uint8_t>(b[at + 3]);
}

// An HPACK integer with an N-bit prefix (RFC 7541, 5.1).
void AppendInteger(std::string& out, uint8_t first, int prefix_bits, size_t value) {
  // The prefix holds values below 2^N - 1, and larger values put the all-ones prefix first, then
  // the rest in 7-bit groups, low group first. With N = 7, 10 is one byte. 300 gives first|127,
  // then 173 (that is 45 plus the 128 continuation bit), then 1.
  const size_t max = (size_t{1} << prefix_bits) - 1;
  // The test is strictly below, so a value equal to the maximum still takes the long form, ending
  // in a zero byte.
  if (value < max) {
    out.push_back(static_cast<char>(first | value));
    return;
  }
  out.push_back(static_cast<char>(first | max));
  value -= max;
  while (value >= 128) {
    out.push_back(static_cast<char>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace

std::string ClientPreface() {
  // The fixed 24-byte preface string, followed by an empty SETTINGS frame on stream 0.
  return std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + Frame(kSettings, 0, 0, "");
}

std::string Frame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload) {
  std::string f;
  const size_t n = payload.size();
  f.push_back(static_cast<char>(n >> 16));
  f.push_back(static_cast<char>(n >> 8));
  f.push_back(static_cast<char>(n));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>(stream >> shift));
  f.append(payload);
  return f;
}

std::string HeaderBlock(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out.push_back('\0');  // literal without indexing, new name
    // A 7-bit prefix with first bit 0 leaves the Huffman flag clear, so name and value follow as
    // raw bytes. Lengths of 127 or more spill into extra bytes.
    AppendInteger(out, 0, 7, name.size());
    out += name;
    AppendInteger(out, 0, 7, value.size());
    out += value;
  }
  return out;
}

std::string HeadersFrames(int32_t stream, std::string_view block, bool end_stream) {
  constexpr size_t kMaxFrame = 16384;  // the initial SETTINGS_MAX_FRAME_SIZE
  const uint8_t end = end_stream ? kEndStream : 0;
  std::string frames;
  uint8_t type = kHeaders;
  // The do-while makes an empty block still yield one HEADERS frame. A 40000-byte block gives
  // HEADERS(16384), CONTINUATION(16384) and CONTINUATION(7232) with END_HEADERS. END_STREAM goes
  // only on the HEADERS frame.
  do {
    const std::string_view piece = block.substr(0, kMaxFrame);
    block.remove_prefix(piece.size());
    frames += Frame(type, (block.empty() ? kEndHeaders : 0) | (type == kHeaders ? end : 0), stream,
                    piece);
    type = kContinuation;
  } while (!block.empty());
  return frames;
}

std::string SplitHeaderBlock(int32_t stream, std::string_view block, int continuations) {
  // Pieces come from integer division, and the last CONTINUATION takes the remainder: 10 bytes
  // with 2 continuations give 3, 3 and 4. Only that last frame carries END_HEADERS, and no frame
  // carries END_STREAM.
  const size_t piece = block.size() / static_cast<size_t>(continuations + 1);
  std::string frames = Frame(kHeaders, 0, stream, block.substr(0, piece));
  for (int i = 1; i <= continuations; ++i) {
    const bool last = i == continuations;
    const std::string_view rest = block.substr(i * piece);
    frames +=
        Frame(kContinuation, last ? kEndHeaders : 0, stream, last ? rest : rest.substr(0, piece));
  }
  return frames;
}

std::string Padded(std::string_view payload, uint8_t pad) {
  // Layout is the pad-length byte, the payload, then `pad` zero bytes; the caller must also set
  // kPadded on the frame.
  return std::string(1, static_cast<char>(pad)) + std::string(payload) + std::string(pad, '\0');
}

Fields GrpcRequestFields(const std::string& path, const Fields& extra) {
  Fields f = {{":method", "POST"},
              {":scheme", "http"},
              {":path", path},
              {":authority", "localhost"},
              {"content-type", "application/grpc"},
              {"te", "trailers"}};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

std::string BetaRequest(double alpha, double beta, double p) {
  std::string request;
  int field = 1;
  for (const double v : {alpha, beta, p}) {
    // A protobuf tag is the field number << 3 | wire type, so fields 1, 2 and 3 get tags 0x09,
    // 0x11 and 0x19. Each double's 8 bytes are copied as they lie in memory.
    request.push_back(static_cast<char>(field++ << 3 | 1));  // wire type 1: 8 bytes
    request.append(reinterpret_cast<const char*>(&v), 8);
  }
  return request;
}

std::string GrpcMessage(std::string_view message, uint8_t flag) {
  // Layout is the flag byte, the length as four big-endian bytes, then the message: a 3-byte
  // message with flag 0 starts 00 00 00 00 03.
  std::string out(1, static_cast<char>(flag));
  const auto n = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  return out.append(message);
}

std::string UnaryCallFrames(int32_t stream, std::string_view message, const Fields& fields) {
  return HeadersFrames(stream, HeaderBlock(fields), false) +
         Frame(kData, kEndStream, stream, GrpcMessage(message));
}

int StreamResponse::GrpcStatus() const {
  // Trailers are searched first, so a value there wins; a trailers-only response leaves its one
  // block in headers. atoi turns non-numeric text into 0.
  for (const auto* m : {&trailers, &headers}) {
    if (auto it = m->find("grpc-status"); it != m->end()) return std::atoi(it->second.c_str());
  }
  return -1;
}

std::string StreamResponse::GrpcMessageText() const {
  for (const auto* m : {&trailers, &headers}) {
    if (auto it = m->find("grpc-message"); it != m->end()) return it->second;
  }
  return "";
}

ServerFrames::ServerFrames() {
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  inflater_ = inflater;
}

ServerFrames::~ServerFrames() {
  nghttp2_hd_inflate_del(static_cast<nghttp2_hd_inflater*>(inflater_));
}

bool ServerFrames::Feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t at = 0;
  // Only whole frames are handled: a 9-byte header plus its full payload. A partial frame breaks
  // the loop and stays in pending_ for the next Feed.
  while (pending_.size() - at >= 9) {
    const std::string_view p(pending_);
    const size_t length = Read32(p, at) >> 8;
    if (pending_.size() - at < 9 + length) break;
    const auto type = static_cast<uint8_t>(p[at + 3]);
    const auto flags = static_cast<uint8_t>(p[at + 4]);
    const auto stream = static_cast<int32_t>(Read32(p, at + 5) & 0x7FFFFFFF);
    std::string_view payload = p.substr(at + 9, length);
    if ((type == kData || type == kHeaders) && (flags & kPadded)) {
      if (payload.empty()) return false;
      const auto pad = static_cast<uint8_t>(payload[0]);
      // The pad-length byte plus the padding must fit in the payload. For example, a 10-byte
      // payload with pad 4 keeps bytes 1..5 as data.
      if (pad + 1u > payload.size()) return false;
      payload = payload.substr(1, payload.size() - 1 - pad);
    }
    if (type == kHeaders && (flags & kPriorityFlag)) payload.remove_prefix(5);
    OnFrame(type, flags, stream, payload);
    at += 9 + length;
  }
  pending_.erase(0, at);
  return true;
}

bool ServerFrames::Finished(int32_t stream) const {
  const auto it = streams_.find(stream);
  return it != streams_.end() && (it->second.ended || it->second.reset_code >= 0);
}

void ServerFrames::OnFrame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload) {
  switch (type) {
    case kData:
      streams_[stream].data.append(payload);
      if (flags & kEndStream) streams_[stream].ended = true;
      break;
    case kHeaders:
      // A HEADERS frame starts a new block. Its stream and END_STREAM are kept because the block
      // may end on a later CONTINUATION frame.
      block_.assign(payload);
      block_stream_ = stream;
      block_end_stream_ = (flags & kEndStream) != 0;
      if (flags & kEndHeaders) DecodeBlock(stream, block_end_stream_);
      break;
    case kContinuation:
      block_.append(payload);
      if (flags & kEndHeaders) DecodeBlock(block_stream_, block_end_stream_);
      break;
    case kRstStream:
      if (payload.size() == 4) streams_[stream].reset_code = Read32(payload, 0);
      break;
    case kSettings:
      // Only the first SETTINGS frame that has entries is kept: an empty first frame leaves
      // settings_ empty, so the next one is still read. Each entry is a 2-byte id and a 4-byte
      // value, and a trailing partial entry is skipped.
      if (!(flags & kAck) && settings_.empty()) {
        for (size_t i = 0; i + 6 <= payload.size(); i += 6) {
          const auto id = static_cast<uint16_t>(static_cast<uint8_t>(payload[i]) << 8 |
                                                static_cast<uint8_t>(payload[i + 1]));
          settings_[id] = Read32(payload, i + 2);
        }
      }
      break;
    case kPing:
      if (flags & kAck) {
        ++ping_acks_;
      } else {
        pings_.emplace_back(payload);
      }
      break;
    case kGoaway:
      // The first GOAWAY sets goaway_last_stream_ and goaway_code_ only if it has 8 fixed bytes. A
      // shorter one still sets goaway_, after which those fields stay -1.
      if (!goaway_ && payload.size() >= 8) {
        goaway_last_stream_ = Read32(payload, 0) & 0x7FFFFFFF;
        goaway_code_ = Read32(payload, 4);
      }
      if (payload.size() >= 8) {
        goaways_.push_back(
            {Read32(payload, 0) & 0x7FFFFFFF, Read32(payload, 4), std::string(payload.substr(8))});
      }
      goaway_ = true;
      break;
    default:
      break;
  }
}

void ServerFrames::DecodeBlock(int32_t stream, bool end_stream) {
  auto* inflater = static_cast<nghttp2_hd_inflater*>(inflater_);
  StreamResponse& s = streams_[stream];
  // The first block that adds any field fills headers, and later blocks go to trailers. A name
  // repeated within a block keeps its last value.
  auto& target = s.headers.empty() ? s.headers : s.trailers;
  auto* in = reinterpret_cast<const uint8_t*>(block_.data());
  size_t left = block_.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    // in_final is 1 because the whole block is present. The inflater's dynamic table carries over
    // between blocks, so every block must be decoded in order.
    const ssize_t n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (n < 0) break;
    in += n;
    left -= static_cast<size_t>(n);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      target[std::string(reinterpret_cast<char*>(nv.name), nv.namelen)] =
          std::string(reinterpret_cast<char*>(nv.value), nv.valuelen);
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(inflater);
      break;
    }
    // With no progress and no input left, this stops the loop from spinning.
    if (n == 0 && left == 0) break;
  }
  if (end_stream) s.ended = true;
  block_.clear();
}

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE. The
    // loop resends whatever a partial send left.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::HalfClose() { return shutdown(fd_, SHUT_WR) == 0; }

bool RawConnection::ReadSome(double seconds) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // Seconds are truncated to milliseconds, so less than 1 ms polls without waiting. Each call does
  // one recv of up to 64 KiB.
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char buf[65536];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  return frames_.Feed({buf, static_cast<size_t>(n)});
}

bool RawConnection::WaitFor(int32_t stream, double seconds) {
  // All reads share one deadline: with 10 s and a first read that returns after 3 s, the next poll
  // gets about 7 s. On time-out, close or a rejected frame, Finished is checked once more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!frames_.Finished(stream)) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReadSome(left)) return frames_.Finished(stream);
  }
  return true;
}

bool RawConnection::ReadUntil(const std::function<bool(const ServerFrames&)>& done,
                              double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done(frames_)) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReadSome(left)) return done(frames_);
  }
  return true;
}

bool RawConnection::WaitUntil(const std::function<bool()>& done, double seconds) {
  return ReadUntil([&done](const ServerFrames&) { return done(); }, seconds);
}

bool RawConnection::WaitForGoaways(size_t count, double seconds) {
  // The count includes GOAWAYs that arrived before this call.
  return WaitUntil([&] { return frames_.goaways().size() >= count; }, seconds);
}

bool RawConnection::WaitForClose(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!closed_) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // The result is ignored, so a rejected frame does not end the wait; only closed_ or the
    // deadline does.
    ReadSome(left);
  }
  return true;
}

}  // namespace ombrix::testing
