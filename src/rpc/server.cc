#include "rpc/server.h"

#include <sched.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include "rpc/event_loop.h"
#include "rpc/listener.h"
#include "rpc/quantile_call.h"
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

QuantileServer::QuantileServer(int64_t port, LineLogger& log, const Limits& limits,
                               metrics::Registry* metrics)
    : port_(port), log_(log), limits_(limits), methods_{kGetQuantileMethod}, metrics_(metrics) {}

QuantileServer::~QuantileServer() = default;

Status QuantileServer::Serve() {
  Result<Listener> listener = Listener::Open(port_);
  if (!listener.ok()) {
    return Error::Unavailable("failed to listen: " + listener.error().message);
  }
  log_.Log("server listening at " + listener.value().address());

  MessageBudget budget(limits_.process_message_budget);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return Status::Ok();
    for (int i = 0; i < CoreCount(); ++i) {
      metrics::CallMetrics* shard =
          metrics_ != nullptr ? &metrics_->AddShard(methods_.Paths()) : nullptr;
      loops_.push_back(
          std::make_unique<EventLoop>(listener.value(), limits_, methods_, budget, log_, shard));
    }
  }
  if (metrics_ != nullptr) metrics_->SetServing(true);
  // The first loop to end (a failure, or Stop) ends serving: the others
  // are stopped and joined before the outcome is returned.
  std::mutex mu;
  std::condition_variable ended_cv;
  std::optional<Status> ended;
  std::vector<std::thread> threads;
  for (auto& loop : loops_) {
    threads.emplace_back([&, loop = loop.get()] {
      Status s = loop->Run();
      std::lock_guard<std::mutex> lock(mu);
      if (!ended) ended = std::move(s);
      ended_cv.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ended_cv.wait(lock, [&] { return ended.has_value(); });
  }
  Stop();
  if (metrics_ != nullptr) metrics_->SetServing(false);
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    loops_.clear();  // the budget and the listener go with this frame
  }
  if (ended->ok()) return Status::Ok();
  return Error::Unavailable("failed to serve: " + ended->error().message);
}

void QuantileServer::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  for (auto& loop : loops_) loop->Stop();
}

size_t QuantileServer::PendingTimers() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& loop : loops_) n += loop->pending_timers();
  return n;
}

size_t QuantileServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& loop : loops_) n += loop->open_connections();
  return n;
}

}  // namespace ombrix::rpc
