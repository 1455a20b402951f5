// One event loop in process, on a real loopback socket.
#include "rpc/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "quantile_service/quantile_method.h"
#include "support/h2_frames.h"

namespace ombrix::rpc {
namespace {

using namespace ombrix::testing;  // NOLINT: the frame vocabulary

// Beta(2, 3) at 0.5.
std::string Request() { return BetaRequest(2, 3, 0.5); }

// The port of a listener on all local addresses ("[::]:PORT").
int PortOf(const Listener& listener) {
  const std::string& address = listener.address();
  return std::atoi(address.substr(address.rfind(':') + 1).c_str());
}

// Waits up to `seconds` for `done`, which reads what the loop reports after
// its rounds.
bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Listener> l = Listener::Open(0);
    ASSERT_TRUE(l.ok()) << l.error().message;
    listener_ = std::make_unique<Listener>(std::move(l).value());
    port_ = PortOf(*listener_);
    limits_.handshake_timeout = std::chrono::milliseconds(300);
    loop_ = std::make_unique<EventLoop>(*listener_, limits_, methods_, budget_, logger_);
    thread_ = std::thread([this] { status_ = loop_->Run(); });
  }
  void TearDown() override {
    loop_->Stop();
    thread_.join();
    EXPECT_TRUE(status_.ok()) << status_.error().message;
    close(log_fd_);
  }

  int log_fd_ = memfd_create("log", 0);
  LineLogger logger_{log_fd_};
  Limits limits_;
  const MethodTable methods_{quantile_service::kGetQuantileMethod};
  MessageBudget budget_{32 << 20};
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<EventLoop> loop_;
  std::thread thread_;
  Status status_;
  int port_ = 0;
};

TEST_F(EventLoopTest, ClosesConnectionsThatNeverCompleteTheHandshake) {
  RawConnection silent(port_);
  RawConnection magic_only(port_);
  RawConnection greeted(port_);
  ASSERT_TRUE(magic_only.Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
  ASSERT_TRUE(greeted.Send(ClientPreface()));
  EXPECT_TRUE(silent.WaitForClose(5));
  EXPECT_TRUE(magic_only.WaitForClose(5));
  EXPECT_FALSE(greeted.WaitForClose(0.5));
  // The server's SETTINGS came at once, before the client said anything.
  EXPECT_EQ(silent.frames().settings().count(0x3), 1u);
  // The greeted connection serves after the deadline has passed.
  std::string request;
  for (const double v : {2.0, 3.0, 0.5}) {
    request.push_back(static_cast<char>((request.size() / 9 + 1) << 3 | 1));
    request.append(reinterpret_cast<const char*>(&v), 8);
  }
  ASSERT_TRUE(greeted.Send(UnaryCallFrames(1, request)));
  ASSERT_TRUE(greeted.WaitFor(1, 5));
  EXPECT_EQ(greeted.frames().Stream(1).GrpcStatus(), 0);
}

TEST_F(EventLoopTest, ABadPrefaceClosesTheConnection) {
  RawConnection http1(port_);
  ASSERT_TRUE(http1.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_TRUE(http1.WaitForClose(5));
}

// Calls with long deadlines, answered, waiting, reset, and cut off with
// their connections: the loop's timers are back to none once they are
// gone, whatever the number of calls served.
TEST_F(EventLoopTest, NothingStaysBehindCallsAndConnections) {
  const Fields hour = GrpcRequestFields("/quantile.Quantile/GetQuantile", {{"grpc-timeout", "1H"}});
  const std::string block = HeaderBlock(hour);
  {
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int c = 0; c < 4; ++c) {
      auto conn = std::make_unique<RawConnection>(port_);
      ASSERT_TRUE(conn->Send(ClientPreface()));
      int32_t stream = 1;
      for (int batch = 0; batch < 5; ++batch) {
        std::string frames;
        for (int i = 0; i < 100; ++i, stream += 2)
          frames += UnaryCallFrames(stream, Request(), hour);
        ASSERT_TRUE(conn->Send(frames));
        ASSERT_TRUE(conn->WaitFor(stream - 2, 10));
        for (int32_t s = stream - 200; s < stream; s += 2) {
          ASSERT_EQ(conn->frames().Stream(s).GrpcStatus(), 0) << s;
        }
      }
      // Three calls wait for their messages; the client gives one up.
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(conn->Send(Frame(kHeaders, kEndHeaders, stream + 2 * i, block)));
      }
      ASSERT_TRUE(conn->Send(Frame(kRstStream, 0, stream, std::string("\0\0\0\x08", 4))));
      conns.push_back(std::move(conn));
    }
    // Per connection: two waiting calls and the connection's life.
    EXPECT_TRUE(WaitUntil([&] { return loop_->pending_timers() == 3 * 4; }))
        << loop_->pending_timers();
    EXPECT_EQ(loop_->open_connections(), 4u);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return loop_->pending_timers() == 0 && loop_->open_connections() == 0;
  })) << loop_->pending_timers()
      << " timers, " << loop_->open_connections() << " connections";
}

