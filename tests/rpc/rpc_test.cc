// The real server, started from the executable on a free loopback port, and
// a real gRPC client sending raw payloads.
#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "quantile/quantile.pb.h"
#include "support/h2_frames.h"
#include "support/raw_call.h"
#include "support/run_program.h"
#include "support/server_process.h"
#include "support/text_shape.h"

namespace ombrix {
namespace {

using testing::ServerProcess;

constexpr char kGetQuantile[] = "/quantile.Quantile/GetQuantile";

struct CallResult {
  grpc::StatusCode code;
  std::string message;
  std::string reply;
};

std::string Request(double alpha, double beta, double p) {
  return ombrix::testing::QuantileRequestBytes(alpha, beta, p);
}

std::string Field(int number, double value) {
  std::string bytes(1, static_cast<char>(number << 3 | 1));
  char raw[8];
  std::memcpy(raw, &value, 8);
  return bytes + std::string(raw, 8);
}

std::string numeric_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string EncodedReply(double result) {
  quantile::QuantileReply r;
  r.set_result(result);
  return r.SerializeAsString();
}

double ReplyValue(const std::string& reply) {
  quantile::QuantileReply r;
  EXPECT_TRUE(r.ParseFromString(reply));
  return r.result();
}

class Client {
 public:
  explicit Client(int port)
      : stub_(grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                  grpc::InsecureChannelCredentials())) {}

  CallResult Call(const std::string& method, const std::string& payload,
                  grpc_compression_algorithm compression = GRPC_COMPRESS_NONE) {
    const testing::RawReply r = testing::RawCall(stub_, method, payload, compression);
    return {r.status.error_code(), r.status.error_message(), r.bytes};
  }

 private:
  grpc::GenericStub stub_;
};

class RpcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess(testing::Executable(), {"-port", "0"});
    port_ = server_->WaitForPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  CallResult Call(const std::string& payload) { return Client(port_).Call(kGetQuantile, payload); }

  static ServerProcess* server_;
  static int port_;
};

ServerProcess* RpcTest::server_ = nullptr;
int RpcTest::port_ = -1;

TEST_F(RpcTest, AnswersTheBetaQuantileAndLogsTheRequest) {
  const CallResult r = Call(Request(2, 3, 0.5));
  ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.message;
  EXPECT_EQ(r.reply.size(), 9u);
  // The median of Beta(2, 3) solves 6x^2 - 8x^3 + 3x^4 = 1/2:
  // x = 0.3857275681323895482755..., whose nearest double is printed here.
  EXPECT_EQ(ReplyValue(r.reply), 0.38572756813238956);
  const std::string line = server_->WaitForLine("Received: 2, 3, 0.5");
  EXPECT_TRUE(testing::HasShape(line, std::string(testing::kLogPrefix) + "Received: 2, 3, 0.5"))
      << line;
}

TEST_F(RpcTest, LogLinesUseTheCompactNumberForm) {
  ASSERT_EQ(Call(Request(1e-05, 2.5e6, 1e-7)).code, grpc::StatusCode::OK);
  EXPECT_NE(server_->WaitForLine("Received: 1e-05, 2.5e+06, 1e-07"), "");
}

