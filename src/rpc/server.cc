#include "rpc/server.h"

#include <sched.h>
#include <sys/socket.h>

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
    listener_fd_ = listener.value().fd();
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
    listener_fd_ = -1;
  }
  if (!failed) return Status::Ok();
  return Error::Unavailable("failed to serve: " + failed->error().message);
}

void Server::Drain() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (draining_) return;
    draining_ = true;
    for (auto& loop : loops_) loop->Drain();
  }
  if (metrics_ != nullptr) {
    metrics_->CountDrain();
    metrics_->SetServing(false);
  }
  // The listener closes on a thread of its own, so that the caller waits
  // for no loop.
  closer_ = std::thread([this] { CloseListenerOnceIdle(); });
}

// Once no loop accepts any more, the listening socket is shut down: what
// waits in its queue, and every later connection, is refused at once. (A
// loop still accepting would take the shutdown for a failure of the
// listener.) Serve closes the descriptor itself.
void Server::CloseListenerOnceIdle() {
  const auto give_up = std::chrono::steady_clock::now() + limits_.drain_timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_ || listener_fd_ < 0) return;
      bool idle = true;
      for (const auto& loop : loops_) idle = idle && !loop->accepting();
      if (idle) {
        shutdown(listener_fd_, SHUT_RDWR);
        return;
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