// Memory that a closed connection freed goes back to the system a second
// later even while other connections stay open: the close arms the trim,
// which then runs and leaves no timer behind.
TEST_F(EventLoopTest, AClosedConnectionArmsTheTrimWhileOthersStayOpen) {
  RawConnection staying(port_);
  auto leaving = std::make_unique<RawConnection>(port_);
  ASSERT_TRUE(staying.Send(ClientPreface()));
  ASSERT_TRUE(leaving->Send(ClientPreface()));
  ASSERT_TRUE(staying.WaitUntil([&] { return !staying.frames().settings().empty(); }, 5));
  ASSERT_TRUE(leaving->WaitUntil([&] { return !leaving->frames().settings().empty(); }, 5));
  // Both handshakes are done: each connection holds its life timer alone.
  ASSERT_TRUE(WaitUntil([&] {
    return loop_->pending_timers() == 2 && loop_->open_connections() == 2;
  })) << loop_->pending_timers();
  leaving.reset();
  // The one that stays keeps its life timer; the close arms the trim.
  EXPECT_TRUE(WaitUntil(
      [&] { return loop_->open_connections() == 1 && loop_->pending_timers() == 2; }, 0.9))
      << loop_->pending_timers() << " timers";
  EXPECT_TRUE(WaitUntil([&] { return loop_->pending_timers() == 1; }, 3));
  EXPECT_EQ(loop_->open_connections(), 1u);
}

// Connections the system set up before the loop stopped accepting wait in
// the listener's queue: the loop takes them in and drains them like the
// others (shutting the listener would reset them). A client that wrote its
// preface and a call at once, as a balancer does on a new connection, has
// the call answered; one that said nothing gets both GOAWAYs too.
TEST(EventLoopDrain, TakesInTheConnectionsWaitingToBeAcceptedAndAnswersTheirCalls) {
  Result<Listener> listener = Listener::Open(0);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  const int port = PortOf(listener.value());
  // Both connect before the loop runs: the system completes their
  // handshakes and queues them.
  RawConnection caller(port);
  RawConnection silent(port);
  ASSERT_TRUE(caller.connected() && silent.connected());
  ASSERT_TRUE(caller.Send(ClientPreface() + UnaryCallFrames(1, Request())));

  int log_fd = memfd_create("log", 0);
  LineLogger logger(log_fd);
  Limits limits;
  limits.goaway_ack_wait = std::chrono::milliseconds(200);
  const MethodTable methods{quantile_service::kGetQuantileMethod};
  MessageBudget budget{32 << 20};
  EventLoop loop(listener.value(), limits, methods, budget, logger);
  loop.Drain();
  Status status = Error::Unavailable("still running");
  std::thread thread([&] { status = loop.Run(); });

  ASSERT_TRUE(caller.WaitUntil([&] { return !caller.frames().pings().empty(); }, 5));
  ASSERT_EQ(caller.frames().goaways().size(), 1u);
  EXPECT_EQ(caller.frames().goaways()[0].last_stream, kAnyStream);
  ASSERT_TRUE(caller.Send(Frame(kPing, kAck, 0, caller.frames().pings()[0])));
  ASSERT_TRUE(caller.WaitFor(1, 5));
  EXPECT_EQ(caller.frames().Stream(1).GrpcStatus(), 0);
  EXPECT_TRUE(caller.WaitForClose(5));
  shutdown(caller.fd(), SHUT_RDWR);
  ASSERT_EQ(caller.frames().goaways().size(), 2u);
  EXPECT_EQ(caller.frames().goaways()[1].last_stream, 1);

  // No acknowledgement comes: the final GOAWAY after goaway_ack_wait.
  EXPECT_TRUE(silent.WaitForClose(5));
  shutdown(silent.fd(), SHUT_RDWR);
  ASSERT_EQ(silent.frames().goaways().size(), 2u);
  EXPECT_EQ(silent.frames().goaways()[0].last_stream, kAnyStream);
  EXPECT_EQ(silent.frames().goaways()[1].last_stream, 0);
  EXPECT_EQ(silent.frames().goaways()[1].code, kNoError);

  // With both closed, the drain is done and the loop ends by itself.
  EXPECT_TRUE(WaitUntil([&] { return loop.open_connections() == 0; }, 2));
  loop.Stop();  // in case it did not: the join below must not hang
  thread.join();
  EXPECT_TRUE(status.ok()) << status.error().message;
  close(log_fd);
}

// Once new handshakes are stopped, a connection request goes unanswered
// (the client neither connects nor is refused), while a connection the
// system set up before still waits to be accepted.
TEST(ListenerTest, StopNewHandshakesLeavesTheQueueToBeAccepted) {
  Result<Listener> listener = Listener::Open(0);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  const int port = PortOf(listener.value());
  RawConnection before(port);
  ASSERT_TRUE(before.connected());
  ASSERT_TRUE(listener.value().StopNewHandshakes());

  const int late = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(late, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = connect(late, reinterpret_cast<sockaddr*>(&to), sizeof to);
  EXPECT_TRUE(rc != 0 && errno == EINPROGRESS) << rc;
  pollfd p{late, POLLOUT, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the connection request was answered";
  close(late);

  Listener::Accepted first = listener.value().TryAccept();
  ASSERT_EQ(first.kind, Listener::Accepted::Kind::kConnection);
  close(first.fd);
  EXPECT_EQ(listener.value().TryAccept().kind, Listener::Accepted::Kind::kNone);
}

}  // namespace
}  // namespace ombrix::rpc
