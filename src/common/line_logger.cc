#include "common/line_logger.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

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

// The longest start of `text` that ends a line and that a pipe takes whole
// or not at all (at most PIPE_BUF bytes: POSIX makes such a write atomic);
// a longer line alone. Writing in such pieces, a reader that stops taking
// bytes, or a process that ends while lines wait, never leaves a line cut
// on a pipe: each is whole or absent.
std::string_view NextPiece(std::string_view text) {
  if (text.size() <= PIPE_BUF) return text;
  const size_t end = text.rfind('\n', PIPE_BUF - 1);
  if (end != std::string_view::npos) return text.substr(0, end + 1);
  const size_t first = text.find('\n');
  return first == std::string_view::npos ? text : text.substr(0, first + 1);
}

// Writes `text` in whole pieces while the reader takes them: the bytes
// written, or the failure that ends writing when nothing could be.
Result<size_t> WritePieces(NonBlockingWriter& writer, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const std::string_view piece = NextPiece(text.substr(done));
    const Result<size_t> n = writer.Write(piece);
    if (!n.ok()) {
      if (done == 0) return n.error();
      break;
    }
    done += n.value();
    if (n.value() < piece.size()) break;
  }
  return done;
}

// How long a writer waits at a time for a slow reader before it looks
// again whether the reader has stalled or the process is ending.
constexpr std::chrono::milliseconds kWaitSlice(10);

}  // namespace

LineLogger& LineLogger::Stderr() {
  static LineLogger* logger = new LineLogger(STDERR_FILENO);
  return *logger;
}

void LineLogger::Log(std::string_view message) {
  std::string line;
  AppendLine(line, message);
  WriteLines(line);
}

void LineLogger::WriteLines(std::string& lines) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    Pump(now);
    if (held() == 0) {
      // The usual case: straight to the reader, and what it cannot take
      // now waits.
      size_t written = 0;
      if (!lines.empty()) {
        const Result<size_t> n = WritePieces(writer_, lines);
        if (!n.ok()) {
          Drop(lines);
          break;
        }
        written = n.value();
      }
      if (written < lines.size()) {
        backlog_.assign(lines, written);
        backlog_sent_ = 0;
        last_progress_ = now;
      }
      break;
    }
    if (held() + lines.size() <= kLogBacklogBytes) {
      backlog_ += lines;
      break;
    }
    if (stop_waiting_.load(std::memory_order_relaxed) || now - last_progress_ >= kLogStallTime) {
      Drop(lines);
      break;
    }
    // A slow reader: this writer waits for it.
    lock.unlock();
    writer_.WaitForRoom(kWaitSlice);
    lock.lock();
  }
  lines.clear();
  waiting_.store(held() > 0, std::memory_order_relaxed);
}

bool LineLogger::Flush(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    Pump(now);
    waiting_.store(held() > 0, std::memory_order_relaxed);
    if (held() == 0) return true;
    if (now >= deadline) return false;
    lock.unlock();
    writer_.WaitForRoom(std::min<std::chrono::milliseconds>(
        kWaitSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    lock.lock();
  }
}

void LineLogger::Pump(Clock::time_point now) {
  while (held() > 0) {
    const Result<size_t> n = WritePieces(writer_, std::string_view(backlog_).substr(backlog_sent_));
    if (!n.ok()) {
      // A logger that cannot write has nobody to tell: the lines are dropped.
      Drop(std::string_view(backlog_).substr(backlog_sent_));
      backlog_sent_ = backlog_.size();
      break;
    }
    backlog_sent_ += n.value();
    if (n.value() > 0) last_progress_ = now;
    if (n.value() == 0 || held() == 0) break;
  }
  if (held() > 0) {
    // What was taken goes once it is as large as what waits.
    if (backlog_sent_ >= held()) {
      backlog_.erase(0, backlog_sent_);
      backlog_sent_ = 0;
    }
    return;
  }
  backlog_.clear();
  backlog_sent_ = 0;
  // A backlog that grew large under a stall gives its memory back.
  if (backlog_.capacity() > kLogBacklogBytes / 4) std::string().swap(backlog_);
}

void LineLogger::Drop(std::string_view lines) {
  dropped_.fetch_add(static_cast<uint64_t>(std::count(lines.begin(), lines.end(), '\n')),
                     std::memory_order_relaxed);
}

void LineBatch::Add(std::string_view message) { AppendLine(lines_, message); }

}  // namespace ombrix
