// Connection lifetimes and the ping policy of the real server, set through
// its environment, met by raw HTTP/2 clients on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/h2_frames.h"
#include "support/run_program.h"
#include "support/server_process.h"

namespace ombrix::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Steady = std::chrono::steady_clock;

constexpr int64_t kAnyStream = 0x7FFFFFFF;

// Beta(2, 3) at 0.5.
std::string Request() {
  std::string request;
  for (const double v : {2.0, 3.0, 0.5}) {
    request.push_back(static_cast<char>((request.size() / 9 + 1) << 3 | 1));
    request.append(reinterpret_cast<const char*>(&v), 8);
  }
  return request;
}

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

size_t GoawayCount(const ServerFrames& f) { return f.goaways().size(); }

class LifeServerTest : public ::testing::Test {
 protected:
  // Starts the server on a free port with `env` set for it alone.
  void Start(const Env& env) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    server_ = std::make_unique<ServerProcess>(Executable(), std::vector<std::string>{"-port", "0"});
    for (const auto& [name, value] : env) unsetenv(name.c_str());
    port_ = server_->WaitForPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_GE(server_->StopWithin(SIGTERM, 10), 0);
    }
  }

  std::unique_ptr<RawConnection> Connect() {
    auto c = std::make_unique<RawConnection>(port_);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->Send(ClientPreface()));
    return c;
  }

  std::unique_ptr<ServerProcess> server_;
  int port_ = -1;
};

// With no stream for the idle limit, the server sends GOAWAY for any
// stream and a PING, then GOAWAY with the last stream taken (at the PING's
// answer, or a second later without one), and closes the connection.
TEST_F(LifeServerTest, AnIdleConnectionIsClosedAtItsLimit) {
  Start({{"OMBRIX_QUANTILE_MAX_CONNECTION_IDLE", "1s"}});
  const Steady::time_point start = Steady::now();
  auto answering = Connect();
  auto silent = Connect();
  // One call first: the idle time counts from its end.
  ASSERT_TRUE(answering->Send(UnaryCallFrames(1, Request())));
  ASSERT_TRUE(answering->WaitFor(1, 5));
  EXPECT_EQ(answering->frames().Stream(1).GrpcStatus(), 0);
  const Steady::time_point answered = Steady::now();

  ASSERT_TRUE(silent->ReadUntil([](const ServerFrames& f) { return GoawayCount(f) >= 1; }, 5));
  EXPECT_GE(SecondsSince(start), 0.95);
  ASSERT_TRUE(answering->ReadUntil(
      [](const ServerFrames& f) { return GoawayCount(f) >= 1 && !f.pings().empty(); }, 5));
  EXPECT_GE(SecondsSince(answered), 0.95);
  EXPECT_EQ(answering->frames().goaways()[0].last_stream, kAnyStream);
  EXPECT_EQ(answering->frames().goaways()[0].code, kNoError);

  // Answered at once: the second GOAWAY follows the answer.
  const Steady::time_point acked = Steady::now();
  ASSERT_TRUE(answering->Send(Frame(kPing, kAck, 0, answering->frames().pings()[0])));
  ASSERT_TRUE(answering->WaitForClose(5));
  EXPECT_LT(SecondsSince(acked), 0.5);
  ASSERT_EQ(answering->frames().goaways().size(), 2u);
  EXPECT_EQ(answering->frames().goaways()[1].last_stream, 1);
  EXPECT_EQ(answering->frames().goaways()[1].code, kNoError);

  // Not answered: the second GOAWAY a second after the first.
  ASSERT_TRUE(silent->WaitForClose(5));
  ASSERT_EQ(silent->frames().goaways().size(), 2u);
  EXPECT_EQ(silent->frames().goaways()[1].last_stream, 0);
  EXPECT_GE(SecondsSince(start), 1.9);
}

