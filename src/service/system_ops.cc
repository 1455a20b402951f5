/*
 * Performs the host operations of the service control through POSIX calls: creating, removing and
 * linking files, reading them whole, finding programs on the search path, and running commands
 * with posix_spawnp. Run first checks the program with OnSearchPath, connects the child's
 * descriptors to /dev/null or a pipe, resets its signal state, then reads any captured output
 * before reaping the child. Failures come back as Error values whose text names the operation and
 * path, or the program's exit status or signal.
 */
#include "service/system_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/io.h"
#include "common/quote.h"
#include "common/system_error.h"

extern char** environ;

namespace ombrix::service {
namespace {

// strsignal's text with only its first letter lowercased, as used in "signal: NAME".
std::string SignalName(int sig) {
  std::string name = strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(name[0]));
  return name;
}

}  // namespace

Status HostSystemOps::CreateFile(const std::string& path, std::string_view text, CreateMode mode) {
  const bool write_only = mode == CreateMode::kWriteOnly;
  // Only kWriteOnly opens without O_TRUNC and asks for 0644; the other modes ask for 0666, both
  // less the umask when the file is created.
  const int flags = write_only ? O_WRONLY | O_CREAT : O_RDWR | O_CREAT | O_TRUNC;
  const int fd = open(path.c_str(), flags | O_CLOEXEC, write_only ? 0644 : 0666);
  if (fd < 0) return Error::Internal(PathError("open", path, errno));
  Status status = Status::Ok();
  // kExecutableFirst sets 0755 on the open descriptor, so the content is written into a file that
  // is already executable.
  if (mode == CreateMode::kExecutableFirst && fchmod(fd, 0755) != 0) {
    status = Error::Internal(PathError("chmod", path, errno));
  }
  if (status.ok()) {
    if (Status written = WriteAll(fd, text); !written.ok()) {
      status = Error::Internal("write " + path + ": " + written.error().message);
    }
  }
  // close is always attempted; its error is kept only when no earlier step failed, so the first
  // failure is the one returned.
  if (close(fd) != 0 && status.ok()) {
    status = Error::Internal(PathError("close", path, errno));
  }
  // kExecutableAfter changes the mode by path once the file is closed, and only when every step
  // before succeeded.
  if (status.ok() && mode == CreateMode::kExecutableAfter && chmod(path.c_str(), 0755) != 0) {
    status = Error::Internal(PathError("chmod", path, errno));
  }
  return status;
}

Status HostSystemOps::Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    return Error::Internal(PathError("remove", path, errno));
  }
  return Status::Ok();
}

Status HostSystemOps::Symlink(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) {
    return Error::Internal("symlink " + target + " " + link + ": " + SystemReason(errno));
  }
  return Status::Ok();
}

bool HostSystemOps::Exists(const std::string& path) const {
  struct stat st;
  // lstat, so a symbolic link counts as existing even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

Result<std::string> HostSystemOps::ReadFile(const std::string& path) const {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Every open failure is reported as NotFound, whatever errno says.
  if (fd < 0) return Error::NotFound(PathError("open", path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; the descriptor is closed on each way out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return Error::Unavailable(PathError("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

bool HostSystemOps::OnSearchPath(const std::string& program) const {
  // A name holding a slash is checked directly, not searched for.
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  // Without PATH, a fixed list of three directories is searched.
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty PATH element means the current directory: ":/bin" tries ./program then
    // /bin/program, and "/bin:" tries /bin/program then ./program.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    // Only an executable regular file counts, so a directory of that name is passed over.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

Result<std::string> HostSystemOps::Run(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return Error::InvalidArgument("no command to run");
  const std::string& program = argv[0];
  if (!OnSearchPath(program)) {
    return Error::Unavailable(Quote(program) + " failed: executable file not found in $PATH");
  }
  // Output that is not wanted goes straight to /dev/null: a daemon started
  // by the command must not hold a pipe of ours open.
  int pipe_fds[2] = {-1, -1};
  // Both ends close on exec, so in the child only the copies made on descriptors 1 and 2 survive.
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Error::Unavailable(Quote(program) + " failed: " + SystemReason(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is always /dev/null, so a command never waits on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    // Output and errors share the one pipe and come back interleaved as written.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes a copy of the /dev/null just opened on descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The command starts as from a shell: no signal blocked, every signal
  // with its default action, so that Ctrl-C or a kill reaches it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp reports its error number in rc, not errno.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once, so reading reaches end of file when the child, and any
  // process it passed the pipe to, has closed theirs.
  if (capture) close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) close(pipe_fds[0]);
    return Error::Unavailable(Quote(program) + " failed: " + SystemReason(rc));
  }
  std::string output;
  char buf[4096];
  // Output is read to end of file before waitpid, so a child writing more than the pipe holds does
  // not stay blocked.
  while (capture) {
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends capture the way end of file does.
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  if (capture) close(pipe_fds[0]);
  int status = 0;
  // waitpid is retried while interrupted, so the child is reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal or a nonzero exit discards the captured output; exit 0 returns it, empty
  // without capture.
  if (WIFSIGNALED(status)) {
    return Error::Unavailable("signal: " + SignalName(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Error::Unavailable("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  return output;
}

void HostSystemOps::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ombrix::service
