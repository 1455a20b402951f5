// The program's operational log: lines on standard error, each
// "YYYY/MM/DD HH:MM:SS message" in local time.
#ifndef OMBRIX_COMMON_LINE_LOGGER_H_
#define OMBRIX_COMMON_LINE_LOGGER_H_

#include <mutex>
#include <string>
#include <string_view>

namespace ombrix {

// Every line is written whole: one write(2) of whole lines at a time, under
// the logger's lock, so lines of several threads never mix. Safe to use from
// any thread.
class LineLogger {
 public:
  explicit LineLogger(int fd) : fd_(fd) {}
  LineLogger(const LineLogger&) = delete;
  LineLogger& operator=(const LineLogger&) = delete;

  // The process's logger on standard error, built on first use and never
  // destroyed: threads may log until the process ends.
  static LineLogger& Stderr();

  // Writes one line: the date, the time, `message` and a newline.
  void Log(std::string_view message);

  // Writes the line, then ends the process with exit status 1 at once.
  [[noreturn]] void Fatal(std::string_view message);

  // Writes `lines` (whole lines made by LineBatch) with one write and
  // empties it.
  void WriteLines(std::string& lines);

  // Takes the lock for good, so that no write is half done when the process
  // ends: called just before the process exits while other threads may
  // still be logging. They then wait for ever.
  void HoldForExit();

 private:
  void WriteAll(std::string_view text);

  const int fd_;
  std::mutex mu_;  // held while writing
};

// Lines gathered by one thread and written together: a server's event loop
// adds the lines of one round of calls and writes them with one write.
// Not thread-safe; `logger` must outlive the batch.
class LineBatch {
 public:
  explicit LineBatch(LineLogger& logger) : logger_(logger) {}

  // Adds one line: the date, the time, `message` and a newline.
  void Add(std::string_view message);
  // Writes what was added, if anything.
  void Flush() {
    if (!lines_.empty()) logger_.WriteLines(lines_);
  }
  bool empty() const { return lines_.empty(); }

 private:
  LineLogger& logger_;
  std::string lines_;
};

}  // namespace ombrix

#endif  // OMBRIX_COMMON_LINE_LOGGER_H_