TEST_F(RpcTest, EndsOfTheProbabilityRange) {
  struct Case {
    double alpha, beta, p, result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {{2, 3, 0, 0}, {2, 3, 1, 1}, {-1, nan, 0, 0}, {0, 0, 1, 1}};
  for (const Case& c : kCases) {
    const CallResult r = Call(Request(c.alpha, c.beta, c.p));
    ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.message;
    EXPECT_EQ(ReplyValue(r.reply), c.result);
  }
}

TEST_F(RpcTest, DecodesWithProto2Rules) {
  const std::string a1 = Field(1, 1), a4 = Field(1, 4), b = Field(2, 1), p = Field(3, 0.5);
  struct Case {
    const char* name;
    std::string payload;
    grpc::StatusCode code;
    std::string message;  // or, for OK, the expected result as text
  };
  const std::string prefix = "grpc: error unmarshalling request: proto: ";
  const Case kCases[] = {
      {"empty", "", grpc::StatusCode::INTERNAL,
       prefix + "required field quantile.QuantileRequest.alpha not set"},
      {"no beta", a1 + p, grpc::StatusCode::INTERNAL,
       prefix + "required field quantile.QuantileRequest.beta not set"},
      {"no p", a1 + b, grpc::StatusCode::INTERNAL,
       prefix + "required field quantile.QuantileRequest.p not set"},
      {"alpha as varint", std::string("\x08\x01", 2) + b + p, grpc::StatusCode::INTERNAL,
       prefix + "required field quantile.QuantileRequest.alpha not set"},
      {"truncated", Request(2, 3, 0.5).substr(0, 26), grpc::StatusCode::INTERNAL,
       prefix + "cannot parse invalid wire-format data"},
      {"field number 0", std::string("\x01", 1) + std::string(8, '\0'), grpc::StatusCode::INTERNAL,
       prefix + "cannot parse invalid wire-format data"},
      // Quantile of Beta(4, 1) at 0.5 is 0.5^(1/4).
      {"last alpha wins", a1 + b + p + a4, grpc::StatusCode::OK, "0.8408964152537145"},
      {"unknown field 4", a4 + b + p + Field(4, 9), grpc::StatusCode::OK, "0.8408964152537145"},
      {"three zeros", Request(0, 0, 0), grpc::StatusCode::OK, "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CallResult r = Call(c.payload);
    EXPECT_EQ(r.code, c.code);
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(ReplyValue(r.reply), std::strtod(c.message.c_str(), nullptr));
    } else {
      EXPECT_EQ(r.message, c.message);
    }
  }
  EXPECT_EQ(Request(0, 0, 0).size(), 27u);
}

TEST_F(RpcTest, RequestsThatFailToDecodeAreNotLogged) {
  Call(Field(1, 7.25) + Field(2, 7.5));  // no p
  ASSERT_EQ(Call(Request(7.75, 1, 0.5)).code, grpc::StatusCode::OK);
  ASSERT_NE(server_->WaitForLine("Received: 7.75, 1, 0.5"), "");
  EXPECT_EQ(server_->Stderr().find("Received: 7.25"), std::string::npos);
}

TEST_F(RpcTest, RefusesWhatItDoesNotServe) {
  struct Case {
    std::string method;
    std::string payload;
    grpc::StatusCode code;
    std::string message;
  };
  const Case kCases[] = {
      {"/quantile.Quantile/Nope", Request(2, 3, 0.5), grpc::StatusCode::UNIMPLEMENTED,
       "unknown method Nope for service quantile.Quantile"},
      {"/foo.Bar/GetQuantile", Request(2, 3, 0.5), grpc::StatusCode::UNIMPLEMENTED,
       "unknown service foo.Bar"},
      {"/nomethod", Request(2, 3, 0.5), grpc::StatusCode::UNIMPLEMENTED,
       "malformed method name: \"/nomethod\""},
      {kGetQuantile, std::string(4194305, '\0'), grpc::StatusCode::RESOURCE_EXHAUSTED,
       "grpc: received message larger than max (4194305 vs. 4194304)"},
      {kGetQuantile, std::string(16 * 1024 * 1024 + 1, '\0'), grpc::StatusCode::RESOURCE_EXHAUSTED,
       "grpc: received message larger than max (16777217 vs. 4194304)"},
      // Above the largest field number: not alpha, but no protobuf either.
      {kGetQuantile, std::string("\x89\x80\x80\x80\x20", 5) + Request(2, 3, 0.5).substr(1),
       grpc::StatusCode::INTERNAL,
       "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    const CallResult r = Client(port_).Call(c.method, c.payload);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
  }
  const CallResult gz = Client(port_).Call(kGetQuantile, Request(2, 3, 0.5), GRPC_COMPRESS_GZIP);
  EXPECT_EQ(gz.code, grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(gz.message, "grpc: Decompressor is not installed for grpc-encoding \"gzip\"");
}

TEST_F(RpcTest, AMessageOfExactlyTheLimitIsAnswered) {
  // The request, then an unknown length-delimited field (number 4) that
  // fills the message to 4,194,304 bytes: 27 + 1 tag + 4 length bytes.
  const size_t filler = 4194304 - 27 - 1 - 4;  // 4194272 = 0x3FFFE0
  std::string payload = Request(2, 3, 0.5) + "\x22" + "\xe0\xff\xff\x01";
  payload.append(filler, 'x');
  ASSERT_EQ(payload.size(), 4194304u);
  const CallResult r = Call(payload);
  ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.message;
  EXPECT_EQ(ReplyValue(r.reply), 0.38572756813238956);
}

// What grpc++ clients never send, by hand: every case here was answered
// wrongly before the server decided HTTP/2 matters itself.
TEST_F(RpcTest, HandBuiltRequestsGetTheirAnswers) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  const std::string block = HeaderBlock(GrpcRequestFields());
  const std::string message = GrpcMessage(Request(2, 3, 0.5));
  struct Case {
    const char* name;
    std::string frames;  // on stream 1
    bool wait_for_end;   // false: the answer must come while the stream is open
    std::string http_status;
    int grpc_status;
    std::string grpc_message;
  };
  const Case kCases[] = {
      {"padded HEADERS and DATA",
       Frame(kHeaders, kEndHeaders | kPadded, 1, Padded(block, 1)) +
           Frame(kData, kEndStream | kPadded, 1, Padded(message, 1)),
       true, "200", 0, ""},
      {"snappy compression",
       UnaryCallFrames(1, Request(2, 3, 0.5),
                       GrpcRequestFields(kGetQuantile, {{"grpc-encoding", "snappy"}})),
       true, "200", 12, "grpc: Decompressor is not installed for grpc-encoding \"snappy\""},
      {"4 GiB declared, answered before any body",
       Frame(kHeaders, kEndHeaders, 1, block) +
           Frame(kData, 0, 1, std::string("\0\xff\xff\xff\xff", 5)),
       false, "200", 8, "grpc: received message larger than max (4294967295 vs. 4194304)"},
      {"16 MiB + 1 declared, answered before any body",
       Frame(kHeaders, kEndHeaders, 1, block) +
           Frame(kData, 0, 1, std::string("\0\x01\0\0\x01", 5)),
       false, "200", 8, "grpc: received message larger than max (16777217 vs. 4194304)"},
      {"stream ended inside the message",
       Frame(kHeaders, kEndHeaders, 1, block) + Frame(kData, kEndStream, 1, message.substr(0, 9)),
       true, "200", 13, "grpc: request stream ended inside the message (4 of 27 bytes)"},
      {"path without the leading slash",
       UnaryCallFrames(1, Request(2, 3, 0.5), GrpcRequestFields("quantile.Quantile/GetQuantile")),
       true, "200", 12, "malformed method name: \"quantile.Quantile/GetQuantile\""},
      {"a content type that is not gRPC",
       UnaryCallFrames(1, Request(2, 3, 0.5),
                       {{":method", "POST"},
                        {":scheme", "http"},
                        {":path", kGetQuantile},
                        {":authority", "x"},
                        {"content-type", "text/plain"}}),
       true, "415", 3, "invalid gRPC request content-type \"text/plain\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(ClientPreface() + c.frames));
    ASSERT_TRUE(conn.WaitFor(1, 5));
    const StreamResponse& r = conn.frames().Stream(1);
    EXPECT_EQ(r.headers.at(":status"), c.http_status);
    EXPECT_EQ(r.GrpcStatus(), c.grpc_status);
    EXPECT_EQ(r.GrpcMessageText(), c.grpc_message);
    if (c.grpc_status == 0) {
      quantile::QuantileReply reply;
      ASSERT_TRUE(reply.ParseFromString(r.data.substr(5)));
      EXPECT_EQ(reply.result(), 0.38572756813238956);
    }
    if (!c.wait_for_end) {
      EXPECT_EQ(r.reset_code, 0);  // NO_ERROR: the rest is not wanted
    }
  }
}

TEST_F(RpcTest, OutOfDomainRequestsAreInvalidArguments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double alpha, beta, p;
    const char* message;
  };
  const Case kCases[] = {
      {2, 3, 1.5, "p must be between 0 and 1, got 1.5"},
      {2, 3, -0.25, "p must be between 0 and 1, got -0.25"},
      {2, 3, nan, "p must be between 0 and 1, got NaN"},
      {-1, 3, 0.5, "alpha must be greater than 0, got -1"},
      {nan, 3, 0.5, "alpha must be greater than 0, got NaN"},
      {2, 0, 0.5, "beta must be greater than 0, got 0"},
      {inf, inf, 0.5, "alpha and beta must not both be +Inf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const CallResult r = Call(Request(c.alpha, c.beta, c.p));
    EXPECT_EQ(r.code, grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_NE(server_->WaitForLine("Received: -1, 3, 0.5"), "");
  EXPECT_EQ(Call(Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
}

// Every request inside the domain is answered, at any shapes: huge ones,
// infinite ones (the mass at an end) and those whose inverse once looped.
TEST_F(RpcTest, ExtremeShapesAreAnswered) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double alpha, beta, p, result;
  };
  const Case kCases[] = {
      {1e11, 1e11, 0.5, 0.5},  // symmetric
      {inf, 2, 0.5, 1},
      {2, inf, 0.5, 0},
      // Boost's inverse looped for minutes here. The mass lies within
      // 1e-150 of 1 (1 - x is about Gamma(25600) / 2.7e154), so even this
      // far tail rounds to 1.
      {2.6815615859885194e+154, 25600.000061035153, 6.983507489300562e-249, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.alpha);
    const CallResult r = Call(Request(c.alpha, c.beta, c.p));
    ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.message;
    EXPECT_EQ(ReplyValue(r.reply), c.result);
  }
}

TEST_F(RpcTest, ConcurrentCallsAreAllAnswered) {
  std::vector<std::future<CallResult>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [this, i] { return Call(Request(1, 1, 0.125 * (i + 0.5))); }));
  }
  for (int i = 0; i < 8; ++i) {
    const CallResult r = calls[i].get();
    ASSERT_EQ(r.code, grpc::StatusCode::OK) << r.message;
    EXPECT_EQ(ReplyValue(r.reply), 0.125 * (i + 0.5));  // Beta(1, 1) is uniform
  }
  // Each call has its own whole line.
  for (int i = 0; i < 8; ++i) {
    const std::string p = numeric_text(0.125 * (i + 0.5));
    const std::string line = server_->WaitForLine("Received: 1, 1, " + p);
    EXPECT_TRUE(testing::HasShape(line, std::string(testing::kLogPrefix) + "Received: 1, 1, " + p))
        << p << ": " << line;
  }
}

TEST_F(RpcTest, LogLinesWithTwoDigitExponents) {
  ASSERT_EQ(Call(Request(1e+99, 2.5e+10, 1e-10)).code, grpc::StatusCode::OK);
  EXPECT_NE(server_->WaitForLine("Received: 1e+99, 2.5e+10, 1e-10"), "");
}

// A client that has its answer finds its line already written: the test
// looks at once, without waiting.
TEST_F(RpcTest, TheLogLineIsThereWhenTheAnswerArrives) {
  Client client(port_);
  for (int i = 1; i <= 20; ++i) {
    const double p = i / 64.0;
    ASSERT_EQ(client.Call(kGetQuantile, Request(1, 1, p)).code, grpc::StatusCode::OK);
    EXPECT_NE(server_->Stderr().find("Received: 1, 1, " + numeric_text(p) + "\n"),
              std::string::npos)
        << p;
  }
}

// Answers that only a timer can send, with no further traffic from the
// client: a held refusal once its hold is over, DEADLINE_EXCEEDED at the
// deadline of a call whose message never comes.
TEST_F(RpcTest, AnswersSentByTimersNeedNoFurtherTraffic) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  struct Case {
    const char* timeout;
    int grpc_status;
    const char* message;
  };
  const Case kCases[] = {
      {"1.5S", 13, "grpc: malformed grpc-timeout \"1.5S\""},
      {"200m", 4, "grpc: deadline exceeded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.timeout);
    RawConnection conn(port_);
    const Fields fields = GrpcRequestFields(kGetQuantile, {{"grpc-timeout", c.timeout}});
    ASSERT_TRUE(conn.Send(ClientPreface() + Frame(kHeaders, kEndHeaders, 1, HeaderBlock(fields))));
    ASSERT_TRUE(conn.WaitFor(1, 10));
    EXPECT_EQ(conn.frames().Stream(1).GrpcStatus(), c.grpc_status);
    EXPECT_EQ(conn.frames().Stream(1).GrpcMessageText(), c.message);
  }
}

// What the server ends, it ends with GOAWAY and a code that says why, after
// the answer of the call completed before; then it closes the connection.
TEST_F(RpcTest, EveryConnectionTheServerEndsGetsGoawayWithItsCode) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  const std::string block = HeaderBlock(GrpcRequestFields());
  const auto repeat = [](const std::string& frame, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += frame;
    return out;
  };
  std::string rapid_reset;
  for (int32_t s = 3; s < 3 + 2 * 1500; s += 2) {
    rapid_reset += Frame(kHeaders, kEndHeaders, s, block) +
                   Frame(kRstStream, 0, s, std::string("\0\0\0\x08", 4));
  }
  const std::string message = Request(2, 3, 0.5);
  struct Case {
    const char* name;
    std::string frames;  // after a call on stream 1
    int64_t code;
  };
  const Case kCases[] = {
      {"11 CONTINUATION frames", SplitHeaderBlock(3, block, 11), kEnhanceYourCalm},
      {"3,000 PINGs", repeat(Frame(kPing, 0, 0, "12345678"), 3000), kEnhanceYourCalm},
      {"3,000 SETTINGS", repeat(Frame(kSettings, 0, 0, ""), 3000), kEnhanceYourCalm},
      {"rapid reset of 1,500 streams", rapid_reset, kEnhanceYourCalm},
      {"HEADERS on stream 3 after 5", UnaryCallFrames(5, message) + UnaryCallFrames(3, message),
       kProtocolError},
      {"stream 1 again", UnaryCallFrames(1, message), kProtocolError},
      {"an even stream id", UnaryCallFrames(2, message), kProtocolError},
      {"a 70,000-byte field",
       SplitHeaderBlock(
           3, HeaderBlock(GrpcRequestFields(kGetQuantile, {{"x-big", std::string(70000, 'a')}})),
           4),
       kCompressionError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(ClientPreface() + UnaryCallFrames(1, message) + c.frames));
    EXPECT_TRUE(conn.WaitForClose(10));
    EXPECT_EQ(conn.frames().Stream(1).GrpcStatus(), 0);
    EXPECT_EQ(conn.frames().Stream(1).data, GrpcMessage(EncodedReply(0.38572756813238956)));
    EXPECT_EQ(conn.frames().goaway_code(), c.code);
  }
  // Not HTTP/2 at all: the server's SETTINGS, then GOAWAY(PROTOCOL_ERROR).
  RawConnection http1(port_);
  ASSERT_TRUE(http1.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_TRUE(http1.WaitForClose(10));
  EXPECT_EQ(http1.frames().goaway_code(), kProtocolError);
  // The server serves on.
  EXPECT_EQ(Call(Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
}

// A header block may have 8 CONTINUATION frames after its HEADERS frame:
// with 8 the call is answered and the connection serves on; with 9 the
// connection ends with GOAWAY(ENHANCE_YOUR_CALM).
TEST_F(RpcTest, EightContinuationFramesPassAndNineEndTheConnection) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  const std::string block = HeaderBlock(GrpcRequestFields());
  const std::string message = GrpcMessage(Request(2, 3, 0.5));
  for (const int continuations : {8, 9}) {
    SCOPED_TRACE(continuations);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(ClientPreface() + SplitHeaderBlock(1, block, continuations) +
                          Frame(kData, kEndStream, 1, message)));
    if (continuations == 8) {
      ASSERT_TRUE(conn.WaitFor(1, 10));
      EXPECT_EQ(conn.frames().Stream(1).GrpcStatus(), 0);
      EXPECT_FALSE(conn.WaitForClose(0.3));
      EXPECT_FALSE(conn.frames().goaway());
    } else {
      EXPECT_TRUE(conn.WaitForClose(10));
      EXPECT_FALSE(conn.frames().Finished(1));
      EXPECT_EQ(conn.frames().goaway_code(), kEnhanceYourCalm);
    }
  }
}

// A client that closes its side of the TCP connection still gets what it
// asked: the refusal held back for its upload, the answer of a call ended
// by the close; then GOAWAY(NO_ERROR) and the server's close.
TEST_F(RpcTest, AfterTheClientsHalfCloseEveryCallIsAnswered) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  RawConnection conn(port_);
  const std::string message = GrpcMessage(Request(2, 3, 0.5));
  ASSERT_TRUE(conn.Send(
      ClientPreface() +
      Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields("/quantile.Quantile/Nope"))) +
      Frame(kHeaders, kEndHeaders, 3,
            HeaderBlock(GrpcRequestFields(kGetQuantile, {{"grpc-timeout", "1H"}}))) +
      Frame(kData, 0, 3, message.substr(0, 9))));
  ASSERT_TRUE(conn.HalfClose());
  EXPECT_TRUE(conn.WaitForClose(10));
  EXPECT_EQ(conn.frames().Stream(1).GrpcStatus(), 12);
  EXPECT_EQ(conn.frames().Stream(1).GrpcMessageText(),
            "unknown method Nope for service quantile.Quantile");
  EXPECT_EQ(conn.frames().Stream(3).GrpcStatus(), 13);
  EXPECT_EQ(conn.frames().Stream(3).GrpcMessageText(),
            "grpc: request stream ended inside the message (4 of 27 bytes)");
  EXPECT_EQ(conn.frames().goaway_code(), kNoError);
}

