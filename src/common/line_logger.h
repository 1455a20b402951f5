// The program's operational log: lines on standard error, each
// "YYYY/MM/DD HH:MM:SS message" in local time.
#ifndef OMBRIX_COMMON_LINE_LOGGER_H_
#define OMBRIX_COMMON_LINE_LOGGER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/io.h"

namespace ombrix {

// Lines held in memory while the log's reader lags behind, in bytes. A
// batch that does not fit waits for the reader, or is dropped once the
// reader has stalled.
inline constexpr size_t kLogBacklogBytes = 4 * 1024 * 1024;

// A reader that has taken no byte for this long while lines wait has
// stalled: lines that do not fit in the backlog are then dropped at once
// instead of waited for, and the server goes on at full speed.
inline constexpr std::chrono::milliseconds kLogStallTime(1000);

// Writes whole lines, in order, without ever blocking on the log's reader
// (see NonBlockingWriter) and without a thread of its own:
//   - a reader that keeps up gets every line at once;
//   - a slow reader: lines wait in the backlog and go out as it takes them
//     (a server's loops hand them on); a writer whose lines do not fit
//     waits for the reader, so serving slows to the reader's pace, and no
//     line is lost while lines can still be written;
//   - a reader that has stalled for kLogStallTime: lines that do not fit
//     are dropped, the backlog keeps what it holds;
//   - a line that cannot be written at all (the reader is gone: EPIPE; a
//     closed descriptor) is dropped.
// Lines of several threads never mix. Safe to use from any thread.
class LineLogger {
 public:
  // `fd` must stay open while the logger is in use.
  explicit LineLogger(int fd) : writer_(fd) {}
  LineLogger(const LineLogger&) = delete;
  LineLogger& operator=(const LineLogger&) = delete;

  // The process's logger on standard error, built on first use and never
  // destroyed.
  static LineLogger& Stderr();

  // Writes one line: the date, the time, `message` and a newline.
  void Log(std::string_view message);

  // Writes `lines` (whole lines made by LineBatch) and empties it; hands on
  // what waits in the backlog first.
  void WriteLines(std::string& lines);

  // Hands on what waits, waiting up to `timeout` for the reader; true when
  // nothing is left.
  bool Flush(std::chrono::milliseconds timeout);

  // From now on no writer waits for a slow reader: what does not fit is
  // dropped at once. For the end of the process, which must not wait on
  // its log.
  void StopWaiting() { stop_waiting_.store(true, std::memory_order_relaxed); }

  // True while lines wait in the backlog.
  bool waiting() const { return waiting_.load(std::memory_order_relaxed); }

  // Lines dropped so far.
  uint64_t dropped_lines() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  // Writes what it can of the backlog without waiting; drops it all when
  // writing has failed for good. Called with mu_ held.
  void Pump(Clock::time_point now);
  void Drop(std::string_view lines);
  size_t held() const { return backlog_.size() - backlog_sent_; }

  std::mutex mu_;  // guards what follows, and the writer
  NonBlockingWriter writer_;
  std::string backlog_;  // lines waiting, from backlog_sent_ on
  size_t backlog_sent_ = 0;
  Clock::time_point last_progress_{};  // since when lines wait without a byte taken
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_waiting_{false};
  std::atomic<uint64_t> dropped_{0};
};

// Lines gathered by one thread and written together: a server's event loop
// adds the lines of one round of calls and writes them at once.
// Not thread-safe; `logger` must outlive the batch.
class LineBatch {
 public:
  explicit LineBatch(LineLogger& logger) : logger_(logger) {}

  // Adds one line: the date, the time, `message` and a newline.
  void Add(std::string_view message);
  // Writes what was added, and hands on what waits in the logger.
  void Flush() {
    if (!lines_.empty() || logger_.waiting()) logger_.WriteLines(lines_);
  }
  bool empty() const { return lines_.empty(); }
  // True while the logger holds lines for its reader: Flush again soon.
  bool waiting() const { return logger_.waiting(); }

 private:
  LineLogger& logger_;
  std::string lines_;
};

}  // namespace ombrix

#endif  // OMBRIX_COMMON_LINE_LOGGER_H_
