// ombrix-quantile: exec mode computes one value and prints it; every other
// run is the quantile service.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exec.h"
#include "cli/flags.h"
#include "service/service_host.h"

namespace {

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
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
  const int status =
      ombrix::service::RunServiceMode(parsed.options.port, parsed.options.service_verb);
  // The server's threads are still running: end without running static
  // destructors under their feet.
  std::_Exit(status);
}
