// The program's operational log: lines on standard error, each
// "YYYY/MM/DD HH:MM:SS message" in local time.
#ifndef OMBRIX_COMMON_LINE_LOGGER_H_
#define OMBRIX_COMMON_LINE_LOGGER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ombrix {

// Lines are written whole and in the order Log was called, by a writer
// thread of the logger's own, so a caller never waits on the terminal or
// the pipe behind standard error. Safe to use from any thread.
class LineLogger {
 public:
  explicit LineLogger(int fd);
  ~LineLogger();
  LineLogger(const LineLogger&) = delete;
  LineLogger& operator=(const LineLogger&) = delete;

  // The process's logger on standard error, built on first use.
  static LineLogger& Stderr();

  // Queues one line: the date, the time, `message` and a newline.
  void Log(std::string_view message);

  // Writes every queued line before returning.
  void Flush();

  // Writes the line and everything queued before it, then ends the process
  // with exit status 1 at once.
  [[noreturn]] void Fatal(std::string_view message);

 private:
  void WriterLoop();
  void WriteAll(const std::string& text);

  const int fd_;
  std::mutex mu_;               // guards pending_, stopping_
  std::mutex write_mu_;         // held while a batch is written, for order
  std::condition_variable cv_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace ombrix

#endif  // OMBRIX_COMMON_LINE_LOGGER_H_
