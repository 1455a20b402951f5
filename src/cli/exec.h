// Exec mode: the method table and the text each method prints.
#ifndef OMBRIX_CLI_EXEC_H_
#define OMBRIX_CLI_EXEC_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "distribution/evaluation_kind.h"

namespace ombrix::cli {

// The function the option -m asks for: exactly "cdf" or "pdf"
// (case-sensitive); every other text, the empty one too, is the quantile.
distribution::EvaluationKind ParseEvaluationKind(std::string_view text);

// Runs the method named by `options.method` and returns everything it
// prints on standard output (whole lines, each ending in a newline). Returns
// nothing when the name is not in the method table: the run then belongs to
// service mode.
std::optional<std::string> RunExecMethod(const Options& options,
                                         const std::vector<std::string>& positional);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_EXEC_H_
