/*
 * Reads each word as a float and keeps, in order, only those that read, for RunGompertz's fit.
 */
#include "cli/gompertz_method.h"

#include "numeric/number_read.h"

namespace ombrix::cli {

std::vector<double> ReadObservations(const std::vector<std::string>& words) {
  std::vector<double> data;
  for (const std::string& w : words) {
    Result<double> v = numeric::ReadFloat(w);
    if (v.ok()) data.push_back(v.value());
  }
  return data;
}

}  // namespace ombrix::cli
