#include "rpc/event_loop.h"

#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/system_error.h"

namespace ombrix::rpc {
namespace {

constexpr size_t kReadBufferBytes = 64 * 1024;
// Reads per readiness event: a busy connection then waits its turn.
constexpr int kReadsPerEvent = 4;
// Pieces in which nghttp2's output is gathered for one send.
constexpr size_t kSendChunkBytes = 64 * 1024;
constexpr int kAcceptsPerEvent = 64;
// The most connections a loop takes from the listener's queue when it
// stops accepting: the queue's own bound.
constexpr int kAcceptsAtEnd = SOMAXCONN;
constexpr int kEventsPerWait = 128;

// epoll tags; connections are tagged with their ids, from 1 on.
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kStopTag = UINT64_MAX;
constexpr uint64_t kDrainTag = UINT64_MAX - 1;
constexpr uint64_t kStopAcceptingTag = UINT64_MAX - 2;

constexpr auto kFirstAcceptPause = std::chrono::milliseconds(5);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);

// This long after a connection closed (at most once in that time, however
// many close), the loop gives the memory that connections freed back to
// the system.
constexpr auto kTrimDelay = std::chrono::seconds(1);

// While log lines wait for a slow reader, the loop wakes this often to
// hand them on, even when no call comes.
constexpr auto kLogRetryInterval = std::chrono::milliseconds(10);

}  // namespace

struct EventLoop::Connection {
  // What the connection does with the bytes it reads.
  enum class Phase {
    kOpen,       // serving
    kEnding,     // the session reads no more: its last bytes go out
    kLingering,  // its side closed: the client's last bytes are dropped
  };

  Connection(EventLoop& loop, uint64_t connection_id, int socket)
      : id(connection_id),
        fd(socket),
        timer(connection_id, 0),
        session(loop.limits_, loop.methods_, loop.process_budget_, loop.log_, &loop.timers_,
                connection_id, loop.metrics_) {}
  ~Connection() { close(fd); }

  size_t pending() const { return out.size() - out_sent; }

  const uint64_t id;
  const int fd;
  TimerHeap::Timer timer;  // the handshake while kOpen, then the closing
  Http2Session session;
  std::string out;  // bytes to send, from out_sent on
  size_t out_sent = 0;
  uint32_t events = 0;  // what epoll watches for
  Phase phase = Phase::kOpen;
  size_t dropped = 0;  // bytes read and dropped while ending
  bool eof = false;    // the client closed its side
  bool dirty = false;  // to be written at the end of this round
  bool closed = false;
};

EventLoop::EventLoop(const Listener& listener, const Limits& limits, const MethodTable& methods,
                     MessageBudget& process_budget, LineLogger& log, metrics::CallMetrics* metrics)
    : listener_(listener),
      limits_(limits),
      methods_(methods),
      process_budget_(process_budget),
      metrics_(metrics),
      log_(log),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      drain_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stop_accepting_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      accept_timer_(kListenerTag, 0),
      trim_timer_(kListenerTag, 0),
      read_buffer_(kReadBufferBytes, '\0') {}

EventLoop::~EventLoop() {
  if (metrics_ != nullptr) {
    for (const auto& [id, c] : connections_) {
      if (!c->closed) metrics_->ConnectionClosed();
    }
  }
  connections_.clear();
  if (metrics_ != nullptr) metrics_->Settle(Clock::now());
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  if (drain_fd_ >= 0) close(drain_fd_);
  if (stop_accepting_fd_ >= 0) close(stop_accepting_fd_);
}

void EventLoop::Stop() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
}

void EventLoop::StopAccepting() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stop_accepting_fd_, &one, sizeof one);
}

void EventLoop::Drain() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(drain_fd_, &one, sizeof one);
}

Status EventLoop::Run() {
  if (epoll_fd_ < 0) return Error::Unavailable("epoll_create1: " + SystemReason(errno));
  if (stop_fd_ < 0 || drain_fd_ < 0 || stop_accepting_fd_ < 0) {
    return Error::Unavailable("eventfd: " + SystemReason(errno));
  }
  const auto watch = [this](int fd, uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (!watch(stop_fd_, kStopTag) || !watch(drain_fd_, kDrainTag) ||
      !watch(stop_accepting_fd_, kStopAcceptingTag) || !SetListening(true)) {
    return Error::Unavailable("epoll_ctl: " + SystemReason(errno));
  }
  epoll_event events[kEventsPerWait];
  for (;;) {
    const int n = epoll_wait(epoll_fd_, events, kEventsPerWait, TimeoutMillis(Clock::now()));
    if (n < 0 && errno != EINTR) return Error::Unavailable("epoll_wait: " + SystemReason(errno));
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kStopTag) {
        log_.Flush();
        return Status::Ok();
      }
      if (tag == kStopAcceptingTag || tag == kDrainTag) {
        Status s = tag == kDrainTag ? BeginDrain(now) : EndAccepting(now);
        if (!s.ok()) return s;
        continue;
      }
      if (tag == kListenerTag) {
        if (accept_ended_) continue;
        if (Status s = Accept(now, kAcceptsPerEvent); !s.ok()) return s;
        continue;
      }
      const auto it = connections_.find(tag);
      if (it == connections_.end()) continue;
      Connection& c = *it->second;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c, now);
      MarkDirty(c);
    }
    RunTimers(now);
    // The lines of this round's calls are handed on before their answers
    // leave: a client that has its answer finds its line in the log
    // (unless the log's reader lags behind; see LineLogger).
    log_.Flush();
    for (Connection* c : dirty_) {
      c->dirty = false;
      Write(*c, now);
    }
    dirty_.clear();
    EndRound();
    if (draining_ && connections_.empty()) {
      log_.Flush();
      return Status::Ok();
    }
  }
}

