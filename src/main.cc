// ombrix-quantile: exec mode computes one value and prints it; every other
// run is the quantile service.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exec.h"
#include "cli/flags.h"
#include "common/io.h"
#include "common/line_logger.h"
#include "host/service_host.h"

namespace {

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  ombrix::KeepStandardStreamsOpen();
  const std::string_view program = argc > 0 ? argv[0] : "ombrix-quantile";
  std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ombrix::cli::ParseOutcome parsed = ombrix::cli::ParseArgs(words);
  switch (parsed.kind) {
    case ombrix::cli::ParseOutcome::Kind::kHelp:
      Write(stderr, ombrix::cli::UsageText(program));
      return 0;
    case ombrix::cli::ParseOutcome::Kind::kError:
      Write(stderr, parsed.message + "\n" + ombrix::cli::UsageText(program));
      return 2;
    case ombrix::cli::ParseOutcome::Kind::kOk:
      break;
  }
  if (parsed.options.exec) {
    if (auto out = ombrix::cli::RunExecMethod(parsed.options, parsed.positional)) {
      Write(stdout, *out);
      return 0;
    }
  }
  // Service mode comes back here however it ends: a stop signal, a verb
  // done, or a fatal failure, whose line is written here.
  const ombrix::Status served =
      ombrix::host::RunServiceMode(parsed.options.port, parsed.options.service_verb);
  // The status is chosen: a stop signal from here on changes nothing.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  ombrix::LineLogger& log = ombrix::LineLogger::Stderr();
  log.StopWaiting();
  // A fatal line is waited for up to kFinalLogWait; after a stop signal the
  // drain has handed on the last lines within its own time.
  if (!served.ok()) log.Log(served.error().message);
  log.Flush(served.ok() ? std::chrono::milliseconds(0) : ombrix::host::kFinalLogWait);
  return served.ok() ? 0 : 1;
}
