/*
 * Wraps POSIX descriptor writes in three tools. WriteAll blocks and loops until every byte lands.
 * A startup helper fills closed standard descriptors with /dev/null. NonBlockingWriter's
 * constructor picks one of four modes from the descriptor's file type, and Write then dispatches
 * on that mode, returning 0 bytes when the reader has no room. WaitForRoom polls the same target
 * that writes use. The mode and own_fd_ are fixed at construction.
 */
#include "common/io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/system_error.h"

namespace ombrix {

Status WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An EINTR write took no bytes, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Internal(SystemReason(errno));
    // A write of zero bytes from a nonempty range would loop forever, so it is reported as EIO.
    if (n == 0) return Error::Internal(SystemReason(EIO));
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only an EBADF failure means the number is closed. An open descriptor, or any other error,
    // leaves it alone.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, the lower ones being open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // An open that lands on another number is closed again, leaving fd as it was.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

NonBlockingWriter::NonBlockingWriter(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;  // closed: writes will say so
  if (S_ISSOCK(st.st_mode)) {
    mode_ = Mode::kSocket;
    return;
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    mode_ = Mode::kPlain;
    return;
  }
  // The same pipe or terminal through a description of this process's own.
  // Opening a pipe for writing fails when it has no reader (ENXIO).
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return;
  struct stat own_st;
  // Matching device and inode shows that the /proc path reopened the same file, and not something
  // that took the number in between.
  if (fstat(own, &own_st) != 0 || own_st.st_dev != st.st_dev || own_st.st_ino != st.st_ino) {
    close(own);
    return;
  }
  own_fd_ = own;
  mode_ = Mode::kOwnDescription;
}

NonBlockingWriter::~NonBlockingWriter() {
  if (own_fd_ >= 0) close(own_fd_);
}

Result<size_t> NonBlockingWriter::Write(std::string_view text) {
  if (text.empty()) return size_t{0};
  for (;;) {
    ssize_t n = -1;
    switch (mode_) {
      case Mode::kSocket:
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of a SIGPIPE signal.
        n = send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Mode::kOwnDescription:
      case Mode::kPlain:
        n = write(target(), text.data(), text.size());
        break;
      case Mode::kPolled: {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) < 0) {
          if (errno == EINTR) continue;
          return Error::Unavailable(SystemReason(errno));
        }
        if (p.revents & POLLNVAL) return Error::Unavailable(SystemReason(EBADF));
        // With POLLERR the write below fails and says why.
        if ((p.revents & (POLLOUT | POLLERR)) == 0) return size_t{0};
        n = write(fd_, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
        break;
      }
    }
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A full reader is not a failure: 0 tells the caller to wait and try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Error::Unavailable(SystemReason(errno));
  }
}

bool NonBlockingWriter::WaitForRoom(std::chrono::milliseconds timeout) {
  if (mode_ == Mode::kPlain) return true;
  pollfd p{target(), POLLOUT, 0};
  // Negative timeouts are clamped to 0, since poll waits without limit when its timeout is
  // negative.
  const int n = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, timeout.count())));
  return n > 0;
}

}  // namespace ombrix
