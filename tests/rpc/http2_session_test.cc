// One server HTTP/2 session in process, driven with hand-built frames:
// what HTTP/2 allows a client to do (padding, CONTINUATION, PRIORITY, a
// message in pieces), and every way a gRPC call can end.
#include "rpc/http2_session.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "distribution/beta.h"
#include "quantile_service/quantile_method.h"
#include "support/h2_frames.h"

namespace ombrix::rpc {
namespace {

using namespace ombrix::testing;  // NOLINT: the frame vocabulary

// The request body as raw protobuf: fields 1, 2 and 3 (alpha 2, beta 3, p 0.5), each a tag byte
// with wire type 1 (64-bit) followed by the double's 8 bytes as they sit in memory. That matches
// protobuf's little-endian fixed64 only on a little-endian host. Each field takes 9 bytes, so
// kRequest is 27 bytes, and substr(0, 18) keeps alpha and beta but drops p.
const std::string kRequest = [] {
  std::string r;
  for (const auto& [number, value] : {std::pair{1, 2.0}, {2, 3.0}, {3, 0.5}}) {
    r.push_back(static_cast<char>(number << 3 | 1));
    r.append(reinterpret_cast<const char*>(&value), 8);
  }
  return r;
}();

// The reply for Beta(2, 3) at 0.5, framed as a gRPC message.
std::string ExpectedReply() {
  return GrpcMessage(quantile_service::EncodeQuantileReply(distribution::BetaQuantile(2, 3, 0.5)));
}

// Drives one Http2Session directly, with no socket. Bytes go in through Receive, the session's
// output is pulled with Produce, and ServerFrames parses that output into per-stream responses
// that the tests inspect.
class SessionTest : public ::testing::Test {
 protected:
  // `timed`: the calls' deadlines and holds are timers in timers_, as in
  // the server.
  explicit SessionTest(bool timed = false)
      : log_fd_(memfd_create("log", 0)),
        logger_(log_fd_),
        batch_(logger_),
        session_(limits_, methods_, budget_, batch_, timed ? &timers_ : nullptr, 1, &counts_) {}
  ~SessionTest() override { close(log_fd_); }

  // Feeds bytes as if read from the socket at time `now`, then reads
  // whatever the session answers. False after a connection error.
  bool Send(std::string_view bytes, Clock::time_point now = Clock::now()) {
    // Produce and Feed run even when Receive has failed. That way the answers already decided and
    // any GOAWAY still reach frames_, which the connection-error tests depend on.
    const bool ok = session_.Receive(bytes, now);
    std::string out;
    // SIZE_MAX puts no cap on how much output one call may take, so each Send drains everything
    // the session has pending.
    EXPECT_TRUE(session_.Produce(out, SIZE_MAX));
    EXPECT_TRUE(frames_.Feed(out));
    return ok;
  }
  bool Start() { return Send(ClientPreface()); }

  const StreamResponse& Response(int32_t stream) { return frames_.Stream(stream); }

  // Flushes the batch first, so lines the session logged reach the memfd. Then reads from offset
  // 0; text beyond the first 4096 bytes is not returned.
  std::string Log() {
    batch_.Flush();
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(pread(log_fd_, text.data(), text.size(), 0)));
    return text;
  }

  // Members are built in declaration order. Everything session_ is given (limits, methods, budget,
  // batch, timers, counts) is declared above it, and log_fd_ comes before the logger that writes
  // to it.
  const Limits limits_;
  // One method in the table. In CountsEveryCallOnceByMethodAndStatus, index 0 holds calls to it
  // and index 1 holds the call to a path outside the table.
  const MethodTable methods_{quantile_service::kGetQuantileMethod};
  // A 64 MiB message budget, which LargeMessagesDrawOnTheBudgets reads back through used().
  MessageBudget budget_{64 * 1024 * 1024};
  int log_fd_;
  LineLogger logger_;
  LineBatch batch_;
  TimerHeap timers_;
  // The metrics are sized from the method paths, so methods_ must already be built here.
  metrics::CallMetrics counts_{methods_.Paths()};
  Http2Session session_;
  // Accumulates every frame the session has sent over the whole test, keyed by stream. Each case
  // in a loop therefore uses a fresh stream id.
  ServerFrames frames_;
};

class TimedSessionTest : public SessionTest {
 protected:
  // Passing true gives session_ the fixture's timers_, so deadlines and holds fire only when
  // RunTimers pops them.
  TimedSessionTest() : SessionTest(true) {}

