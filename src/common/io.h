// Writing to file descriptors.
#ifndef OMBRIX_COMMON_IO_H_
#define OMBRIX_COMMON_IO_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace ombrix {

// Writes all of `text` to `fd`, going on after an interruption or a partial
// write. A failure carries the system's reason ("no space left on device").
Status WriteAll(int fd, std::string_view text);

// Opens /dev/null on standard input, output and error where they are
// closed: otherwise the first files the program opens would take their
// numbers, and what it writes to standard error would go into them (a
// client's connection, say).
void KeepStandardStreamsOpen();

// Writes to a descriptor without waiting for whoever reads it, and without
// changing the descriptor's own flags: standard error's open file
// description is shared with the shell and with other processes, whose
// writes O_NONBLOCK set on it would make fail. How, by what `fd` is:
//   a socket                 send(2) with MSG_DONTWAIT
//   a pipe, FIFO, terminal   a description of its own for the same file,
//                            opened through /proc/self/fd with O_NONBLOCK
//   a regular file           plain writes (a file has no reader to wait for)
//   anything else, or where that open fails (no /proc; a pipe whose reader
//   is gone): a write only when poll(2) finds room, of at most PIPE_BUF
//   bytes, which a pipe then takes without waiting
// Not thread-safe; `fd` must stay open while the writer is in use.
class NonBlockingWriter {
 public:
  explicit NonBlockingWriter(int fd);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Writes the start of `text`: the bytes written, 0 when the reader has
  // left no room now, or the failure that ends writing (a reader gone:
  // "broken pipe"; "bad file descriptor").
  Result<size_t> Write(std::string_view text);

  // Waits up to `timeout` until a write may take bytes (at once for a
  // regular file); false when the time ran out.
  bool WaitForRoom(std::chrono::milliseconds timeout);

 private:
  enum class Mode { kSocket, kOwnDescription, kPlain, kPolled };
  int target() const { return own_fd_ >= 0 ? own_fd_ : fd_; }

  const int fd_;
  int own_fd_ = -1;  // for kOwnDescription
  Mode mode_ = Mode::kPolled;
};

}  // namespace ombrix

#endif  // OMBRIX_COMMON_IO_H_
