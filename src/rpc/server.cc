#include "rpc/server.h"

#include <sched.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

Status ServeQuantile(int64_t port, LineLogger& log) {
  Result<Listener> listener = Listener::Open(port);
  if (!listener.ok()) {
    return Error::Unavailable("failed to listen: " + listener.error().message);
  }
  log.Log("server listening at " + listener.value().address());

  MessageBudget budget(kProcessMessageBudget);
  std::vector<std::unique_ptr<EventLoop>> loops;
  for (int i = 0; i < CoreCount(); ++i) {
    loops.push_back(std::make_unique<EventLoop>(listener.value(), budget, log));
  }
  // The first loop to fail ends serving: the others are stopped and joined
  // before the failure is returned.
  std::mutex mu;
  std::condition_variable failed_cv;
  std::optional<Error> failure;
  std::vector<std::thread> threads;
  for (auto& loop : loops) {
    threads.emplace_back([&, loop = loop.get()] {
      Status s = loop->Run();
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = s.ok() ? Error::Unavailable("event loop stopped") : s.error();
      failed_cv.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    failed_cv.wait(lock, [&] { return failure.has_value(); });
  }
  for (auto& loop : loops) loop->Stop();
  for (auto& t : threads) t.join();
  return Error::Unavailable("failed to serve: " + failure->message);
}

}  // namespace ombrix::rpc