  // Runs the timers due at `now`, as the event loop does.
  void RunTimers(Clock::time_point now) {
    while (TimerHeap::Timer* t = timers_.PopDue(now)) session_.CheckDeadline(t->stream, now);
    ASSERT_TRUE(Send("", now));
  }
};

TEST_F(SessionTest, AnnouncesItsLimits) {
  ASSERT_TRUE(Start());
  // 0x3 and 0x6 are the HTTP/2 setting identifiers for maximum concurrent streams and maximum
  // header list size. The session must announce the same values it enforces from limits_.
  EXPECT_EQ(frames_.settings().at(0x3), limits_.max_concurrent_streams);  // MAX_CONCURRENT_STREAMS
  EXPECT_EQ(frames_.settings().at(0x6), limits_.max_header_list_bytes);   // MAX_HEADER_LIST_SIZE
  EXPECT_TRUE(session_.handshake_done());
}

TEST_F(SessionTest, AnswersWhateverFramingHttp2Allows) {
  ASSERT_TRUE(Start());
  const std::string block = HeaderBlock(GrpcRequestFields());
  const std::string message = GrpcMessage(kRequest);
  struct Case {
    const char* name;
    std::string frames;  // on stream 1, renumbered below
  };
  // Each case frames the same call differently and must produce the same reply. This includes
  // padding of 0 and 200 bytes, a header block split 10 / 20 / rest over HEADERS and CONTINUATION,
  // and a request ended by trailers rather than by END_STREAM on DATA.
  const Case kCases[] = {
      {"plain", Frame(kHeaders, kEndHeaders, 1, block) + Frame(kData, kEndStream, 1, message)},
      {"padded HEADERS and DATA", Frame(kHeaders, kEndHeaders | kPadded, 1, Padded(block, 7)) +
                                      Frame(kData, kEndStream | kPadded, 1, Padded(message, 200))},
      {"padding of zero bytes", Frame(kHeaders, kEndHeaders | kPadded, 1, Padded(block, 0)) +
                                    Frame(kData, kEndStream | kPadded, 1, Padded(message, 0))},
      {"header block in CONTINUATION frames",
       Frame(kHeaders, 0, 1, block.substr(0, 10)) +
           Frame(kContinuation, 0, 1, block.substr(10, 20)) +
           Frame(kContinuation, kEndHeaders, 1, block.substr(30)) +
           Frame(kData, kEndStream, 1, message)},
      {"PRIORITY frame and priority in HEADERS",
       Frame(kPriority, 0, 1, std::string("\0\0\0\0\x10", 5)) +
           Frame(kHeaders, kEndHeaders | kPriorityFlag, 1, std::string("\0\0\0\0\x20", 5) + block) +
           Frame(kData, kEndStream, 1, message)},
      {"message one byte per DATA frame, then an empty one to end",
       [&] {
         std::string f = Frame(kHeaders, kEndHeaders, 1, block);
         for (char c : message) f += Frame(kData, 0, 1, std::string(1, c));
         return f + Frame(kData, kEndStream, 1, "");
       }()},
      {"the stream ended by trailers",
       Frame(kHeaders, kEndHeaders, 1, block) + Frame(kData, 0, 1, message) +
           Frame(kHeaders, kEndHeaders | kEndStream, 1, HeaderBlock({{"x-trailer", "1"}}))},
  };
  int32_t stream = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Renumber: every frame header carries the stream in bytes 5-8.
    std::string frames = c.frames;
    // Walks the frame headers: a 3-byte big-endian length, then type and flags, then a 4-byte
    // stream id in bytes 5 to 8. The next header starts at at + 9 + length.
    for (size_t at = 0; at + 9 <= frames.size();) {
      const size_t length = static_cast<uint8_t>(frames[at]) << 16 |
                            static_cast<uint8_t>(frames[at + 1]) << 8 |
                            static_cast<uint8_t>(frames[at + 2]);
      // Only the lowest byte of the stream id is rewritten. That is enough for the streams used
      // here, 1, 3, … 13 across the seven cases.
      frames[at + 8] = static_cast<char>(stream);
      at += 9 + length;
    }
    ASSERT_TRUE(Send(frames));
    const StreamResponse& r = Response(stream);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.headers.at(":status"), "200");
    EXPECT_EQ(r.headers.at("content-type"), "application/grpc");
    // A successful answer carries no grpc-accept-encoding. The session sends it only when it
    // refuses a compressed request, as NamedCompressionIsRefusedAndIdentityAccepted checks.
    EXPECT_EQ(r.headers.count("grpc-accept-encoding"), 0u);
    EXPECT_EQ(r.data, ExpectedReply());
    EXPECT_EQ(r.trailers.at("grpc-status"), "0");
    stream += 2;
  }
  // The session logs the decoded request values, so this also shows that the padded and split
  // message was reassembled correctly.
  EXPECT_NE(Log().find("Received: 2, 3, 0.5\n"), std::string::npos);
}