// The connections the system has already set up, waiting in the
// listener's queue, are taken in rather than left there: shutting the
// listener would reset them, and a client (nginx, say) may have written a
// call on one already that it cannot send elsewhere.
Status EventLoop::EndAccepting(Clock::time_point now) {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(stop_accepting_fd_, &count, sizeof count);
  if (accept_ended_) return Status::Ok();
  accept_ended_ = true;
  SetListening(false);
  accept_timer_.Cancel();
  Status taken = Accept(now, kAcceptsAtEnd);
  accepting_.store(false, std::memory_order_release);
  return taken;
}

Status EventLoop::BeginDrain(Clock::time_point now) {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(drain_fd_, &count, sizeof count);
  if (draining_) return Status::Ok();
  Status taken = EndAccepting(now);
  draining_ = true;
  for (auto& [id, c] : connections_) {
    if (c->closed || c->phase != Connection::Phase::kOpen) continue;
    if (!c->session.Drain(now)) BeginEnding(*c, now);
    MarkDirty(*c);
  }
  return taken;
}

void EventLoop::EndRound() {
  for (const uint64_t id : closed_) connections_.erase(id);
  if (!closed_.empty() && !trim_timer_.scheduled()) {
    timers_.Schedule(trim_timer_, Clock::now() + kTrimDelay);
  }
  closed_.clear();
  // The calls answered in this round (their answers written), and those
  // cut off by a close, end now.
  if (metrics_ != nullptr && metrics_->unsettled()) metrics_->Settle(Clock::now());
  pending_timers_.store(timers_.size(), std::memory_order_relaxed);
  open_connections_.store(connections_.size(), std::memory_order_relaxed);
}

Status EventLoop::Accept(Clock::time_point now, int most) {
  for (int i = 0; i < most; ++i) {
    Listener::Accepted a = listener_.TryAccept();
    switch (a.kind) {
      case Listener::Accepted::Kind::kConnection: {
        accept_pause_ = Clock::duration::zero();
        const uint64_t id = next_id_++;
        auto c = std::make_unique<Connection>(*this, id, a.fd);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, a.fd, &ev) != 0) break;  // closes it
        c->events = EPOLLIN;
        timers_.Schedule(c->timer, now + limits_.handshake_timeout);
        // The server speaks first: its SETTINGS go out at once.
        MarkDirty(*c);
        connections_.emplace(id, std::move(c));
        if (metrics_ != nullptr) metrics_->ConnectionOpened();
        break;
      }
      case Listener::Accepted::Kind::kNone:
        return Status::Ok();
      case Listener::Accepted::Kind::kTemporary:
        // Out of file descriptors or buffers: stop listening for a while
        // (5 ms, doubling up to 1 s) rather than spin.
        accept_pause_ = accept_pause_ == Clock::duration::zero()
                            ? Clock::duration(kFirstAcceptPause)
                            : std::min<Clock::duration>(accept_pause_ * 2, kLongestAcceptPause);
        SetListening(false);
        if (!accept_ended_) timers_.Schedule(accept_timer_, now + accept_pause_);
        return Status::Ok();
      case Listener::Accepted::Kind::kFatal:
        return Error::Unavailable(std::move(a.error));
    }
  }
  return Status::Ok();
}

