#include "common/line_logger.h"

#include <unistd.h>

#include <ctime>

#include "common/io.h"

namespace ombrix {
namespace {

// The prefix changes once a second; each thread keeps the last one it made,
// which spares a localtime_r per line under load.
const std::string& CachedPrefix() {
  thread_local time_t cached_second = -1;
  thread_local std::string prefix;
  const time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
    prefix = buf;
    cached_second = now;
  }
  return prefix;
}

void AppendLine(std::string& out, std::string_view message) {
  out.append(CachedPrefix()).append(message).push_back('\n');
}

}  // namespace

LineLogger& LineLogger::Stderr() {
  static LineLogger* logger = new LineLogger(STDERR_FILENO);
  return *logger;
}

void LineLogger::Log(std::string_view message) {
  std::string line;
  AppendLine(line, message);
  std::lock_guard<std::mutex> lock(mu_);
  WriteAll(line);
}

void LineLogger::Fatal(std::string_view message) {
  Log(message);
  _exit(1);
}

void LineLogger::WriteLines(std::string& lines) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    WriteAll(lines);
  }
  lines.clear();
}

void LineLogger::HoldForExit() { mu_.lock(); }

void LineLogger::WriteAll(std::string_view text) {
  // A logger that cannot write has nobody to tell: the line is dropped.
  static_cast<void>(ombrix::WriteAll(fd_, text));
}

void LineBatch::Add(std::string_view message) { AppendLine(lines_, message); }

}  // namespace ombrix
