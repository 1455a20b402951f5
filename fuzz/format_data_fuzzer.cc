// The two data readers: comma-separated lists and Gompertz words.
#include <string_view>

#include "fuzz_words.h"
#include "optimize/gompertz.h"
#include "regression/polynomial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrix::regression::DataList list = ombrix::regression::FormatData(text);
  if (list.values.empty() == list.error_line.empty()) __builtin_trap();
  (void)ombrix::optimize::FormatGompertzData(FuzzWords(data, size));
  return 0;
}