TEST(ServerProcessTest, SecondServerOnTheSamePortFailsToListen) {
  ServerProcess first(testing::Executable(), {"-port", "0"});
  const int port = first.WaitForPort();
  ASSERT_GT(port, 0);
  ServerProcess second(testing::Executable(), {"-port", std::to_string(port)});
  EXPECT_EQ(second.WaitForExit(10), 1);
  EXPECT_NE(second.Stderr().find("failed to listen: listen tcp :" + std::to_string(port) +
                                 ": bind: address already in use\n"),
            std::string::npos)
      << second.Stderr();
  EXPECT_EQ(Client(port).Call(kGetQuantile, Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
}

// Runs that are not exec mode serve: no -exec, an empty verb, or an exec
// method name that the method table does not hold.
TEST(ServerProcessTest, EveryRunOutsideExecModeServes) {
  const std::vector<std::vector<std::string>> kArgs = {
      {"-port", "0", "-service", ""},
      {"-exec", "-method", "Quantile", "-port", "0"},
      {"-exec", "-method", "chisq", "-port=0"},
      {"-method", "studentT", "-port", "0"},
  };
  for (const auto& args : kArgs) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    ServerProcess server(testing::Executable(), args);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Stderr();
    EXPECT_EQ(Client(port).Call(kGetQuantile, Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
}

// With few file descriptors, a crowd of connections leaves the server
// unable to accept for a while; once they are gone it serves again.
TEST(ServerProcessTest, SurvivesRunningOutOfFileDescriptors) {
  // Under UndefinedBehaviorSanitizer the type check itself needs a free
  // descriptor (it probes memory through a pipe) and reports every object
  // as invalid without one; here it reports and goes on. A build without
  // sanitizers ignores the variable.
  ServerProcess server("/usr/bin/env", {"UBSAN_OPTIONS=halt_on_error=0", "/usr/bin/prlimit",
                                        "--nofile=32", testing::Executable(), "-port", "0"});
  const int port = server.WaitForPort();
  ASSERT_GT(port, 0) << server.Stderr();
  {
    std::vector<std::unique_ptr<testing::RawConnection>> crowd;
    for (int i = 0; i < 64; ++i) {
      crowd.push_back(std::make_unique<testing::RawConnection>(port));
    }
    // Let the server meet the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Client(port).Call(kGetQuantile, Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ServerProcessTest, InvalidPortFailsToListen) {
  const auto r = testing::RunOmbrix({"-port", "70000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testing::HasShape(r.err, std::string(testing::kLogPrefix) +
                                           "failed to listen: listen tcp: address 70000: invalid "
                                           "port\n"))
      << r.err;
}

// Calls answered just before the stop signal have their lines written.
TEST(ServerProcessTest, StopSignalsEndTheServiceWithStatusZeroAndEveryLineWritten) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServerProcess server(testing::Executable(), {"-port", "0"});
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0);
    RawConnection conn(port);
    std::string frames = ClientPreface();
    for (int i = 0; i < 100; ++i)
      frames += UnaryCallFrames(1 + 2 * i, Request(1, 1, (i + 0.5) / 100));
    ASSERT_TRUE(conn.Send(frames));
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(conn.WaitFor(1 + 2 * i, 10));
      ASSERT_EQ(conn.frames().Stream(1 + 2 * i).GrpcStatus(), 0);
    }
    EXPECT_EQ(server.Stop(signal), 0);
    const std::string log = server.Stderr();
    int lines = 0;
    for (size_t at = log.find("Received: 1, 1, "); at != std::string::npos;
         at = log.find("Received: 1, 1, ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 100);
  }
}

// The log on a pipe whose reader has gone, or on no descriptor at all: the
// lines are dropped, the calls answered, and SIGTERM ends the server with
// status 0.
TEST(ServerProcessTest, ALogNobodyCanReadNeitherKillsNorStopsTheServer) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  struct Case {
    const char* name;
    int stderr_fd;
  };
  for (const Case& c : {Case{"reader gone", fds[1]}, Case{"closed", -1}}) {
    SCOPED_TRACE(c.name);
    const int port = testing::FreePort();
    ServerProcess server(testing::Executable(), {"-port", std::to_string(port)}, c.stderr_fd);
    ASSERT_TRUE(testing::WaitForListener(port)) << server.WaitForExit(0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Client(port).Call(kGetQuantile, Request(2, 3, 0.5)).code, grpc::StatusCode::OK);
    }
    EXPECT_EQ(server.StopWithin(SIGTERM, 5), 0);
  }
  close(fds[1]);
}

// A log reader that reads nothing: serving goes on, and SIGTERM or SIGINT
// ends the process within two seconds once its client has gone, with status
// 0, whatever the log.
TEST(ServerProcessTest, AStalledLogReaderNeitherFreezesNorHoldsTheServer) {
  using namespace ombrix::testing;  // NOLINT: the frame vocabulary
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);  // full after some 80 lines
    const int port = FreePort();
    ServerProcess server(Executable(), {"-port", std::to_string(port)}, fds[1]);
    ASSERT_TRUE(WaitForListener(port));
    ASSERT_TRUE(CallInBatches(port, 20));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.StopWithin(signal, 10), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    close(fds[0]);
    close(fds[1]);
  }
}

// A fatal line for a log nobody reads: written if it can be, and the
// process ends with status 1 all the same, within two seconds.
TEST(ServerProcessTest, AFatalLineWaitsForNoStalledReader) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string fill(65536, 'x');
  while (write(fds[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);  // as a shell gives it
  ServerProcess taken(testing::Executable(), {"-port", "0"});
  const int port = taken.WaitForPort();
  ASSERT_GT(port, 0);
  const auto start = std::chrono::steady_clock::now();
  ServerProcess second(testing::Executable(), {"-port", std::to_string(port)}, fds[1]);
  EXPECT_EQ(second.WaitForExit(10), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace ombrix
