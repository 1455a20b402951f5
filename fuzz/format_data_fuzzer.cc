// The two data readers: comma-separated lists and Gompertz words.
#include <string_view>

#include "cli/gompertz_method.h"
#include "cli/regression_method.h"
#include "fuzz_words.h"

// Reads each input as a comma-separated number list and, split at NUL bytes, as Gompertz
// observations; a list read without error must hold at least one number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto list = ombrix::cli::ReadNumberList(text);
  if (list.ok() && list.value().empty()) __builtin_trap();
  static_cast<void>(ombrix::cli::ReadObservations(FuzzWords(data, size)));
  return 0;
}
