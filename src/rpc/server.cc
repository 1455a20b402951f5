#include "rpc/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "rpc/event_loop.h"
#include "rpc/listener.h"
#include "rpc/unary_call.h"

namespace ombrix::rpc {
namespace {

// The cores this process may run on.
int CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace

Server::Server(int64_t port, MethodTable methods, LineLogger& log, const Limits& limits,
               metrics::Registry* metrics)
    : port_(port), log_(log), limits_(limits), methods_(std::move(methods)), metrics_(metrics) {}

Server::~Server() {
  if (closer_.joinable()) closer_.join();
}

Status Server::Serve() {
  Result<Listener> listener = Listener::Open(port_);
  if (!listener.ok()) {
    return Error::Unavailable("failed to listen: " + listener.error().message);
  }
  log_.Log("server listening at " + listener.value().address());

  MessageBudget budget(limits_.process_message_budget);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || draining_) return Status::Ok();
    listener_ = &listener.value();
    for (int i = 0; i < CoreCount(); ++i) {
      metrics::CallMetrics* shard =
          metrics_ != nullptr ? &metrics_->AddShard(methods_.Paths()) : nullptr;
      loops_.push_back(
          std::make_unique<EventLoop>(listener.value(), limits_, methods_, budget, log_, shard));
    }
  }
  if (metrics_ != nullptr) metrics_->SetServing(true);
  // A loop that fails ends serving: the others are stopped and joined
  // before the outcome is returned. Otherwise serving ends once every loop
  // has ended (Stop, or a drain done).
  std::mutex mu;
  std::condition_variable ended_cv;
  std::optional<Status> failed;
  size_t ended = 0;
  std::vector<std::thread> threads;
  for (auto& loop : loops_) {
    threads.emplace_back([&, loop = loop.get()] {
      Status s = loop->Run();
      std::lock_guard<std::mutex> lock(mu);
      ++ended;
      if (!s.ok() && !failed) failed = std::move(s);
      ended_cv.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ended_cv.wait(lock, [&] { return failed.has_value() || ended == threads.size(); });
  }
  Stop();
  if (metrics_ != nullptr) metrics_->SetServing(false);
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    loops_.clear();  // the budget and the listener go with this frame
    listener_ = nullptr;
  }
  if (!failed) return Status::Ok();
  return Error::Unavailable("failed to serve: " + failed->error().message);
}

void Server::Drain() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (draining_) return;
    draining_ = true;
    if (listener_ != nullptr) listener_->StopNewHandshakes();
  }
  if (metrics_ != nullptr) {
    metrics_->CountDrain();
    metrics_->SetServing(false);
  }
  // The rest takes a while, on a thread of its own, so that the caller
  // waits for no loop.
  closer_ = std::thread([this] { CloseListenerThenDrain(); });
}

// The steps keep every connection a client has made. Handshakes under way
// complete, and the loops take in what waits in the listener's queue
// before the listener is shut (which would reset it: a client may have
// written a call there). And clients learn of the drain (the first GOAWAY)
// only once new connections are refused at once: a balancer that leaves a
// draining instance's connections opens new ones, and must find the port
// closed, not a connection about to be reset, nor a handshake that goes
// unanswered for a second. (A loop still accepting would take the shutdown
// for a failure of the listener.) Serve closes the descriptor itself.
void Server::CloseListenerThenDrain() {
  const auto started = std::chrono::steady_clock::now();
  // A drain timeout of 0 sets no bound.
  const auto give_up = limits_.drain_timeout == Clock::duration::zero()
                           ? std::chrono::steady_clock::time_point::max()
                           : started + limits_.drain_timeout;
  if (!SleepUnlessStopped(started + limits_.handshake_settle)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || listener_ == nullptr) return;
    for (auto& loop : loops_) loop->StopAccepting();
  }
  // Once no loop accepts any more (or when the drain's time is up, the
  // listener then left open), the listener is shut.
  const auto shut_once_idle = [this] {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || listener_ == nullptr) return true;
    for (const auto& loop : loops_) {
      if (loop->accepting()) return false;
    }
    shutdown(listener_->fd(), SHUT_RDWR);
    return true;
  };
  while (!shut_once_idle() && std::chrono::steady_clock::now() < give_up) {
    if (!SleepUnlessStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) {
      return;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  for (auto& loop : loops_) loop->Drain();
}

// False if Stop was called before `until` (checked every millisecond).
bool Server::SleepUnlessStopped(std::chrono::steady_clock::time_point until) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(1)));
  }
}

void Server::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  for (auto& loop : loops_) loop->Stop();
}

size_t Server::PendingTimers() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& loop : loops_) n += loop->pending_timers();
  return n;
}

size_t Server::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& loop : loops_) n += loop->open_connections();
  return n;
}

}  // namespace ombrix::rpc
