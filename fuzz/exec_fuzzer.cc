// The whole exec-mode dispatch on arbitrary words: the parser, then the
// method the words name, with whatever positional words follow.
#include <string_view>

#include "cli/exec.h"
#include "cli/flags.h"
#include "fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = FuzzWords(data, size);
  // Exec mode always: the first word is -exec, the method is the second.
  words.insert(words.begin(), {"-exec", "-method"});
  std::vector<std::string_view> views(words.begin(), words.end());
  const ombrix::cli::ParseOutcome out = ombrix::cli::ParseArgs(views);
  if (out.kind != ombrix::cli::ParseOutcome::Kind::kOk) return 0;
  std::optional<std::string> text = ombrix::cli::RunExecMethod(out.options, out.positional);
  if (text && (text->empty() || text->back() != '\n')) __builtin_trap();
  return 0;
}
