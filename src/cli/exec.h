// Exec mode: the method table and the text each method prints.
#ifndef OMBRIX_CLI_EXEC_H_
#define OMBRIX_CLI_EXEC_H_

#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace ombrix::cli {

// Runs the method named by `options.method` and returns everything it
// prints on standard output (whole lines, each ending in a newline). Returns
// nothing when the name is not in the method table: the run then belongs to
// service mode.
std::optional<std::string> RunExecMethod(
    const Options& options, const std::vector<std::string>& positional);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_EXEC_H_