TEST_F(SessionTest, EveryFailureEndsTheCallWithItsStatusAndText) {
  ASSERT_TRUE(Start());
  const Fields grpc = GrpcRequestFields();
  struct Case {
    const char* name;
    Fields fields;
    std::string data;  // sent in one DATA frame
    bool end_stream;   // on that frame
    std::string http_status;
    int grpc_status;
    std::string message;
  };
  // Worked counts: the "inside the message" case sends the first 20 bytes of the framed message,
  // which is the 5-byte prefix plus 15 of the 27 message bytes. The 4 GiB and 4 MiB + 1 cases send
  // only a prefix and leave the stream open, so the session decides from the declared length
  // alone.
  const Case kCases[] = {
      {"no message", grpc, "", true, "200", 13, "grpc: request stream ended with no message"},
      {"inside the prefix", grpc, std::string("\0\0", 2), true, "200", 13,
       "grpc: request stream ended inside the message prefix (2 of 5 bytes)"},
      {"inside the message", grpc, GrpcMessage(kRequest).substr(0, 20), true, "200", 13,
       "grpc: request stream ended inside the message (15 of 27 bytes)"},
      {"4 GiB declared, no body, stream still open", grpc, std::string("\0\xff\xff\xff\xff", 5),
       false, "200", 8, "grpc: received message larger than max (4294967295 vs. 4194304)"},
      {"4 MiB + 1 declared", grpc, std::string("\0\0\x40\0\x01", 5), false, "200", 8,
       "grpc: received message larger than max (4194305 vs. 4194304)"},
      {"compressed flag without an encoding", grpc, GrpcMessage(kRequest, 1), true, "200", 13,
       "grpc: compressed flag set with identity or empty encoding"},
      {"unknown flag", grpc, GrpcMessage(kRequest, 2), true, "200", 13,
       "grpc: received unexpected payload format 2"},
      {"missing p", grpc, GrpcMessage(kRequest.substr(0, 18)), true, "200", 13,
       "grpc: error unmarshalling request: proto: required field "
       "quantile.QuantileRequest.p not set"},
      {"out of the domain", grpc,
       GrpcMessage(kRequest.substr(0, 18) + std::string("\x19\0\0\0\0\0\0\xf8\x3f", 9)), true,
       "200", 3, "p must be between 0 and 1, got 1.5"},
      {"path without the leading slash", GrpcRequestFields("quantile.Quantile/GetQuantile"),
       GrpcMessage(kRequest), true, "200", 12,
       "malformed method name: \"quantile.Quantile/GetQuantile\""},
      {"unknown method", GrpcRequestFields("/quantile.Quantile/Median"), "", true, "200", 12,
       "unknown method Median for service quantile.Quantile"},
      {"unknown service, percent-encoded text", GrpcRequestFields("/caf\xc3\xa9.Menu/Get"), "",
       true, "200", 12, "unknown service caf%C3%A9.Menu"},
      {"not gRPC: JSON",
       {{":method", "POST"},
        {":scheme", "http"},
        {":path", "/x"},
        {":authority", "h"},
        {"content-type", "application/json"}},
       "{}",
       true,
       "415",
       3,
       "invalid gRPC request content-type \"application/json\""},
      {"not gRPC: no content type",
       {{":method", "POST"}, {":scheme", "http"}, {":path", "/x"}, {":authority", "h"}},
       "",
       true,
       "415",
       3,
       "invalid gRPC request content-type \"\""},
      {"not gRPC: GET",
       {{":method", "GET"},
        {":scheme", "http"},
        {":path", "/quantile.Quantile/GetQuantile"},
        {":authority", "h"},
        {"content-type", "application/grpc"}},
       "",
       true,
       "405",
       13,
       "invalid gRPC request method \"GET\""},
      {"grpc-timeout malformed",
       GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"grpc-timeout", "1.5S"}}),
       GrpcMessage(kRequest), true, "200", 13, "grpc: malformed grpc-timeout \"1.5S\""},
      {"header list above 16 KiB",
       GrpcRequestFields("/quantile.Quantile/GetQuantile",
                         {{"x-big", std::string(16 * 1024, 'a')}}),
       GrpcMessage(kRequest), true, "200", 8,
       // 43 + 43 + 67 + 51 + 60 + 42 for the usual six fields, 16421 for x-big.
       "grpc: request header list larger than max (16727 vs. 16384)"},
  };
  int32_t stream = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A DATA frame is needed when there are bytes to send, or when the stream must stay open.
    // Otherwise END_STREAM goes on the HEADERS frame itself, as in the "no message" and "unknown
    // method" cases.
    const bool data = !c.data.empty() || !c.end_stream;
    std::string frames = HeadersFrames(stream, HeaderBlock(c.fields), !data);
    if (data) frames += Frame(kData, c.end_stream ? kEndStream : 0, stream, c.data);
    ASSERT_TRUE(Send(frames));
    const StreamResponse& r = Response(stream);
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.trailers.empty());  // trailers-only: one header block
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.headers.at(":status"), c.http_status);
    EXPECT_EQ(r.headers.at("content-type"), "application/grpc");
    // In these cases the HTTP status and the gRPC status are independent. JSON and a missing
    // content type get 415, GET gets 405, and every other failure still answers 200 with a gRPC
    // status.
    EXPECT_EQ(r.GrpcStatus(), c.grpc_status);
    EXPECT_EQ(r.GrpcMessageText(), c.message);
    // A client still sending is told the rest is not wanted.
    EXPECT_EQ(r.reset_code, c.end_stream ? -1 : 0);
    stream += 2;
  }
}

TEST_F(SessionTest, MalformedRequestsAreResetWithProtocolError) {
  ASSERT_TRUE(Start());
  // The base fields have no content-type. Each case is reset as malformed before that would
  // matter.
  const Fields base = {
      {":method", "POST"}, {":scheme", "http"}, {":path", "/quantile.Quantile/GetQuantile"}};
  // Appends extra fields after the base, which is how "two :path fields" gets a second :path.
  auto with = [&](const Fields& more) {
    Fields f = base;
    f.insert(f.end(), more.begin(), more.end());
    return f;
  };
  struct Case {
    const char* name;
    Fields fields;
  };
  const Case kCases[] = {
      {"upper-case name", with({{"Content-Type", "application/grpc"}})},
      {"name with a blank", with({{"x y", "1"}})},
      {"value with a newline", with({{"x-note", "a\nb"}})},
      {"no :scheme", {{":method", "POST"}, {":path", "/quantile.Quantile/GetQuantile"}}},
      {"no :path", {{":method", "POST"}, {":scheme", "http"}}},
      {"no :method", {{":scheme", "http"}, {":path", "/quantile.Quantile/GetQuantile"}}},
      {"two :path fields", with({{":path", "/x/y"}})},
      {"pseudo-header after a field",
       {{":method", "POST"},
        {"content-type", "application/grpc"},
        {":scheme", "http"},
        {":path", "/quantile.Quantile/GetQuantile"}}},
      {"unknown pseudo-header", with({{":protocol", "grpc"}})},
      {"connection-specific field", with({{"connection", "keep-alive"}})},
      {"te other than trailers", with({{"te", "gzip"}})},
  };
  int32_t stream = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Send(UnaryCallFrames(stream, kRequest, c.fields)));
    EXPECT_EQ(Response(stream).reset_code, 1);  // PROTOCOL_ERROR
    EXPECT_TRUE(Response(stream).headers.empty());
    stream += 2;
  }
  // The connection serves on.
  ASSERT_TRUE(Send(UnaryCallFrames(stream, kRequest)));
  EXPECT_EQ(Response(stream).GrpcStatus(), 0);
}

