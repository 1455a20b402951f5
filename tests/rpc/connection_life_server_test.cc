// Connection lifetimes and the ping policy of the real server, set through
// its environment, met by raw HTTP/2 clients on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Beta(2, 3) at 0.5.
std::string Request() { return BetaRequest(2, 3, 0.5); }

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

size_t GoawayCount(const ServerFrames& f) { return f.goaways().size(); }

// The sockets process `pid` holds open: its listener and its connections.
int SocketCount(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(d)) {
    char target[64] = "";
    if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      ++count;
    }
  }
  closedir(d);
  return count;
}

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

// A client that sends calls and never reads an answer: once its answers
// fill the sockets, the server stops reading its calls (the answers it
// decided wait in memory up to a bound, not without end), and the
// keepalive PING that cannot reach it closes the connection after the
// timeout although its last frames never leave.
TEST_F(LifeServerTest, AClientThatNeverReadsIsNotReadEitherThenClosed) {
  Start({{"OMBRIX_QUANTILE_KEEPALIVE_TIME", "1s"}, {"OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", "1s"}});
  const int listening = SocketCount(server_->pid());
  auto deaf = Connect();
  // Its own receive buffer small, so that the server's answers back up
  // soon.
  const int small = 4096;
  ASSERT_EQ(setsockopt(deaf->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  // Windows as wide as HTTP/2 allows, so that nothing but the sockets
  // holds the answers back.
  const std::string widest{'\x7f', '\xff', '\xff', '\xff'};
  const std::string more_window{'\x7f', '\xff', '\0', '\0'};  // 2^31-1 less 65535
  ASSERT_TRUE(deaf->Send(Frame(kSettings, 0, 0, std::string{'\0', '\x04'} + widest) +
                         Frame(kWindowUpdate, 0, 0, more_window) + Frame(kSettings, kAck, 0, "")));
  std::string batch;
  int32_t stream = 1;
  std::string_view unsent;
  // The server, its socket buffers and the client's hold some 25 MB of
  // calls on loopback before the server stops reading; one that read on
  // would take them all.
  constexpr size_t kBound = 64 << 20;
  size_t sent = 0;
  const Steady::time_point start = Steady::now();
  bool stalled = false;
  while (!stalled && sent < kBound && SecondsSince(start) < 30) {
    if (unsent.empty()) {
      batch.clear();
      for (int i = 0; i < 100; ++i, stream += 2) batch += UnaryCallFrames(stream, Request());
      unsent = batch;
    }
    const ssize_t n = send(deaf->fd(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      unsent.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << errno;
    // Not writable for a second: the server no longer reads.
    pollfd p{deaf->fd(), POLLOUT, 0};
    stalled = poll(&p, 1, 1000) == 0;
  }
  ASSERT_TRUE(stalled) << sent << " bytes of calls taken in " << SecondsSince(start) << " s";
  EXPECT_EQ(SocketCount(server_->pid()), listening + 1);
  // Keepalive (1 s), its timeout (1 s), and the closing (5 s at most).
  const Steady::time_point stall = Steady::now();
  while (SocketCount(server_->pid()) > listening && SecondsSince(stall) < 12) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(SocketCount(server_->pid()), listening)
      << "still open " << SecondsSince(stall) << " s after the server stopped reading";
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