void EventLoop::Read(Connection& c, Clock::time_point now) {
  if (c.closed) return;
  for (int i = 0; i < kReadsPerEvent; ++i) {
    const ssize_t n = recv(c.fd, read_buffer_.data(), read_buffer_.size(), 0);
    if (n > 0) {
      if (c.phase == Connection::Phase::kOpen) {
        if (!c.session.Receive({read_buffer_.data(), static_cast<size_t>(n)}, now)) {
          BeginEnding(c, now);
        } else if (c.session.handshake_done()) {
          c.timer.Cancel();
        }
      } else if ((c.dropped += static_cast<size_t>(n)) > limits_.closing_drop_bytes) {
        // Once the session reads no more, what comes is dropped, up to a point.
        Close(c);
        return;
      }
      if (static_cast<size_t>(n) < read_buffer_.size()) return;
      continue;
    }
    if (n == 0) {
      c.eof = true;
      if (c.phase == Connection::Phase::kLingering) {
        Close(c);
        return;
      }
      // The client is done sending: what it asked is answered, then the
      // connection closes.
      c.session.ClientClosed(now);
      BeginEnding(c, now);
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Close(c);
    return;
  }
}

void EventLoop::Write(Connection& c, Clock::time_point now) {
  if (c.closed) return;
  if (c.phase != Connection::Phase::kLingering) {
    for (;;) {
      if (c.out_sent == c.out.size()) {
        c.out.clear();
        c.out_sent = 0;
      }
      // After a failure of nghttp2 nothing more comes, and the session is
      // no longer Alive: the connection closes once this is sent.
      if (c.pending() < kSendChunkBytes) {
        [[maybe_unused]] const bool fine = c.session.Produce(c.out, c.out_sent + kSendChunkBytes);
      }
      if (c.pending() == 0) break;
      const ssize_t n = send(c.fd, c.out.data() + c.out_sent, c.pending(), MSG_NOSIGNAL);
      if (n > 0) {
        c.out_sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Close(c);
      return;
    }
    if (c.pending() == 0 && !c.session.Alive()) {
      Finish(c, now);
      return;
    }
  }
  Watch(c);
}

void EventLoop::BeginEnding(Connection& c, Clock::time_point now) {
  if (c.phase != Connection::Phase::kOpen) return;
  c.phase = Connection::Phase::kEnding;
  timers_.Schedule(c.timer, now + limits_.closing_timeout);
}

// Everything is sent: the server closes its side and waits, dropping what
// still comes, for the client to close its own.
void EventLoop::Finish(Connection& c, Clock::time_point now) {
  if (c.eof || shutdown(c.fd, SHUT_WR) != 0) {
    Close(c);
    return;
  }
  if (c.phase == Connection::Phase::kOpen) timers_.Schedule(c.timer, now + limits_.closing_timeout);
  c.phase = Connection::Phase::kLingering;
  Watch(c);
}

void EventLoop::RunTimers(Clock::time_point now) {
  while (TimerHeap::Timer* t = timers_.PopDue(now)) {
    if (t == &accept_timer_) {
      if (!accept_ended_) SetListening(true);
      continue;
    }
    if (t == &trim_timer_) {
      // The heap keeps what connections freed for the next ones, and
      // resident memory would stay at the peak of the busiest moment
      // (hundreds of MB after a few thousand connections with streams
      // open) for as long as the process runs, other connections or not.
      malloc_trim(0);
      continue;
    }
    const auto it = connections_.find(t->connection);
    if (it == connections_.end() || it->second->closed) continue;
    Connection& c = *it->second;
    if (t->stream == Http2Session::kLifeTimer) {
      // An end decided by time is timed by the closing from now on: a
      // client that reads nothing more would otherwise keep its
      // connection, its last frames never leaving.
      if (!c.session.CheckLife(now)) BeginEnding(c, now);
    } else if (t->stream != 0) {
      c.session.CheckDeadline(t->stream, now);
    } else if (c.phase == Connection::Phase::kOpen) {
      // The handshake took too long.
      c.session.End(NGHTTP2_SETTINGS_TIMEOUT);
      BeginEnding(c, now);
    } else {
      Close(c);  // the closing took too long
      continue;
    }
    MarkDirty(c);
  }
}

int EventLoop::TimeoutMillis(Clock::time_point now) const {
  if (!dirty_.empty()) return 0;
  std::optional<Clock::time_point> next = timers_.next();
  if (log_.waiting()) {
    const Clock::time_point retry = now + kLogRetryInterval;
    if (!next || retry < *next) next = retry;
  }
  if (!next) return -1;
  const auto wait = *next - now;
  if (wait <= Clock::duration::zero()) return 0;
  // Rounded up, so that the timer is due when the wait ends.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::min<int64_t>(ms, 3600 * 1000));
}

void EventLoop::Watch(Connection& c) {
  uint32_t want = 0;
  // An open connection is not read while its client leaves its answers
  // unread (those the session holds count too: reading decides calls, whose
  // answers it keeps until the socket takes them); one that is ending is
  // read (and what comes dropped) until the client closes its side.
  const bool reading = c.phase == Connection::Phase::kOpen
                           ? c.pending() + c.session.unproduced_bytes() < limits_.output_high_water
                           : true;
  if (reading && !c.eof) want |= EPOLLIN;
  if (c.pending() > 0) want |= EPOLLOUT;
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev) != 0) {
    Close(c);
    return;
  }
  c.events = want;
}

void EventLoop::Close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  if (metrics_ != nullptr) metrics_->ConnectionClosed();
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  closed_.push_back(c.id);
}

void EventLoop::MarkDirty(Connection& c) {
  if (c.dirty || c.closed) return;
  c.dirty = true;
  dirty_.push_back(&c);
}

bool EventLoop::SetListening(bool on) {
  if (on == listening_) return true;
  epoll_event ev{};
  // Every loop watches the one listener; EPOLLEXCLUSIVE wakes one of them
  // per new connection rather than all.
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenerTag;
  const int rc = on ? epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listener_.fd(), &ev)
                    : epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener_.fd(), nullptr);
  if (rc != 0) return false;
  listening_ = on;
  return true;
}

}  // namespace ombrix::rpc