TEST_F(SessionTest, NamedCompressionIsRefusedAndIdentityAccepted) {
  ASSERT_TRUE(Start());
  struct Case {
    const char* encoding;
    const char* quoted;  // nullptr: accepted
  };
  // A refused encoding is quoted in the error text with inner quotes escaped, so x"y becomes
  // "x\"y".
  const Case kCases[] = {{"gzip", "\"gzip\""}, {"deflate", "\"deflate\""}, {"snappy", "\"snappy\""},
                         {"zstd", "\"zstd\""}, {"br", "\"br\""},           {"x\"y", "\"x\\\"y\""},
                         {"identity", nullptr}};
  int32_t stream = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoding);
    ASSERT_TRUE(Send(UnaryCallFrames(
        stream, kRequest,
        GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"grpc-encoding", c.encoding}}))));
    const StreamResponse& r = Response(stream);
    if (c.quoted == nullptr) {
      EXPECT_EQ(r.GrpcStatus(), 0);
      EXPECT_EQ(r.data, ExpectedReply());
    } else {
      EXPECT_EQ(r.GrpcStatus(), 12);
      EXPECT_EQ(r.GrpcMessageText(),
                std::string("grpc: Decompressor is not installed for grpc-encoding ") + c.quoted);
      // Names identity as the only encoding the server accepts.
      EXPECT_EQ(r.headers.at("grpc-accept-encoding"), "identity");
    }
    stream += 2;
  }
}

TEST_F(SessionTest, ACompleteMessageIsAnsweredBeforeTheClientEndsItsSide) {
  ASSERT_TRUE(Start());
  // The DATA frame carries the whole message but no END_STREAM, so the stream is still open from
  // the client's side.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields())) +
                   Frame(kData, 0, 1, GrpcMessage(kRequest))));
  EXPECT_EQ(Response(1).GrpcStatus(), 0);
  EXPECT_EQ(Response(1).data, ExpectedReply());
  // No reset: the client's END_STREAM, still to come, is welcome.
  EXPECT_EQ(Response(1).reset_code, -1);
  // A late END_STREAM on a stream the server has already answered must not be treated as a
  // connection error.
  ASSERT_TRUE(Send(Frame(kData, kEndStream, 1, "")));
  EXPECT_FALSE(frames_.goaway());
}

TEST_F(SessionTest, AnEarlyAnswerWaitsBrieflyForTheClientToEndItsSide) {
  ASSERT_TRUE(Start());
  const Clock::time_point t0 = Clock::now();
  const std::string headers = HeaderBlock(GrpcRequestFields("/quantile.Quantile/Median"));
  // The client ends its side soon: the answer follows at once.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 1, headers), t0));
  // An unknown method is known from the headers alone, but the answer is held while the client may
  // still end its side.
  EXPECT_FALSE(frames_.Finished(1));
  ASSERT_TRUE(Send(Frame(kData, kEndStream, 1, GrpcMessage(kRequest)), t0));
  EXPECT_EQ(Response(1).GrpcStatus(), 12);
  EXPECT_EQ(Response(1).reset_code, -1);
  // A client that sends nothing more is answered after the hold.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 3, headers), t0));
  // One millisecond before the hold ends, the stream stays undecided; at exactly t0 +
  // early_answer_hold it is answered. The hold's end is inclusive.
  session_.CheckDeadline(3, t0 + limits_.early_answer_hold - std::chrono::milliseconds(1));
  ASSERT_TRUE(Send(""));
  EXPECT_FALSE(frames_.Finished(3));
  session_.CheckDeadline(3, t0 + limits_.early_answer_hold);
  ASSERT_TRUE(Send(""));
  EXPECT_EQ(Response(3).GrpcStatus(), 12);
  EXPECT_EQ(Response(3).reset_code, -1);
}

TEST_F(SessionTest, AMessageArrivingAfterItsDeadlineIsNotAnswered) {
  ASSERT_TRUE(Start());
  const Clock::time_point t0 = Clock::now();
  // The grpc-timeout "100m" means 100 milliseconds from the time the headers arrive.
  const Fields fields =
      GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"grpc-timeout", "100m"}});
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 1, HeaderBlock(fields)), t0));
  // The message arrives 150 ms after the headers, past the 100 ms deadline, so it is not answered
  // even though it is complete.
  ASSERT_TRUE(Send(Frame(kData, kEndStream, 1, GrpcMessage(kRequest)),
                   t0 + std::chrono::milliseconds(150)));
  EXPECT_EQ(Response(1).GrpcStatus(), 4);
  EXPECT_EQ(Response(1).GrpcMessageText(), "grpc: deadline exceeded");
  // In time, the same call is answered.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 3, HeaderBlock(fields)), t0));
  ASSERT_TRUE(
      Send(Frame(kData, kEndStream, 3, GrpcMessage(kRequest)), t0 + std::chrono::milliseconds(50)));
  EXPECT_EQ(Response(3).GrpcStatus(), 0);
  // A deadline that passes while the message is awaited ends the call.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 5, HeaderBlock(fields)), t0));
  // Deadline boundary for stream 5: at 99 ms the call stays open, and at exactly 100 ms it ends
  // with DEADLINE_EXCEEDED.
  session_.CheckDeadline(5, t0 + std::chrono::milliseconds(99));
  EXPECT_FALSE(frames_.Finished(5));
  session_.CheckDeadline(5, t0 + std::chrono::milliseconds(100));
  ASSERT_TRUE(Send(""));
  EXPECT_EQ(Response(5).GrpcStatus(), 4);
  // The client goes on sending: a little is read, more is declined.
  EXPECT_EQ(Response(5).reset_code, -1);
  // Six more DATA frames of 16000 bytes, 96000 bytes in all. Somewhere within them the session
  // stops accepting and resets the stream with NO_ERROR, without ending the connection.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Send(Frame(kData, 0, 5, std::string(16000, 'x'))));
  EXPECT_EQ(Response(5).reset_code, 0);  // NO_ERROR
  EXPECT_FALSE(frames_.goaway());
}

