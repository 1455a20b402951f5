/*
 * ServerProcess spawns a server whose standard error goes to a temporary file or to a given
 * descriptor. Tests poll that file for lines such as the listening address. Stop, WaitForExit and
 * StopWithin reap the process and cache its exit status in status_, so later calls return it
 * without waiting again. The destructor kills only a process whose status was never collected.
 * FreePort and WaitForListener probe TCP ports on the loopback address.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ombrix::testing {

namespace {

// Starts `program args...` with standard input and output on /dev/null and
// standard error on `stderr_fd` (-1: closed); -1 when it cannot start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  } else {
    // With descriptor 2 closed in the child, its writes to standard error fail.
    posix_spawn_file_actions_addclose(&actions, 2);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args) {
  // mkstemp replaces the XXXXXX in place, so path then names the created file; the destructor
  // unlinks it.
  char path[] = "/tmp/ombrix-server-stderr-XXXXXX";
  const int fd = mkstemp(path);
  stderr_path_ = path;
  pid_ = Spawn(program, args, fd);
  // The child holds its own copy as descriptor 2, so the parent's copy can close at once while the
  // file keeps growing.
  close(fd);
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             int stderr_fd)
    : pid_(Spawn(program, args, stderr_fd)) {}

ServerProcess::~ServerProcess() {
  // Stop sends the kill and then reaps the process, so no zombie is left behind.
  if (pid_ > 0 && status_ < 0) Stop(SIGKILL);
  if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

std::string ServerProcess::Stderr() const {
  if (stderr_path_.empty()) return "";
  std::ifstream in(stderr_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ServerProcess::WaitForLine(const std::string& text, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass rereads the whole file from its start.
    std::istringstream lines(Stderr());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(text) != std::string::npos) return line;
    }
    siginfo_t info{};
    // WNOWAIT detects the exit without reaping it, leaving the status for Stop or WaitForExit to
    // collect.
    if (pid_ > 0 &&
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      // Ended: one last look at what it wrote.
      std::istringstream rest(Stderr());
      while (std::getline(rest, line)) {
        if (line.find(text) != std::string::npos) return line;
      }
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

int ServerProcess::WaitForPort(double seconds) const {
  const std::string line = WaitForLine("server listening at ", seconds);
  const size_t colon = line.rfind(':');
  if (colon == std::string::npos) return -1;
  return std::atoi(line.c_str() + colon + 1);
}

int ServerProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  // SIGTERM (15) ending the process gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

int ServerProcess::WaitForExit(double seconds) {
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms until
    // the deadline.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

int ServerProcess::StopWithin(int signal, double seconds) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  kill(pid_, signal);
  // On success WaitForExit has already stored status_.
  if (WaitForExit(seconds) >= 0) return status_;
  // After a time-out the process is killed and reaped, yet -1 is returned, not the kill status.
  Stop(SIGKILL);
  return -1;
}

int FreePort() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads which one it picked.
  // The socket closes before returning, so another process may take the port first.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForListener(int port, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a fresh socket; connect is refused until the server listens.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace ombrix::testing
