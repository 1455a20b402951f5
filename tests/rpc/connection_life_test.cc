// A connection's life in one HTTP/2 session, on a clock the test sets: the
// idle and age limits and their graceful end, the server's keepalive PINGs
// and the policy for the client's.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "quantile_service/quantile_method.h"
#include "rpc/http2_session.h"
#include "support/h2_frames.h"

namespace ombrix::rpc {
namespace {

using namespace ombrix::testing;  // NOLINT: the frame vocabulary
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Beta(2, 3) at 0.5.
std::string Request() { return BetaRequest(2, 3, 0.5); }

std::string PingFrame(bool ack, std::string_view payload = "12345678") {
  return Frame(kPing, ack ? kAck : 0, 0, payload);
}

class LifeTest : public ::testing::Test {
 protected:
  // Every limit of a connection's life is off; each test sets its own.
  LifeTest() : logger_(log_fd_), batch_(logger_) {
    limits_.max_connection_idle = Clock::duration::zero();
    limits_.keepalive_time = Clock::duration::zero();
  }
  ~LifeTest() override { close(log_fd_); }

  // A new connection whose handshake completes at `now`.
  void Open(Clock::time_point now) {
    session_ = std::make_unique<Http2Session>(limits_, methods_, budget_, batch_, &timers_, 1);
    frames_ = std::make_unique<ServerFrames>();
    ASSERT_TRUE(Send(ClientPreface(), now));
  }

  // Bytes from the client at `now`, then what the session answers.
  bool Send(std::string_view bytes, Clock::time_point now) {
    const bool reading = session_->Receive(bytes, now);
    Take();
    return reading;
  }

  // Runs the timers due at `now`, as the event loop does.
  void RunTimers(Clock::time_point now) {
    while (TimerHeap::Timer* t = timers_.PopDue(now)) {
      if (t->stream == Http2Session::kLifeTimer) {
        session_->CheckLife(now);
      } else {
        session_->CheckDeadline(t->stream, now);
      }
    }
    Take();
  }

  void Take() {
    std::string out;
    EXPECT_TRUE(session_->Produce(out, SIZE_MAX));
    EXPECT_TRUE(frames_->Feed(out));
  }

  const std::vector<ServerFrames::Goaway>& Goaways() const { return frames_->goaways(); }

  int log_fd_ = memfd_create("log", 0);
  LineLogger logger_;
  LineBatch batch_;
  Limits limits_;
  const MethodTable methods_{quantile_service::kGetQuantileMethod};
  MessageBudget budget_{64 * 1024 * 1024};
  TimerHeap timers_;
  std::unique_ptr<Http2Session> session_;
  std::unique_ptr<ServerFrames> frames_;
};

// An idle connection ends in two steps: GOAWAY for any stream with a PING,
// then, once the PING is answered, GOAWAY with the last stream taken. A call
// the client began before it saw the first GOAWAY is answered.
TEST_F(LifeTest, AnIdleConnectionEndsWithTwoGoawaysAndLosesNoCall) {
  limits_.max_connection_idle = seconds(1);
  const Clock::time_point t0 = Clock::now();
  Open(t0);
  // A call answered half a second in: the idle time counts from its end.
  ASSERT_TRUE(Send(UnaryCallFrames(1, Request()), t0 + milliseconds(500)));
  EXPECT_EQ(frames_->Stream(1).GrpcStatus(), 0);
  RunTimers(t0 + seconds(1));
  RunTimers(t0 + milliseconds(1499));
  EXPECT_TRUE(Goaways().empty());
  RunTimers(t0 + milliseconds(1500));
  ASSERT_EQ(Goaways().size(), 1u);
  EXPECT_EQ(Goaways()[0].last_stream, kAnyStream);
  EXPECT_EQ(Goaways()[0].code, kNoError);
  ASSERT_EQ(frames_->pings().size(), 1u);
  // The client's call crossed the GOAWAY: taken and answered.
  ASSERT_TRUE(Send(UnaryCallFrames(3, Request()), t0 + milliseconds(1510)));
  EXPECT_EQ(frames_->Stream(3).GrpcStatus(), 0);
  // The PING's answer: the second GOAWAY names the last call taken.
  static_cast<void>(Send(PingFrame(true, frames_->pings()[0]), t0 + milliseconds(1520)));
  ASSERT_EQ(Goaways().size(), 2u);
  EXPECT_EQ(Goaways()[1].last_stream, 3);
  EXPECT_EQ(Goaways()[1].code, kNoError);
  EXPECT_FALSE(session_->Alive());
}

// A stream open keeps a connection from being idle, for as long as it
// lasts; a client that does not answer the PING gets the second GOAWAY
// after the wait.
TEST_F(LifeTest, OpenStreamsHoldOffTheIdleLimitAndTheSecondGoawayWaitsBoundedly) {
  limits_.max_connection_idle = seconds(1);
  const Clock::time_point t0 = Clock::now();
  Open(t0);
  ASSERT_TRUE(Send(Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields())), t0));
  RunTimers(t0 + seconds(10));
  EXPECT_TRUE(Goaways().empty());
  ASSERT_TRUE(Send(Frame(kData, kEndStream, 1, GrpcMessage(Request())), t0 + seconds(10)));
  EXPECT_EQ(frames_->Stream(1).GrpcStatus(), 0);
  RunTimers(t0 + milliseconds(10999));
  EXPECT_TRUE(Goaways().empty());
  RunTimers(t0 + seconds(11));
  ASSERT_EQ(Goaways().size(), 1u);
  RunTimers(t0 + seconds(11) + limits_.goaway_ack_wait - milliseconds(1));
  EXPECT_EQ(Goaways().size(), 1u);
  EXPECT_TRUE(session_->Alive());
  RunTimers(t0 + seconds(11) + limits_.goaway_ack_wait);
  ASSERT_EQ(Goaways().size(), 2u);
  EXPECT_EQ(Goaways()[1].last_stream, 1);
  EXPECT_FALSE(session_->Alive());
  EXPECT_EQ(timers_.size(), 0u);
}