TEST_F(SessionTest, LargeMessagesDrawOnTheBudgets) {
  ASSERT_TRUE(Start());
  // 4 MiB declared, body not yet sent: reserved from the budgets at once.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields())) +
                   Frame(kData, 0, 1, std::string("\0\0\x40\0\0", 5))));
  EXPECT_FALSE(frames_.Finished(1));
  // The prefix declares exactly 4 MiB, the largest allowed. The whole amount is taken from the
  // budget as soon as the prefix is read, before any body byte arrives.
  EXPECT_EQ(budget_.used(), 4 * 1024 * 1024);
  // Small messages need no reservation.
  ASSERT_TRUE(Send(UnaryCallFrames(3, kRequest)));
  EXPECT_EQ(Response(3).GrpcStatus(), 0);
  EXPECT_EQ(budget_.used(), 4 * 1024 * 1024);
  // The client gives up: the reservation is returned.
  ASSERT_TRUE(Send(Frame(kRstStream, 0, 1, std::string("\0\0\0\x08", 4))));
  // The client's RST_STREAM releases the reservation, returning the budget to zero.
  EXPECT_EQ(budget_.used(), 0);
}

TEST_F(SessionTest, AFullBudgetRefusesALargeMessage) {
  // A separate 1 MiB budget and a session without timers. The declared length of 1048577 is one
  // byte more than the whole budget.
  MessageBudget process(1024 * 1024);
  Http2Session session(limits_, methods_, process, batch_, nullptr);
  ASSERT_TRUE(session.Receive(ClientPreface(), Clock::now()));
  ASSERT_TRUE(session.Receive(Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields())) +
                                  Frame(kData, 0, 1, std::string("\0\0\x10\0\x01", 5)),
                              Clock::now()));
  std::string out;
  ASSERT_TRUE(session.Produce(out, SIZE_MAX));
  ServerFrames frames;
  ASSERT_TRUE(frames.Feed(out));
  EXPECT_EQ(frames.Stream(1).GrpcStatus(), 8);
  EXPECT_EQ(frames.Stream(1).GrpcMessageText(),
            "grpc: not enough memory to receive a message of 1048577 bytes now");
  // A refused reservation leaves nothing taken from the budget.
  EXPECT_EQ(process.used(), 0);
}

