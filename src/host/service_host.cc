#include "host/service_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/system_error.h"
#include "common/version.h"
#include "health/health_service.h"
#include "host/settings.h"
#include "metrics/endpoint_address.h"
#include "metrics/http_responder.h"
#include "quantile_service/quantile_method.h"
#include "service/init_system.h"
#include "service/service_description.h"
#include "service/service_factory.h"
#include "service/service_logger.h"
#include "service/system_ops.h"

namespace ombrix::host {

rpc::MethodTable ServiceMethods() {
  return {quantile_service::kGetQuantileMethod, health::kCheckMethod, health::kWatchMethod};
}

ServiceHost::ServiceHost(int64_t port, LineLogger& log, const rpc::Limits& limits,
                         metrics::Registry* metrics)
    : server_(port, ServiceMethods(), log, limits, metrics),
      ended_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServiceHost::~ServiceHost() {
  static_cast<void>(Stop());
  if (ended_fd_ >= 0) close(ended_fd_);
}

Status ServiceHost::Start() {
  if (ended_fd_ < 0) return Error::Unavailable("eventfd: " + SystemReason(errno));
  thread_ = std::thread([this] { Run(); });
  return Status::Ok();
}

Status ServiceHost::Stop() {
  server_.Stop();
  if (thread_.joinable()) thread_.join();
  return Status::Ok();
}

void ServiceHost::Run() {
  outcome_ = server_.Serve();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(ended_fd_, &one, sizeof one);
}

namespace {

using service::Control;
using service::DescribeService;
using service::DetectInitSystem;
using service::HostSystemOps;
using service::InitSystem;
using service::InitSystemService;
using service::MakeInitSystemService;
using service::ObtainServiceLogger;
using service::ServiceDescription;
using service::ServiceLogger;

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// started after it, and returns a descriptor that reads them.
Result<int> StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    return Error::Unavailable("sigprocmask: " + SystemReason(errno));
  }
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return Error::Unavailable("signalfd: " + SystemReason(errno));
  return fd;
}

using Clock = std::chrono::steady_clock;

// What ended a wait.
enum class Woken { kSignal, kEnded, kTimeOut };

// Waits until SIGTERM or SIGINT arrives (taking it), `ended_fd` becomes
// readable, or `deadline` (if any) passes; no other signal is awaited.
Woken WaitForStopSignal(int signal_fd, int ended_fd,
                        std::optional<Clock::time_point> deadline = std::nullopt) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {ended_fd, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Woken::kTimeOut;
      timeout = static_cast<int>(left.count());
    }
    const int n = poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Woken::kEnded;
    }
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      [[maybe_unused]] const ssize_t r = read(signal_fd, &info, sizeof info);
      return Woken::kSignal;
    }
    if (fds[1].revents != 0) return Woken::kEnded;
  }
}

// Of the drain's time, what is kept for the end of the process after the
// server has been stopped: the log's last lines.
constexpr auto kFinalLogShare = std::chrono::milliseconds(250);

}  // namespace

Status RunServiceMode(int64_t port, const std::string& verb) {
  // A log reader that has gone away must not end the process: writing to it
  // then fails with EPIPE, and the line is dropped. Commands the program
  // starts get every signal's default action back.
  std::signal(SIGPIPE, SIG_IGN);
  LineLogger& log = LineLogger::Stderr();
  const ServiceDescription description = DescribeService(port);
  HostSystemOps ops;
  const InitSystem init_system = DetectInitSystem(ops);

  if (!verb.empty()) {
    std::unique_ptr<InitSystemService> service =
        MakeInitSystemService(init_system, description, ops);
    if (Status s = Control(*service, verb); !s.ok()) {
      return Error::Unavailable("Failed to " + verb + " " + description.Text() + ": " +
                                s.error().message);
    }
    return Status::Ok();
  }

  // Only a run that serves reads the environment.
  const Result<rpc::Limits> settings =
      ReadServerSettings([](const char* name) { return std::getenv(name); });
  if (!settings.ok()) return settings.error();
  const rpc::Limits& limits = settings.value();

  const Result<std::optional<metrics::EndpointAddress>> metrics_address =
      metrics::MetricsAddressFromEnvironment();
  if (!metrics_address.ok()) return metrics_address.error();

  Result<std::unique_ptr<ServiceLogger>> service_log = ObtainServiceLogger(description.name);
  if (!service_log.ok()) return service_log.error();

  // The metrics' port is taken before the server's, so that a port taken
  // already ends the start before the server serves.
  std::unique_ptr<metrics::Registry> registry;
  std::unique_ptr<metrics::HttpResponder> responder;
  if (metrics_address.value()) {
    registry = std::make_unique<metrics::Registry>(kVersion, &log);
    Result<std::unique_ptr<metrics::HttpResponder>> opened = metrics::HttpResponder::Open(
        *metrics_address.value(), [page = registry.get()] { return page->Render(); });
    if (!opened.ok()) return opened.error();
    responder = std::move(opened).value();
  }

  // Blocked before the server's threads start, so that only the descriptor
  // below takes the two signals.
  const Result<int> signal_fd = StopSignals();
  if (!signal_fd.ok()) return signal_fd.error();
  // Started after the signals are blocked: its thread takes none of them.
  if (responder) {
    if (Status s = responder->Start(); !s.ok()) {
      close(signal_fd.value());
      return s;
    }
  }
  ServiceHost host(port, log, limits, registry.get());
  Status ran = host.Start();
  if (ran.ok()) {
    const bool signalled = WaitForStopSignal(signal_fd.value(), host.ended_fd()) == Woken::kSignal;
    if (signalled) {
      // The end of the process waits for no log reader: lines that do not
      // fit are dropped from here on.
      log.StopWaiting();
      // The drain: until every connection has closed, a second signal, or
      // the end of its time, less what the log's last lines may take.
      // A drain timeout of 0 sets no bound.
      const bool bounded = limits.drain_timeout != Clock::duration::zero();
      const Clock::time_point end = Clock::now() + limits.drain_timeout;
      const Clock::duration log_share =
          std::min<Clock::duration>(kFinalLogShare, limits.drain_timeout / 4);
      host.Drain();
      WaitForStopSignal(signal_fd.value(), host.ended_fd(),
                        bounded ? std::optional<Clock::time_point>(end - log_share) : std::nullopt);
      ran = host.Stop();
      // The log's last lines: as long as for a fatal line, within the
      // drain's time.
      log.Flush(std::chrono::ceil<std::chrono::milliseconds>(
          bounded ? std::clamp<Clock::duration>(end - Clock::now(), Clock::duration::zero(),
                                                kFinalLogWait)
                  : Clock::duration(kFinalLogWait)));
    } else {
      log.StopWaiting();
      ran = host.Stop();
      close(signal_fd.value());
      return host.outcome();
    }
  }
  close(signal_fd.value());
  // The failure goes to the init system's log, else to standard error.
  if (!ran.ok() && !service_log.value()->Error(ran.error().message).ok()) {
    log.Log(ran.error().message);
  }
  return Status::Ok();
}

}  // namespace ombrix::host
