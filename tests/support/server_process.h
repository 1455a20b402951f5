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
  // The same with standard error on `stderr_fd` (-1: closed) instead of a
  // file: Stderr() then reads nothing, and the port is the test's to choose.
  ServerProcess(const std::string& program, const std::vector<std::string>& args, int stderr_fd);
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

  // Sends `signal` and waits up to `seconds` for the exit; the status as
  // Stop gives it, or -1 (the process is then killed).
  int StopWithin(int signal, double seconds);

 private:
  pid_t pid_ = -1;
  std::string stderr_path_;
  int status_ = -1;
};

// A TCP port on the loopback address that was free a moment ago.
int FreePort();

// Waits up to `seconds` until something accepts connections on
// 127.0.0.1:`port`.
bool WaitForListener(int port, double seconds = 10);

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_SERVER_PROCESS_H_