TEST_F(SessionTest, ABadPrefaceEndsTheConnection) {
  // An HTTP/1.1 request where the connection preface belongs makes Receive fail at once.
  EXPECT_FALSE(Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST_F(SessionTest, AProtocolViolationEndsTheConnectionWithGoaway) {
  ASSERT_TRUE(Start());
  // DATA on stream 0 is a connection error.
  Send(Frame(kData, 0, 0, "x"));
  // Send's result is not asserted above because it is false after this violation. The GOAWAY is
  // still read because Send drains the output regardless.
  EXPECT_TRUE(frames_.goaway());
  EXPECT_FALSE(session_.Alive());
  // goaways is indexed by error code: one GOAWAY with code 1, none with code 0.
  EXPECT_EQ(counts_.goaways(1), 1u);  // PROTOCOL_ERROR
  EXPECT_EQ(counts_.goaways(0), 0u);
}

// Calls in one histogram of the counts.
template <typename H>
uint64_t Calls(const H& h) {
  // Summing every bucket counts the observations in a histogram, which is one per call recorded.
  uint64_t n = 0;
  for (size_t i = 0; i < H::kBuckets; ++i) n += h.bucket(i);
  return n;
}

TEST_F(SessionTest, CountsEveryCallOnceByMethodAndStatus) {
  constexpr size_t kGet = 0, kOther = 1;
  constexpr int kOk = 0, kCancelled = 1, kUnimplemented = 12, kInternal = 13;
  ASSERT_TRUE(Start());
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(Send(UnaryCallFrames(1, kRequest), start));
  ASSERT_TRUE(Send(UnaryCallFrames(3, kRequest, GrpcRequestFields("/made.Up/Path")), start));
  // An empty message lacks every required field. The test expects INTERNAL, the status the failure
  // table gives for a missing field.
  ASSERT_TRUE(Send(UnaryCallFrames(5, ""), start));  // no alpha: INTERNAL
  // Started, then reset by the client before its message: CANCELLED.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 7, HeaderBlock(GrpcRequestFields())), start));
  ASSERT_TRUE(Send(Frame(kRstStream, 0, 7, std::string("\0\0\0\x08", 4)), start));
  // Durations are recorded only when counts_ is settled, not as each call ends.
  EXPECT_EQ(Calls(counts_.series(kGet, kOk).duration), 0u) << "counted before the round ends";
  // Every call began at `start`, so settling 30 µs later gives each a duration of 30 µs. That is
  // why each series' duration sum below is 30'000.
  counts_.Settle(start + std::chrono::microseconds(30));

  EXPECT_EQ(counts_.started(kGet), 3u);
  EXPECT_EQ(counts_.started(kOther), 1u);
  // Byte counts exclude the 5-byte gRPC prefix: 27 received for kRequest, and 9 sent for the
  // single encoded reply. Failed calls count no bytes.
  const struct {
    size_t method;
    int status;
    uint64_t sent_bytes, rcvd_bytes;
  } ended[] = {{kGet, kOk, 9, kRequest.size()},
               {kOther, kUnimplemented, 0, 0},
               {kGet, kInternal, 0, 0},
               {kGet, kCancelled, 0, 0}};
  uint64_t all = 0;
  for (size_t m : {kGet, kOther}) {
    for (int s = 0; s < metrics::kStatusCodes; ++s) all += Calls(counts_.series(m, s).duration);
  }
  // Four calls in all (streams 1, 3, 5 and 7), each counted under exactly one method and status.
  EXPECT_EQ(all, 4u);
  for (const auto& e : ended) {
    SCOPED_TRACE(std::to_string(e.method) + " " + std::to_string(e.status));
    const metrics::CallSeries& s = counts_.series(e.method, e.status);
    EXPECT_EQ(Calls(s.duration), 1u);
    EXPECT_EQ(s.duration.sum(), 30'000u);
    EXPECT_EQ(s.sent.sum(), e.sent_bytes);
    EXPECT_EQ(s.rcvd.sum(), e.rcvd_bytes);
  }
}

}  // namespace
}  // namespace ombrix::rpc

namespace ombrix::rpc {
namespace {

TEST_F(SessionTest, TheHundredAndFirstOpenStreamIsRefused) {
  ASSERT_TRUE(Start());
  // Acknowledging the server's SETTINGS makes its announced stream limit take effect.
  ASSERT_TRUE(Send(Frame(kSettings, kAck, 0, "")));  // the server's limit applies
  const std::string block = HeaderBlock(GrpcRequestFields());
  std::string frames;
  // Odd stream ids 1 to 199 make 100 streams. Each is opened without a message, so each stays
  // open.
  for (int32_t s = 1; s <= 199; s += 2) frames += Frame(kHeaders, kEndHeaders, s, block);
  ASSERT_TRUE(Send(frames));
  for (int32_t s = 1; s <= 199; s += 2) EXPECT_FALSE(frames_.Finished(s)) << s;
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 201, block)));
  // The 101st stream is refused with REFUSED_STREAM alone; the connection stays up.
  EXPECT_EQ(Response(201).reset_code, kRefusedStream);
  EXPECT_EQ(counts_.streams_refused(), 1u);
  EXPECT_FALSE(frames_.goaway());
  // Once one of the hundred is done, a new stream is served.
  ASSERT_TRUE(Send(Frame(kData, kEndStream, 1, GrpcMessage(kRequest))));
  // Answering stream 1 frees a slot, so stream 203 is accepted.
  EXPECT_EQ(Response(1).GrpcStatus(), 0);
  ASSERT_TRUE(Send(UnaryCallFrames(203, kRequest)));
  EXPECT_EQ(Response(203).GrpcStatus(), 0);
  EXPECT_EQ(Response(203).data, ExpectedReply());
}

TEST_F(SessionTest, AHeaderListOfExactlyTheLimitIsAccepted) {
  ASSERT_TRUE(Start());
  // The six usual fields count 306 bytes (name, value and 32 each); x-big
  // counts 5 + 32 and its value.
  const size_t usual = 306, big_value = limits_.max_header_list_bytes - usual - 5 - 32;
  const auto fields = [](size_t value_bytes) {
    return GrpcRequestFields("/quantile.Quantile/GetQuantile",
                             {{"x-big", std::string(value_bytes, 'a')}});
  };
  // Worked sizes, with a 16384-byte limit: big_value = 16384 - 306 - 37 = 16041. The list then
  // totals exactly 16384 and is accepted; one more byte gives 16385, as the expected error shows.
  ASSERT_TRUE(Send(UnaryCallFrames(1, kRequest, fields(big_value))));
  EXPECT_EQ(Response(1).GrpcStatus(), 0);
  EXPECT_EQ(Response(1).data, ExpectedReply());
  ASSERT_TRUE(Send(UnaryCallFrames(3, kRequest, fields(big_value + 1))));
  EXPECT_EQ(Response(3).GrpcStatus(), 8);
  EXPECT_EQ(Response(3).GrpcMessageText(),
            "grpc: request header list larger than max (16385 vs. 16384)");
}

// The stream ends with no message byte, however it ends: an empty DATA
// frame or the client's trailers.
TEST_F(SessionTest, AStreamEndedWithoutAMessageSaysSo) {
  ASSERT_TRUE(Start());
  const std::string headers = Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields()));
  struct Case {
    const char* name;
    std::string end;  // on stream 1, renumbered below
  };
  const Case kCases[] = {
      {"empty DATA frame", Frame(kData, kEndStream, 1, "")},
      {"trailers", Frame(kHeaders, kEndHeaders | kEndStream, 1, HeaderBlock({{"x-t", "1"}}))},
  };
  int32_t stream = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string frames = headers + c.end;
    // Patches the low byte of the stream id in both frame headers: the HEADERS frame at offset 0,
    // and the ending frame just after it.
    frames[8] = static_cast<char>(stream);
    frames[headers.size() + 8] = static_cast<char>(stream);
    ASSERT_TRUE(Send(frames));
    EXPECT_EQ(Response(stream).GrpcStatus(), 13);
    EXPECT_EQ(Response(stream).GrpcMessageText(), "grpc: request stream ended with no message");
    stream += 2;
  }
}

