// The option parser over arbitrary argument lists.
#include <string_view>

#include "cli/flags.h"
#include "fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = FuzzWords(data, size);
  std::vector<std::string_view> views(words.begin(), words.end());
  const ombrix::cli::ParseOutcome out = ombrix::cli::ParseArgs(views);
  if (out.kind == ombrix::cli::ParseOutcome::Kind::kError && out.message.empty()) {
    __builtin_trap();  // every error has its message
  }
  (void)ombrix::cli::UsageText(words[0]);
  return 0;
}
