#include "service/service_host.h"

#include <csignal>
#include <thread>

#include "common/line_logger.h"
#include "rpc/server.h"
#include "service/init_system.h"
#include "service/service_description.h"
#include "service/service_factory.h"
#include "service/service_logger.h"
#include "service/system_ops.h"

namespace ombrix::service {

Status ServiceHost::Start() {
  std::thread([this] { Run(); }).detach();
  return Status::Ok();
}

Status ServiceHost::Stop() { return Status::Ok(); }

void ServiceHost::Run() {
  LineLogger& log = LineLogger::Stderr();
  const Status served = rpc::ServeQuantile(port_, log);
  log.Fatal(served.error().message);
}

namespace {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// started after it, and returns the set for sigwait.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Waits until SIGTERM or SIGINT arrives; no other signal is awaited.
void WaitForStopSignal(const sigset_t& set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

}  // namespace

int RunServiceMode(int64_t port, const std::string& verb) {
  LineLogger& log = LineLogger::Stderr();
  const ServiceDescription description = DescribeService(port);
  HostSystemOps ops;
  const InitSystem init_system = DetectInitSystem(ops);

  if (!verb.empty()) {
    std::unique_ptr<InitSystemService> service =
        MakeInitSystemService(init_system, description, ops);
    if (Status s = Control(*service, verb); !s.ok()) {
      log.Fatal("Failed to " + verb + " " + description.Text() + ": " + s.error().message);
    }
    return 0;
  }

  Result<std::unique_ptr<ServiceLogger>> service_log = ObtainServiceLogger(description.name);
  if (!service_log.ok()) log.Fatal(service_log.error().message);

  // Blocked before the server's threads start, so that only sigwait below
  // takes the two signals.
  const sigset_t stop_signals = BlockStopSignals();
  ServiceHost host(port);
  Status ran = host.Start();
  if (ran.ok()) {
    WaitForStopSignal(stop_signals);
    ran = host.Stop();
  }
  // The failure goes to the init system's log, else to standard error.
  if (!ran.ok() && !service_log.value()->Error(ran.error().message).ok()) {
    log.Log(ran.error().message);
  }
  // The server's loops may be writing lines: the process ends between two
  // writes, never within one.
  log.HoldForExit();
  return 0;
}

}  // namespace ombrix::service
