#include "host/service_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

#include "common/system_error.h"
#include "metrics/endpoint_address.h"
#include "metrics/http_responder.h"
#include "service/init_system.h"
#include "service/service_description.h"
#include "service/service_factory.h"
#include "service/service_logger.h"
#include "service/system_ops.h"

namespace ombrix::host {

ServiceHost::ServiceHost(int64_t port, LineLogger& log, metrics::Registry* metrics)
    : server_(port, log, rpc::Limits(), metrics),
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

// Waits until SIGTERM or SIGINT arrives (true) or `ended_fd` becomes
// readable (false); no other signal is awaited.
bool WaitForStopSignal(int signal_fd, int ended_fd) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {ended_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return true;
    if (fds[1].revents != 0) return false;
  }
}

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
    registry = std::make_unique<metrics::Registry>(OMBRIX_VERSION, &log);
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
  ServiceHost host(port, log, registry.get());
  Status ran = host.Start();
  if (ran.ok()) {
    const bool signalled = WaitForStopSignal(signal_fd.value(), host.ended_fd());
    // The end of the process waits for no log reader: lines that do not
    // fit are dropped from here on.
    log.StopWaiting();
    ran = host.Stop();
    if (!signalled) {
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