// At its age a connection ends gracefully; its calls have the grace to
// finish, and what is still open after it is cut off.
TEST_F(LifeTest, AtItsAgeTheCallsGetTheirGrace) {
  limits_.max_connection_age = seconds(10);
  limits_.max_connection_age_grace = seconds(5);
  const Clock::time_point t0 = Clock::now();
  const std::string headers = Frame(kHeaders, kEndHeaders, 1, HeaderBlock(GrpcRequestFields()));
  // Finished within the grace: answered.
  Open(t0);
  ASSERT_TRUE(Send(headers, t0));
  RunTimers(t0 + milliseconds(8999));  // 10 % early at the soonest
  EXPECT_TRUE(Goaways().empty());
  RunTimers(t0 + seconds(11));  // 10 % late at the latest
  ASSERT_EQ(Goaways().size(), 1u);
  EXPECT_EQ(Goaways()[0].last_stream, kAnyStream);
  static_cast<void>(Send(PingFrame(true, frames_->pings().at(0)), t0 + seconds(11)));
  ASSERT_EQ(Goaways().size(), 2u);
  EXPECT_EQ(Goaways()[1].last_stream, 1);
  EXPECT_TRUE(session_->Alive());
  static_cast<void>(Send(Frame(kData, kEndStream, 1, GrpcMessage(Request())), t0 + seconds(15)));
  EXPECT_EQ(frames_->Stream(1).GrpcStatus(), 0);
  EXPECT_FALSE(session_->Alive());

  // Still open when the grace is over: cut off.
  Open(t0);
  ASSERT_TRUE(Send(headers, t0));
  RunTimers(t0 + seconds(11));
  RunTimers(t0 + seconds(12));
  ASSERT_EQ(Goaways().size(), 2u);
  RunTimers(t0 + seconds(16) - milliseconds(1));
  EXPECT_TRUE(session_->Alive());
  RunTimers(t0 + seconds(16));
  EXPECT_FALSE(session_->Alive());
  EXPECT_FALSE(frames_->Finished(1));
  EXPECT_EQ(timers_.size(), 0u);
}

// Each connection's age is drawn within 10 % of the limit, so that
// connections opened together do not end together.
TEST_F(LifeTest, AgesAreSpreadWithinTenPercent) {
  limits_.max_connection_age = seconds(10);
  const Clock::time_point t0 = Clock::now();
  Clock::duration soonest = hours(1), latest{0};
  for (int i = 0; i < 200; ++i) {
    Open(t0);
    ASSERT_EQ(timers_.size(), 1u);
    const Clock::duration age = *timers_.next() - t0;
    soonest = std::min(soonest, age);
    latest = std::max(latest, age);
  }
  EXPECT_GE(soonest, seconds(9));
  EXPECT_LT(soonest, milliseconds(9500));
  EXPECT_LE(latest, seconds(11));
  EXPECT_GT(latest, milliseconds(10500));
}

