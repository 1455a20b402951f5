// A server started from the real executable, with its standard error kept
// in a file the test can read while the process runs.
#ifndef OMBRIX_TESTS_SUPPORT_SERVER_PROCESS_H_
#define OMBRIX_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace ombrix::testing {

class ServerProcess {
 public:
  // Starts `program args...` with standard input from /dev/null.
  ServerProcess(const std::string& program, const std::vector<std::string>& args);
  ~ServerProcess();  // kills the process if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Everything written to standard error so far.
  std::string Stderr() const;

  // Waits up to `seconds` for a line containing `text` on standard error;
  // returns that line, or an empty text on time-out or early exit.
  std::string WaitForLine(const std::string& text, double seconds = 10) const;

  // The port of the "server listening at ...:PORT" line, or -1.
  int WaitForPort(double seconds = 10) const;

  // Sends `signal` and waits for the exit; returns the exit status, or
  // 128 + signal number when a signal ended it.
  int Stop(int signal);

  // Waits up to `seconds` for the process to end by itself; -1 if it runs on.
  int WaitForExit(double seconds);

 private:
  pid_t pid_ = -1;
  std::string stderr_path_;
  int status_ = -1;
};

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_SERVER_PROCESS_H_
