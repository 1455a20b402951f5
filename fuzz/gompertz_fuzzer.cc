// The Gompertz fit on arbitrary series (every 8 bytes one double): the
// search must end, within its evaluation limit.
#include <cstring>
#include <vector>

#include "optimize/gompertz.h"
#include "optimize/nelder_mead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<double> series;
  for (size_t i = 0; i + 8 <= size && series.size() < 40; i += 8) {
    double v;
    std::memcpy(&v, data + i, 8);
    series.push_back(v);
  }
  const std::array<double, 3> start = ombrix::optimize::ThreeSum(series);
  const ombrix::optimize::NelderMeadOptions options;
  ombrix::Result<ombrix::optimize::NelderMeadResult> fit = ombrix::optimize::NelderMead(
      [&](const std::vector<double>& parameters) {
        return ombrix::optimize::GompertzObjective(series, parameters);
      },
      {start[0], start[1], start[2]}, options);
  if (fit.ok() && fit.value().evaluations > options.max_evaluations + 5) __builtin_trap();
  return 0;
}