// The server pings a connection that has sent nothing for keepalive_time;
// an answered PING keeps it, one unanswered for keepalive_timeout ends it.
TEST_F(LifeTest, AQuietConnectionIsPingedAndClosedOnceItsPeerIsGone) {
  limits_.keepalive_time = seconds(1);
  limits_.keepalive_timeout = seconds(1);
  const Clock::time_point t0 = Clock::now();
  Open(t0);
  ASSERT_TRUE(Send(UnaryCallFrames(1, Request()), t0 + milliseconds(500)));
  RunTimers(t0 + milliseconds(1499));
  EXPECT_TRUE(frames_->pings().empty());
  RunTimers(t0 + milliseconds(1500));
  ASSERT_EQ(frames_->pings().size(), 1u);
  ASSERT_TRUE(Send(PingFrame(true, frames_->pings()[0]), t0 + milliseconds(1700)));
  RunTimers(t0 + milliseconds(2699));
  EXPECT_EQ(frames_->pings().size(), 1u);
  EXPECT_TRUE(Goaways().empty());
  RunTimers(t0 + milliseconds(2700));
  ASSERT_EQ(frames_->pings().size(), 2u);
  RunTimers(t0 + milliseconds(3699));
  EXPECT_TRUE(Goaways().empty());
  RunTimers(t0 + milliseconds(3700));
  ASSERT_EQ(Goaways().size(), 1u);
  EXPECT_EQ(Goaways()[0].code, kNoError);
  EXPECT_FALSE(session_->Alive());
  EXPECT_EQ(timers_.size(), 0u);
}

// gRPC's rule for a client's PINGs: one sooner than the least interval
// after the previous (keepalive_min_time with a call open, 2 h without one
// unless permitted) is a strike, HEADERS or DATA from the server forgive
// the strikes, and the second strike is answered with
// GOAWAY(ENHANCE_YOUR_CALM, "too_many_pings").
TEST_F(LifeTest, PingsAreJudgedByGrpcsRule) {
  struct Case {
    const char* name;
    Clock::duration interval;
    bool call_open;       // a call waits for its message all along
    bool answer_between;  // a call is answered before each PING
    bool permit_without_calls;
    int goaway_at;  // the PING (from 1) answered with GOAWAY; 0: none of 20
  };
  const Case kCases[] = {
      {"every 10 ms, no call", milliseconds(10), false, false, false, 3},
      {"every hour, no call", hours(1), false, false, false, 3},
      {"every 3 hours, no call", hours(3), false, false, false, 0},
      {"every 10 ms, no call, permitted", milliseconds(10), false, false, true, 3},
      {"every 2 s, no call, permitted", seconds(2), false, false, true, 0},
      {"every 2 s, a call open", seconds(2), true, false, false, 0},
      {"every second, a call open", seconds(1), true, false, false, 0},
      {"every 500 ms, a call open", milliseconds(500), true, false, false, 3},
      {"every 10 ms, an answer before each", milliseconds(10), false, true, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    limits_.keepalive_permit_without_calls = c.permit_without_calls;
    Clock::time_point now = Clock::now();
    Open(now);
    int32_t stream = 1;
    if (c.call_open) {
      ASSERT_TRUE(
          Send(Frame(kHeaders, kEndHeaders, stream, HeaderBlock(GrpcRequestFields())), now));
      stream += 2;
    }
    int answered_at = 0;
    for (int ping = 1; ping <= 20 && answered_at == 0; ++ping, now += c.interval) {
      if (c.answer_between) {
        ASSERT_TRUE(Send(UnaryCallFrames(stream, Request()), now));
        ASSERT_EQ(frames_->Stream(stream).GrpcStatus(), 0);
        stream += 2;
      }
      static_cast<void>(Send(PingFrame(false), now));
      if (!Goaways().empty()) answered_at = ping;
    }
    EXPECT_EQ(answered_at, c.goaway_at);
    if (c.goaway_at != 0) {
      ASSERT_EQ(Goaways().size(), 1u);
      EXPECT_EQ(Goaways()[0].code, kEnhanceYourCalm);
      EXPECT_EQ(Goaways()[0].debug_data, "too_many_pings");
      EXPECT_FALSE(session_->Alive());
      // The PINGs before it were answered.
      EXPECT_EQ(frames_->ping_acks(), c.goaway_at - 1);
    } else {
      EXPECT_EQ(frames_->ping_acks(), 20);
    }
  }
}

}  // namespace
}  // namespace ombrix::rpc