// At its age (1 s, give or take 10 %) a connection ends gracefully: a call
// in flight is answered within the grace; one still open after it is cut
// off with its connection.
TEST_F(LifeServerTest, AtItsAgeCallsInFlightGetTheGrace) {
  Start({{"OMBRIX_QUANTILE_MAX_CONNECTION_AGE", "1s"},
         {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE", "3s"}});
  const Steady::time_point start = Steady::now();
  const std::string headers = Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields()));
  auto finishing = Connect();
  auto lingering = Connect();
  ASSERT_TRUE(finishing->Send(headers));
  ASSERT_TRUE(lingering->Send(headers));
  ASSERT_TRUE(finishing->ReadUntil([](const ServerFrames& f) { return GoawayCount(f) >= 1; }, 5));
  EXPECT_GE(SecondsSince(start), 0.85);
  EXPECT_EQ(finishing->frames().goaways()[0].last_stream, kAnyStream);
  ASSERT_TRUE(finishing->Send(Frame(kData, kEndStream, 1, GrpcMessage(Request()))));
  ASSERT_TRUE(finishing->WaitFor(1, 5));
  EXPECT_EQ(finishing->frames().Stream(1).GrpcStatus(), 0);
  ASSERT_TRUE(finishing->WaitForClose(5));
  ASSERT_GE(finishing->frames().goaways().size(), 2u);
  EXPECT_EQ(finishing->frames().goaways()[1].last_stream, 1);

  ASSERT_TRUE(lingering->WaitForClose(8));
  EXPECT_GE(SecondsSince(start), 0.9 + 3);
  EXPECT_FALSE(lingering->frames().Finished(1));
}

// The server pings a quiet connection; one that never answers is closed
// after the timeout, one that answers stays.
TEST_F(LifeServerTest, AClientThatNeverAnswersPingsIsClosed) {
  Start({{"OMBRIX_QUANTILE_KEEPALIVE_TIME", "1s"}, {"OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", "1s"}});
  auto deaf = Connect();
  auto answering = Connect();
  const Steady::time_point start = Steady::now();
  size_t acked = 0;
  while (SecondsSince(start) < 4) {
    if (answering->ReadUntil([&](const ServerFrames& f) { return f.pings().size() > acked; },
                             4 - SecondsSince(start))) {
      ASSERT_TRUE(answering->Send(Frame(kPing, kAck, 0, answering->frames().pings()[acked++])));
    }
  }
  EXPECT_GE(acked, 2u);
  EXPECT_TRUE(answering->frames().goaways().empty());
  ASSERT_TRUE(deaf->WaitForClose(1));
  EXPECT_EQ(deaf->frames().pings().size(), 1u);
  ASSERT_EQ(deaf->frames().goaways().size(), 1u);
  EXPECT_EQ(deaf->frames().goaways()[0].code, kNoError);
}

// A client that pings every 10 ms with no call open: its third PING is
// the second strike, answered with GOAWAY(ENHANCE_YOUR_CALM,
// "too_many_pings"), and the connection closes.
TEST_F(LifeServerTest, APingerWithNoCallGetsTooManyPings) {
  Start({});
  auto pinger = Connect();
  for (int i = 0; i < 100 && pinger->frames().goaways().empty(); ++i) {
    if (!pinger->Send(Frame(kPing, 0, 0, "12345678"))) break;
    pinger->ReadUntil([](const ServerFrames& f) { return GoawayCount(f) >= 1; }, 0.01);
  }
  ASSERT_TRUE(pinger->WaitForClose(5));
  ASSERT_EQ(pinger->frames().goaways().size(), 1u);
  EXPECT_EQ(pinger->frames().goaways()[0].code, kEnhanceYourCalm);
  EXPECT_EQ(pinger->frames().goaways()[0].debug_data, "too_many_pings");
  EXPECT_EQ(pinger->frames().ping_acks(), 2);
}

}  // namespace
}  // namespace ombrix::testing
