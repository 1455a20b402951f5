// Every bound the server holds its clients to, in one record: what a
// request, a connection and the process may take, and how long each may
// wait. The server builds one record and hands it down to its loops,
// connections and calls, which keep a reference; tests build their own.
// The defaults are the server's.
#ifndef OMBRIX_RPC_LIMITS_H_
#define OMBRIX_RPC_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ombrix::rpc {

using Clock = std::chrono::steady_clock;

// With no call open, a client's pings come at least this far apart (the
// interval gRPC's own servers ask for), unless
// Limits::keepalive_permit_without_calls says otherwise.
inline constexpr Clock::duration kIdlePingInterval = std::chrono::hours(2);

struct Limits {
  // --- One call ---

  // The largest request message accepted, in bytes; a larger declared
  // length is refused with RESOURCE_EXHAUSTED before any of it is read.
  uint32_t max_request_bytes = 4 * 1024 * 1024;

  // The largest request header list accepted (names and values plus 32
  // bytes per field, as HTTP/2 counts them); also announced in SETTINGS
  // (MAX_HEADER_LIST_SIZE). Beyond it: RESOURCE_EXHAUSTED.
  uint32_t max_header_list_bytes = 16 * 1024;

  // Messages up to this size are received without a reservation from the
  // message budgets: a stream's flow-control window bounds what they hold.
  uint32_t unreserved_message_bytes = 1024;

  // Request bytes a decided call lets the client send before asking it to
  // stop (RST_STREAM NO_ERROR once the answer is out): small remainders are
  // simply read, large uploads are cut short.
  uint64_t ignored_bytes_before_reset = 64 * 1024;

  // How long a call refused before its message was complete waits for the
  // client to end its side before answering. Some clients (curl 7.88) hang
  // or fail when the answer overtakes their upload; a client that sends
  // nothing more is answered after this.
  Clock::duration early_answer_hold = std::chrono::milliseconds(20);

  // Longer grpc-timeout values than this are taken as this (about 100
  // years), which keeps a deadline's arithmetic far from overflow.
  Clock::duration longest_timeout = std::chrono::hours(24 * 365 * 100);

  // Groups a request message may nest (the protobuf runtime's own limit);
  // deeper is malformed.
  int max_group_depth = 100;

  // --- One connection ---

  // Streams open at once, announced in SETTINGS
  // (MAX_CONCURRENT_STREAMS); one more is refused with
  // RST_STREAM(REFUSED_STREAM).
  uint32_t max_concurrent_streams = 100;

  // Request message bytes one connection may hold at once (above the
  // unreserved small messages); drawn from the process's budget too.
  int64_t connection_message_budget = 16 * 1024 * 1024;

  // CONTINUATION frames one header block may have after its HEADERS frame;
  // more end the connection with GOAWAY(ENHANCE_YOUR_CALM).
  size_t max_continuation_frames = 8;

  // PING and SETTINGS acknowledgements that may wait to be sent: a client
  // that sends more of those frames than it reads answers for is flooding
  // (GOAWAY(ENHANCE_YOUR_CALM)).
  size_t max_queued_acks = 1000;

  // RST_STREAM frames a client may send: a burst of this many, refilled
  // at stream_resets_per_second (a token bucket); beyond it,
  // GOAWAY(ENHANCE_YOUR_CALM).
  int64_t stream_reset_burst = 1000;
  int64_t stream_resets_per_second = 33;

  // How long a new connection may take to send its HTTP/2 preface and
  // SETTINGS; then it gets GOAWAY(SETTINGS_TIMEOUT).
  Clock::duration handshake_timeout = std::chrono::seconds(120);

  // How long a connection the server is ending (after its GOAWAY, or after
  // the client closed its side) may take to receive its last bytes and to
  // close its own side; then it is closed. While it lasts, what the client
  // still sends is read and dropped, so that the close reaches it as an
  // orderly end and not as a reset that could destroy the GOAWAY unread.
  Clock::duration closing_timeout = std::chrono::seconds(5);

  // Bytes a connection being ended reads and drops at most; a client that
  // sends more is cut off. HTTP/2 flow control keeps a client's bytes in
  // flight well below this (the server grants no more than a few 64 KiB
  // windows).
  size_t closing_drop_bytes = 1024 * 1024;

  // A connection whose client does not read its answers is not read from
  // either once this many bytes wait to be sent to it.
  size_t output_high_water = 256 * 1024;

  // Streams the server reset that a connection remembers, so that trailers
  // a client sent before it saw the reset are ignored rather than taken for
  // a reused stream id.
  size_t remembered_resets = 128;

  // --- A connection's life ---
  // A zero duration switches the bound off.

  // A connection with no open stream for this long is ended (GracefulEnd).
  // Above the keep-alive times of the balancers in front (nginx keeps an
  // idle upstream connection 300 s in the shipped recipe), so that they
  // close their idle connections first, and well below gRPC clients' own
  // 30-minute channel idle time: 5,000 idle connections hold about 74 MB.
  Clock::duration max_connection_idle = std::chrono::minutes(15);

  // A connection is ended (GracefulEnd) this long after its handshake, the
  // time drawn anew for each connection from within 10 % either side, so
  // that clients re-resolve names and reach instances added since.
  Clock::duration max_connection_age{0};

  // How long the calls of a connection ended for its age may still take;
  // then the connection is closed, calls or not.
  Clock::duration max_connection_age_grace{0};

  // A connection that has sent nothing for this long is pinged; one whose
  // ping is not acknowledged within keepalive_timeout is closed (its peer
  // has gone).
  Clock::duration keepalive_time = std::chrono::hours(2);
  Clock::duration keepalive_timeout = std::chrono::seconds(20);

  // A client's PING that comes sooner than this after its previous one is
  // a strike; with no call open (and without keepalive_permit_without_calls)
  // the least interval is kIdlePingInterval instead. Strikes are forgiven
  // whenever the server sends HEADERS or DATA; the strike that reaches
  // max_ping_strikes ends the connection with GOAWAY(ENHANCE_YOUR_CALM,
  // "too_many_pings").
  Clock::duration keepalive_min_time = std::chrono::seconds(1);
  bool keepalive_permit_without_calls = false;
  int max_ping_strikes = 2;

  // How long a graceful end (idle, age or a drain) waits for the
  // acknowledgement of its PING before its second GOAWAY names the last
  // stream it will answer: a round trip on any network a balancer sits in
  // is far shorter.
  Clock::duration goaway_ack_wait = std::chrono::seconds(1);

  // --- The process ---

  // Request message bytes the whole process may hold at once; beyond it a
  // large message is refused with RESOURCE_EXHAUSTED until others are done.
  int64_t process_message_budget = 32 * 1024 * 1024;

  // --- Stopping ---

  // How long a drain lets the handshakes already under way complete (new
  // ones are no longer answered) before it takes in the connections
  // waiting to be accepted and shuts the listener: a round trip on any
  // network a client sits in is far shorter.
  Clock::duration handshake_settle = std::chrono::milliseconds(10);

  // How long a drain takes at most, from the stop signal to the end of the
  // process, the lingering close of the connections included; then what is
  // still open is cut off.
  Clock::duration drain_timeout = std::chrono::seconds(3);
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_LIMITS_H_
