// The exec method "gompertz": reading its words.
#ifndef OMBRIX_CLI_GOMPERTZ_METHOD_H_
#define OMBRIX_CLI_GOMPERTZ_METHOD_H_

#include <string>
#include <vector>

namespace ombrix::cli {

// The words read as numbers, in order: the observations at t = 1, 2, ...
// A word that is not a number within the double range is skipped and
// leaves no gap in t.
std::vector<double> ReadObservations(const std::vector<std::string>& words);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_GOMPERTZ_METHOD_H_
