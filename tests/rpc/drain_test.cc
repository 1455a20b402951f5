// How the real server stops: a stop signal starts a drain, seen here by a
// raw HTTP/2 client that can tell each frame apart; the health service's
// answers on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/h2_frames.h"
#include "support/raw_call.h"
#include "support/run_program.h"
#include "support/server_process.h"
#include "support/text_shape.h"

namespace ombrix {
namespace {

using namespace ombrix::testing;  // NOLINT: the frame vocabulary
using Clock = std::chrono::steady_clock;

constexpr char kCheck[] = "/grpc.health.v1.Health/Check";
constexpr char kWatch[] = "/grpc.health.v1.Health/Watch";

// grpc.health.v1.HealthCheckRequest and the three replies.
std::string HealthRequest(const std::string& service) {
  return std::string{'\x0a', static_cast<char>(service.size())} + service;
}
const std::string kServing = GrpcMessage("\x08\x01");
const std::string kNotServing = GrpcMessage("\x08\x02");
const std::string kServiceUnknown = GrpcMessage("\x08\x03");

std::string Quantile() { return QuantileRequestBytes(2, 3, 0.5); }

// A call whose message has begun but not ended: it is in flight.
std::string StartedCall(int32_t stream) {
  return HeadersFrames(stream, HeaderBlock(GrpcRequestFields()), false) +
         Frame(kData, 0, stream, GrpcMessage(Quantile()).substr(0, 3));
}
std::string RestOfCall(int32_t stream) {
  return Frame(kData, kEndStream, stream, GrpcMessage(Quantile()).substr(3));
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls in flight at SIGTERM, and calls opened after the first GOAWAY but
// before the client acknowledged its PING, are all answered; a call after
// the final GOAWAY is not; Watch streams end; new connections are refused
// from the first GOAWAY on; the server closes the connection and exits
// with status 0 well within its 3 s, writing no line of its own.
TEST(Drain, AnswersEveryCallStartedBetweenTheTwoGoawaysThenExitsZero) {
  ServerProcess server(Executable(), {"-port", "0"});
  const int port = server.WaitForPort();
  ASSERT_GT(port, 0);
  RawConnection conn(port);
  std::string frames = ClientPreface() + Frame(kSettings, kAck, 0, "");
  for (const int32_t s : {1, 3, 5}) frames += StartedCall(s);
  frames += UnaryCallFrames(7, HealthRequest(""), GrpcRequestFields(kWatch));
  frames += UnaryCallFrames(9, HealthRequest("other"), GrpcRequestFields(kWatch));
  ASSERT_TRUE(conn.Send(frames));
  ASSERT_TRUE(conn.WaitUntil(
      [&] {
        return conn.frames().Stream(7).data.size() == kServing.size() &&
               conn.frames().Stream(9).data.size() == kServiceUnknown.size();
      },
      10));
  EXPECT_EQ(conn.frames().Stream(7).data, kServing);
  EXPECT_EQ(conn.frames().Stream(9).data, kServiceUnknown);

  const Clock::time_point signalled = Clock::now();
  ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  ASSERT_TRUE(conn.WaitUntil([&] { return !conn.frames().pings().empty(); }, 2));
  ASSERT_EQ(conn.frames().goaways().size(), 1u);
  EXPECT_EQ(conn.frames().goaways()[0].last_stream, kAnyStream);
  EXPECT_EQ(conn.frames().goaways()[0].code, kNoError);
  // The Watch streams end, so that they hold nothing open.
  for (const int32_t s : {7, 9}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(conn.WaitFor(s, 2));
    EXPECT_EQ(conn.frames().Stream(s).GrpcStatus(), 14);
    EXPECT_EQ(conn.frames().Stream(s).GrpcMessageText(), "the server is shutting down");
  }
  EXPECT_EQ(conn.frames().Stream(7).data, kServing + kNotServing);
  EXPECT_EQ(conn.frames().Stream(9).data, kServiceUnknown);
  // A new connection is refused, and was before the first GOAWAY left: a
  // client that goes elsewhere once it has read it never finds a
  // connection that is accepted and then reset.
  EXPECT_FALSE(RawConnection(port).connected());

  // Before the acknowledgement, new streams are still served: health says
  // NOT_SERVING, and a Watch opened now ends at once.
  ASSERT_TRUE(
      conn.Send(UnaryCallFrames(11, HealthRequest("quantile.Quantile"), GrpcRequestFields(kCheck)) +
                UnaryCallFrames(13, HealthRequest(""), GrpcRequestFields(kWatch)) +
                UnaryCallFrames(15, Quantile())));
  for (const int32_t s : {11, 13, 15}) ASSERT_TRUE(conn.WaitFor(s, 2)) << s;
  EXPECT_EQ(conn.frames().Stream(11).GrpcStatus(), 0);
  EXPECT_EQ(conn.frames().Stream(11).data, kNotServing);
  EXPECT_EQ(conn.frames().Stream(13).data, kNotServing);
  EXPECT_EQ(conn.frames().Stream(13).GrpcStatus(), 14);
  EXPECT_EQ(conn.frames().Stream(15).GrpcStatus(), 0);

  // The acknowledgement brings the final GOAWAY with the last stream opened.
  ASSERT_TRUE(conn.Send(Frame(kPing, kAck, 0, conn.frames().pings()[0])));
  ASSERT_TRUE(conn.WaitForGoaways(2, 2));
  EXPECT_EQ(conn.frames().goaways()[1].last_stream, 15);
  EXPECT_EQ(conn.frames().goaways()[1].code, kNoError);
  ASSERT_TRUE(conn.Send(UnaryCallFrames(17, Quantile())));

  // The calls in flight end, and are answered.
  ASSERT_TRUE(conn.Send(RestOfCall(1) + RestOfCall(3) + RestOfCall(5)));
  for (const int32_t s : {1, 3, 5}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(conn.WaitFor(s, 2));
    EXPECT_EQ(conn.frames().Stream(s).GrpcStatus(), 0);
    EXPECT_EQ(conn.frames().Stream(s).data.size(), 5u + 9u);
  }
  EXPECT_TRUE(conn.WaitForClose(2));
  EXPECT_FALSE(conn.frames().Finished(17));
  EXPECT_EQ(conn.frames().goaways().size(), 2u);
  // Once the client has closed its side too, the process ends.
  shutdown(conn.fd(), SHUT_RDWR);
  EXPECT_EQ(server.WaitForExit(3), 0);
  EXPECT_LT(SecondsSince(signalled), 1.5);
  // The four quantile calls have their lines; the drain adds none.
  const std::string log = server.Stderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

// A client that never finishes its call nor answers the PING holds the
// drain until its bound (3 s from the signal to the exit); a second stop
// signal ends it at once. Both end with status 0.
TEST(Drain, IsBoundedAndASecondSignalEndsItAtOnce) {
  struct Case {
    const char* name;
    int second_signal;  // 0: none
    double at_least, at_most;
  };
  const Case kCases[] = {
      {"bounded", 0, 2.0, 3.0},
      {"SIGTERM again", SIGTERM, 0.0, 0.8},
      {"then SIGINT", SIGINT, 0.0, 0.8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(Executable(), {"-port", "0"});
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0);
    RawConnection conn(port);
    ASSERT_TRUE(conn.Send(ClientPreface() + Frame(kSettings, kAck, 0, "") + StartedCall(1)));
    ASSERT_TRUE(conn.WaitUntil([&] { return !conn.frames().settings().empty(); }, 5));
    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    ASSERT_TRUE(conn.WaitForGoaways(1, 2));
    if (c.second_signal != 0) {
      ASSERT_EQ(kill(server.pid(), c.second_signal), 0);
    }
    EXPECT_EQ(server.WaitForExit(5), 0);
    const double took = SecondsSince(signalled);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    EXPECT_FALSE(conn.frames().Finished(1));
  }
}

// A log reader that has stalled with the pipe full: after the stop, what
// it finds in the pipe is whole lines, the last one too.
TEST(Drain, TheLogsLastLineIsWholeWhenItsReaderStalls) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int port = FreePort();
    ServerProcess server(Executable(), {"-port", std::to_string(port)}, fds[1]);
    close(fds[1]);
    ASSERT_TRUE(WaitForListener(port));
    // 2,000 lines of about 45 bytes: more than the pipe's 64 KiB.
    ASSERT_TRUE(CallInBatches(port, 20));
    const Clock::time_point signalled = Clock::now();
    EXPECT_EQ(server.StopWithin(signal, 5), 0);
    EXPECT_LT(SecondsSince(signalled), 3.0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fds[0]);
    ASSERT_GT(text.size(), 16000u);  // the pipe is full: nothing more fits
    EXPECT_EQ(text.back(), '\n');
    for (size_t at = 0; at < text.size();) {
      ASSERT_TRUE(HasShape(text.substr(at, 20), kLogPrefix)) << text.substr(at, 40);
      const size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a line cut short: " << text.substr(at);
      at = end + 1;
    }
  }
}

// Watch streams are streams like any other: each counts toward the 100 a
// connection may hold open (the 101st is refused), and one with a
// grpc-timeout ends at its deadline after what it sent.
TEST(HealthWatch, CountsTowardTheStreamLimitAndEndsAtItsDeadline) {
  ServerProcess server(Executable(), {"-port", "0"});
  const int port = server.WaitForPort();
  ASSERT_GT(port, 0);
  RawConnection conn(port);
  std::string frames = ClientPreface();
  for (int32_t s = 1; s <= 201; s += 2) {
    frames += UnaryCallFrames(s, HealthRequest(""), GrpcRequestFields(kWatch));
  }
  frames += UnaryCallFrames(203, HealthRequest("quantile.Quantile"),
                            GrpcRequestFields(kWatch, {{"grpc-timeout", "200m"}}));
  ASSERT_TRUE(conn.Send(frames));
  ASSERT_TRUE(conn.WaitFor(201, 10));
  EXPECT_EQ(conn.frames().Stream(201).reset_code, kRefusedStream);
  EXPECT_EQ(conn.frames().Stream(199).data, kServing);
  EXPECT_FALSE(conn.frames().Finished(199));
  // The client gives one Watch up: the stream with a deadline may open.
  ASSERT_TRUE(conn.Send(Frame(kRstStream, 0, 1, std::string("\0\0\0\x08", 4)) +
                        UnaryCallFrames(205, HealthRequest("quantile.Quantile"),
                                        GrpcRequestFields(kWatch, {{"grpc-timeout", "200m"}}))));
  ASSERT_TRUE(conn.WaitFor(205, 5));
  EXPECT_EQ(conn.frames().Stream(205).data, kServing);
  EXPECT_EQ(conn.frames().Stream(205).GrpcStatus(), 4);
  EXPECT_EQ(conn.frames().Stream(205).GrpcMessageText(), "grpc: deadline exceeded");
  EXPECT_EQ(server.Stderr().find("Received"), std::string::npos);
}

}  // namespace
}  // namespace ombrix
