#include "service/program.h"

#include <csignal>
#include <thread>

#include "common/line_logger.h"
#include "rpc/server.h"

namespace ombrix::service {

Status Program::Start() {
  std::thread([this] { Run(); }).detach();
  return Status::Ok();
}

Status Program::Stop() { return Status::Ok(); }

void Program::Run() { rpc::ServeQuantile(port_, LineLogger::Stderr()); }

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
  const sigset_t stop_signals = BlockStopSignals();
  LineLogger& log = LineLogger::Stderr();
  if (!verb.empty()) {
    // The control verbs arrive with the init-system integration; until then
    // every verb fails the way an unknown one does.
    log.Fatal("Failed to " + verb + " Quantile - Ombrix: Unknown action " + verb);
  }
  Program program(port);
  Status started = program.Start();
  if (!started.ok()) {
    log.Log(started.error().message);
  } else {
    WaitForStopSignal(stop_signals);
    if (Status stopped = program.Stop(); !stopped.ok()) {
      log.Log(stopped.error().message);
    }
  }
  log.Flush();
  return 0;
}

}  // namespace ombrix::service