// A call answered on stream 1, then something that ends the connection:
// the answer goes out first, then GOAWAY with the code that says why, and
// the session reads and sends nothing more. The same whether the bytes
// come at once or in pieces of 7.
TEST_F(SessionTest, ConnectionErrorsEndWithGoawayAfterTheAnswers) {
  const std::string block = HeaderBlock(GrpcRequestFields());
  const auto repeat = [](const std::string& frame, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += frame;
    return out;
  };
  const std::string big_field = HeaderBlock(
      GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"x-big", std::string(70000, 'a')}}));
  std::string rapid_reset;
  // 1001 streams (3, 5, … 2003), each opened and reset at once, enough to trip the session's
  // rapid-reset guard.
  for (int32_t s = 3; s < 3 + 2 * 1001; s += 2) {
    rapid_reset += Frame(kHeaders, kEndHeaders, s, block) +
                   Frame(kRstStream, 0, s, std::string("\0\0\0\x08", 4));
  }
  struct Case {
    const char* name;
    std::string frames;  // after the call on stream 1
    uint32_t code;
  };
  // Each case follows a successful call on stream 1. The GOAWAY code depends on the cause: floods
  // and abuse give ENHANCE_YOUR_CALM, stream id rule breaks give PROTOCOL_ERROR, and an oversized
  // HPACK field gives COMPRESSION_ERROR.
  const Case kCases[] = {
      {"CONTINUATION frames beyond the limit",
       SplitHeaderBlock(3, block, limits_.max_continuation_frames + 1), kEnhanceYourCalm},
      {"a PING flood", repeat(Frame(kPing, 0, 0, "12345678"), 3000), kEnhanceYourCalm},
      {"a SETTINGS flood", repeat(Frame(kSettings, 0, 0, ""), 3000), kEnhanceYourCalm},
      {"rapid reset", rapid_reset, kEnhanceYourCalm},
      {"a lower stream id", UnaryCallFrames(7, kRequest) + UnaryCallFrames(5, kRequest),
       kProtocolError},
      {"a lower stream id that a PRIORITY frame named",
       Frame(kPriority, 0, 5, std::string("\0\0\0\0\x10", 5)) + UnaryCallFrames(7, kRequest) +
           UnaryCallFrames(5, kRequest),
       kProtocolError},
      {"a stream id used before", UnaryCallFrames(1, kRequest), kProtocolError},
      {"an even stream id", UnaryCallFrames(2, kRequest), kProtocolError},
      {"a field above what HPACK decodes", SplitHeaderBlock(3, big_field, 4), kCompressionError},
      {"DATA on stream 0", Frame(kData, 0, 0, "x"), kProtocolError},
  };
  // Each case runs twice: with all bytes in one Receive, and in 7-byte pieces. This checks that
  // frame and header parsing give the same result across read boundaries.
  for (const size_t piece : {SIZE_MAX, size_t{7}}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (piece == 7 ? ", in pieces" : ""));
      // A fresh session for each case, given the shared timers_. The fixture's own session_
      // registered no timers here, so any timer left behind belongs to this session.
      Http2Session session(limits_, methods_, budget_, batch_, &timers_, 2);
      const std::string bytes = ClientPreface() + UnaryCallFrames(1, kRequest) + c.frames;
      const Clock::time_point now = Clock::now();  // the bytes arrive at once
      for (size_t at = 0; at < bytes.size(); at += piece) {
        // Receive's result is ignored because it turns false at the violation. The remaining
        // pieces are still offered, and the session must take none of them.
        static_cast<void>(session.Receive(std::string_view(bytes).substr(at, piece), now));
      }
      std::string out;
      ASSERT_TRUE(session.Produce(out, SIZE_MAX));
      EXPECT_FALSE(session.Alive());
      ServerFrames frames;
      ASSERT_TRUE(frames.Feed(out));
      EXPECT_EQ(frames.Stream(1).GrpcStatus(), 0);
      EXPECT_EQ(frames.Stream(1).data, ExpectedReply());
      EXPECT_EQ(frames.goaway_code(), c.code);
      // The last stream in the GOAWAY covers stream 1, telling the client that its call was
      // processed.
      EXPECT_GE(frames.goaway_last_stream(), 1);
      // The session is still in scope here, yet every timer it scheduled, its connection timer
      // included, is already gone once it ended.
      EXPECT_EQ(timers_.size(), 0u);
    }
  }
}

