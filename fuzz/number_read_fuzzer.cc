// Number reading and number text: whatever reads as a number prints as a
// text that reads back to the same double.
#include <cmath>
#include <cstring>
#include <string_view>

#include "numeric/number_read.h"
#include "numeric/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view word(reinterpret_cast<const char*>(data), size);
  (void)ombrix::numeric::ReadInt64(word);
  (void)ombrix::numeric::ReadDecimalInt64(word);
  ombrix::Result<double> v = ombrix::numeric::ReadFloat(word);
  if (v.ok() && !std::isnan(v.value())) {
    for (const std::string& text :
         {ombrix::numeric::FormatNumber(v.value()), ombrix::numeric::FormatCompact(v.value())}) {
      ombrix::Result<double> back = ombrix::numeric::ReadFloat(text);
      if (!back.ok() || std::memcmp(&back.value(), &v.value(), sizeof(double)) != 0) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
