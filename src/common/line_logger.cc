#include "common/line_logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace ombrix {
namespace {

constexpr std::chrono::microseconds kGatherTime(1000);

// The prefix changes once a second; each thread keeps the last one it made.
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

}  // namespace

LineLogger::LineLogger(int fd) : fd_(fd), writer_([this] { WriterLoop(); }) {}

LineLogger::~LineLogger() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  writer_.join();
  Flush();
}

LineLogger& LineLogger::Stderr() {
  // Built on first use and never destroyed: threads may log until the
  // process ends.
  static LineLogger* logger = new LineLogger(STDERR_FILENO);
  return *logger;
}

void LineLogger::Log(std::string_view message) {
  const std::string& prefix = CachedPrefix();
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mu_);
    was_empty = pending_.empty();
    pending_.append(prefix).append(message).push_back('\n');
  }
  // The writer sleeps only while nothing is pending.
  if (was_empty) cv_.notify_one();
}

void LineLogger::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  std::string batch;
  batch.swap(pending_);
  // Taking write_mu_ before releasing mu_ keeps batches in order: a batch
  // taken earlier already holds write_mu_.
  std::lock_guard<std::mutex> write_lock(write_mu_);
  lock.unlock();
  WriteAll(batch);
}

void LineLogger::Fatal(std::string_view message) {
  Log(message);
  Flush();
  _exit(1);
}

void LineLogger::WriterLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  std::string batch;
  for (;;) {
    cv_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping with nothing left
    if (!stopping_) {
      // Let a busy moment's lines gather into one write: under load this
      // trades a millisecond of delay for far fewer wake-ups and writes.
      lock.unlock();
      std::this_thread::sleep_for(kGatherTime);
      lock.lock();
    }
    batch.clear();
    batch.swap(pending_);
    std::unique_lock<std::mutex> write_lock(write_mu_);
    lock.unlock();
    WriteAll(batch);
    write_lock.unlock();  // never hold write_mu_ while taking mu_
    lock.lock();
  }
}

void LineLogger::WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone; nothing else to tell
    done += static_cast<size_t>(n);
  }
}

}  // namespace ombrix