// Whatever a call scheduled leaves the timers when the call ends, however
// it ends.
TEST_F(TimedSessionTest, NoTimerOutlivesItsCall) {
  ASSERT_TRUE(Start());
  // The connection's own: the timer of its life.
  const size_t own = timers_.size();
  // Before any call, the one timer present is the connection's own.
  EXPECT_EQ(own, 1u);
  const Clock::time_point t0 = Clock::now();
  const Fields hour = GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"grpc-timeout", "1H"}});
  const std::string block = HeaderBlock(hour);
  // Answered.
  for (int32_t s = 1; s < 200; s += 2) ASSERT_TRUE(Send(UnaryCallFrames(s, kRequest, hour), t0));
  EXPECT_EQ(Response(199).GrpcStatus(), 0);
  EXPECT_EQ(timers_.size(), own);
  // Waiting for its message: one timer; reset by the client: none.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 201, block), t0));
  EXPECT_EQ(timers_.size(), own + 1);
  ASSERT_TRUE(Send(Frame(kRstStream, 0, 201, std::string("\0\0\0\x08", 4)), t0));
  EXPECT_EQ(timers_.size(), own);
  // Refused while the client still sends: the hold's timer, gone once the
  // answer leaves.
  ASSERT_TRUE(Send(
      Frame(kHeaders, kEndHeaders, 203,
            HeaderBlock(GrpcRequestFields("/quantile.Quantile/Median", {{"grpc-timeout", "1H"}}))),
      t0));
  EXPECT_EQ(timers_.size(), own + 1);
  // Running the timers at the hold's end produces the UNIMPLEMENTED answer and removes the hold's
  // timer.
  RunTimers(t0 + limits_.early_answer_hold);
  EXPECT_EQ(Response(203).GrpcStatus(), 12);
  EXPECT_EQ(timers_.size(), own);
  // Past its deadline: DEADLINE_EXCEEDED from the timer alone.
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 205,
                         HeaderBlock(GrpcRequestFields("/quantile.Quantile/GetQuantile",
                                                       {{"grpc-timeout", "50m"}}))),
                   t0));
  // With a 50 ms deadline, timers due at 49 ms leave the call open; at exactly 50 ms it ends with
  // DEADLINE_EXCEEDED.
  RunTimers(t0 + std::chrono::milliseconds(49));
  EXPECT_FALSE(frames_.Finished(205));
  RunTimers(t0 + std::chrono::milliseconds(50));
  EXPECT_EQ(Response(205).GrpcStatus(), 4);
  EXPECT_EQ(timers_.size(), own);
  // Open when the connection goes.
  {
    // A second session on the same timers_: its connection timer and its open call's deadline add
    // two.
    Http2Session other(limits_, methods_, budget_, batch_, &timers_, 2);
    ASSERT_TRUE(other.Receive(ClientPreface() + Frame(kHeaders, kEndHeaders, 1, block), t0));
    EXPECT_EQ(timers_.size(), own + 2);  // its life and its call
  }
  // Destroying a session removes every timer it still held.
  EXPECT_EQ(timers_.size(), own);
}

// Nothing more can come once the client closes its side of the TCP
// connection: every call is decided at once, then GOAWAY(NO_ERROR).
TEST_F(TimedSessionTest, TheClientsHalfCloseDecidesEveryCall) {
  ASSERT_TRUE(Start());
  const Clock::time_point t0 = Clock::now();
  const std::string message = GrpcMessage(kRequest);
  // Four calls in different states: stream 1 an unknown method with its side still open; stream 3
  // with the first 9 framed bytes of its message; stream 5 with a 10 ms deadline and no message;
  // stream 7 with the complete message but no END_STREAM.
  ASSERT_TRUE(Send(
      Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields("/quantile.Quantile/Median"))) +
          Frame(kHeaders, kEndHeaders, 3,
                HeaderBlock(GrpcRequestFields("/quantile.Quantile/GetQuantile",
                                              {{"grpc-timeout", "1H"}}))) +
          Frame(kData, 0, 3, message.substr(0, 9)) +
          Frame(kHeaders, kEndHeaders, 5,
                HeaderBlock(GrpcRequestFields("/quantile.Quantile/GetQuantile",
                                              {{"grpc-timeout", "10m"}}))) +
          Frame(kHeaders, kEndHeaders, 7, HeaderBlock(GrpcRequestFields())) +
          Frame(kData, 0, 7, message),
      t0));
  EXPECT_EQ(Response(7).GrpcStatus(), 0);  // complete: answered at once
  for (int32_t s : {1, 3, 5}) EXPECT_FALSE(frames_.Finished(s)) << s;
  // At t0 + 10 ms the client's side of the TCP connection is closed, and stream 5's 10 ms deadline
  // has just been reached.
  session_.ClientClosed(t0 + std::chrono::milliseconds(10));
  // After the half-close the session accepts no more input, so Receive reports false; the decided
  // answers are still drained.
  EXPECT_FALSE(Send("", t0 + std::chrono::milliseconds(10)));  // it reads no more
  EXPECT_EQ(Response(1).GrpcStatus(), 12);
  EXPECT_EQ(Response(1).GrpcMessageText(), "unknown method Median for service quantile.Quantile");
  // 9 framed bytes are the 5-byte prefix plus 4 message bytes, hence "4 of 27".
  EXPECT_EQ(Response(3).GrpcStatus(), 13);
  EXPECT_EQ(Response(3).GrpcMessageText(),
            "grpc: request stream ended inside the message (4 of 27 bytes)");
  EXPECT_EQ(Response(5).GrpcStatus(), 4);
  EXPECT_EQ(frames_.goaway_code(), kNoError);
  // Stream 7 is the highest stream the client opened, so the GOAWAY reports it as the last one
  // processed.
  EXPECT_EQ(frames_.goaway_last_stream(), 7);
  EXPECT_FALSE(session_.Alive());
  // Zero, including the connection's own timer: nothing remains once the connection has ended.
  EXPECT_EQ(timers_.size(), 0u);
}

}  // namespace
}  // namespace ombrix::rpc
