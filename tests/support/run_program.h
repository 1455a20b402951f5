// Runs the real executable and captures what it prints.
#ifndef OMBRIX_TESTS_SUPPORT_RUN_PROGRAM_H_
#define OMBRIX_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace ombrix::testing {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number
};

// Runs `program` with `args` (argv[0] is `program` itself), standard input
// from /dev/null, and waits for it to end.
RunResult Run(const std::string& program, const std::vector<std::string>& args);

// The executable under test.
inline const char* Executable() { return OMBRIX_EXECUTABLE; }

inline RunResult RunOmbrix(const std::vector<std::string>& args) { return Run(Executable(), args); }

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_RUN_PROGRAM_H_
