// The operational log on a pipe: the line format, batches, whole lines from
// many threads, and readers that are slow, stalled or gone.
#include "common/line_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/text_shape.h"

namespace ombrix {
namespace {

// A pipe whose read end is drained by a thread of its own, so that writers
// never block on a full pipe, and a logger writing to it.
class Drained {
 public:
  Drained() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(read_fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    });
  }
  ~Drained() {
    if (write_fd_ >= 0) Finish();
    close(read_fd_);
  }
  int fd() const { return write_fd_; }
  LineLogger& log() {
    if (!log_) log_ = std::make_unique<LineLogger>(write_fd_);
    return *log_;
  }
  // Closes the write end (the logger's too) and returns everything written.
  const std::string& Finish() {
    if (log_) {
      EXPECT_TRUE(log_->Flush(std::chrono::seconds(30)));
    }
    log_.reset();
    close(write_fd_);
    write_fd_ = -1;
    reader_.join();
    return text_;
  }

 private:
  int read_fd_ = -1, write_fd_ = -1;
  std::thread reader_;
  std::string text_;
  std::unique_ptr<LineLogger> log_;
};

// "YYYY/MM/DD HH:MM:SS " for the current second.
std::string PrefixNow() {
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

TEST(LineLogger, WritesDateTimeMessageAndNewline) {
  Drained out;
  LineLogger& log = out.log();
  const std::string before = PrefixNow();
  log.Log("Received: alpha 2, beta 3, p 0.5");
  log.Log("");
  const std::string after = PrefixNow();
  const std::string& text = out.Finish();
  const std::string prefix_shape(testing::kLogPrefix);
  ASSERT_TRUE(testing::HasShape(
      text, prefix_shape + "Received: alpha 2, beta 3, p 0.5\n" + prefix_shape + "\n"))
      << text;
  const std::string prefix = text.substr(0, before.size());
  EXPECT_TRUE(prefix == before || prefix == after) << prefix;
}

TEST(LineBatch, WritesNothingUntilFlushedThenEveryLineInOrder) {
  Drained out;
  LineLogger& log = out.log();
  LineBatch batch(log);
  EXPECT_TRUE(batch.empty());
  batch.Flush();  // nothing to write
  batch.Add("one");
  batch.Add("two");
  EXPECT_FALSE(batch.empty());
  log.Log("direct");  // goes out first: the batch is not written yet
  batch.Flush();
  EXPECT_TRUE(batch.empty());
  batch.Add("three");
  batch.Flush();
  std::string lines;
  std::istringstream in(out.Finish());
  for (std::string line; std::getline(in, line);) lines += testing::WithoutLogPrefix(line) + "\n";
  EXPECT_EQ(lines, "direct\none\ntwo\nthree\n");
}

// Lines longer than a pipe's atomic write, from many threads and batches
// at once: every line arrives whole.
TEST(LineLogger, LinesOfManyThreadsNeverMix) {
  Drained out;
  LineLogger& log = out.log();
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string body(5000 + t, static_cast<char>('a' + t));
      LineBatch batch(log);
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          log.Log(body);
        } else {
          batch.Add(body);
          if (i % 10 == 0) batch.Flush();
        }
      }
      batch.Flush();
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string& text = out.Finish();
  std::vector<int> lines(kThreads, 0);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    ASSERT_GT(line.size(), 20u);
    const int t = line[20] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    EXPECT_EQ(line.substr(20), std::string(5000 + t, static_cast<char>('a' + t)));
    ++lines[t];
    start = end + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lines[t], kLines) << "thread " << t;
}

// A pipe nobody reads until the test says so.
class Unread {
 public:
  Unread() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Unread() {
    close(read_fd_);
    close(write_fd_);
  }
  int fd() const { return write_fd_; }
  int read_fd() const { return read_fd_; }
  // Reads everything written so far, however much the pipe holds.
  std::string ReadAll() {
    std::string text;
    const int flags = fcntl(read_fd_, F_GETFL);
    fcntl(read_fd_, F_SETFL, flags | O_NONBLOCK);
    char buf[65536];
    ssize_t n;
    while ((n = read(read_fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    fcntl(read_fd_, F_SETFL, flags);
    return text;
  }

 private:
  int read_fd_ = -1, write_fd_ = -1;
};

// Every line "PREFIX N" for N in [0, count) is there once, whole, in order;
// returns how many of them there are.
size_t CountInOrder(const std::string& text, const std::string& body) {
  size_t lines = 0, start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line cut short";
    if (end == std::string::npos) break;
    EXPECT_EQ(text.substr(start + 20, end - start - 20), body + " " + std::to_string(lines));
    ++lines;
    start = end + 1;
  }
  return lines;
}

// Lines the reader cannot take (it has gone: EPIPE; a descriptor that is
// not open) are dropped, and the writer goes on; with SIGPIPE ignored, as
// the service does, the process lives on.
TEST(LineLogger, LinesThatCannotBeWrittenAreDropped) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  LineLogger gone(fds[1]);
  gone.Log("one");
  std::string batch = "2026/01/01 00:00:00 two\n2026/01/01 00:00:00 three\n";
  gone.WriteLines(batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(gone.dropped_lines(), 3u);
  EXPECT_FALSE(gone.waiting());
  EXPECT_TRUE(gone.Flush(std::chrono::milliseconds(0)));
  close(fds[1]);

  const int closed = fds[1];  // no longer open
  LineLogger nowhere(closed);
  nowhere.Log("four");
  EXPECT_EQ(nowhere.dropped_lines(), 1u);
}

// The descriptor's open file description is shared with other processes
// (standard error with the shell): the logger leaves its flags as they
// were, whatever kind of file it is.
TEST(LineLogger, LeavesTheDescriptorsFlagsAlone) {
  Unread pipe;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  for (const int fd : {pipe.fd(), pair[0]}) {
    const int before = fcntl(fd, F_GETFL);
    LineLogger log(fd);
    log.Log("a line");
    EXPECT_EQ(fcntl(fd, F_GETFL), before);
    EXPECT_EQ(before & O_NONBLOCK, 0);
  }
  close(pair[0]);
  close(pair[1]);
}

// A reader that takes nothing: the lines that fit in the backlog wait;
// once the reader has stalled for kLogStallTime the rest are dropped
// without waiting; when it reads again, every line kept arrives whole and
// in order. The same on a pipe and on a socket (a log shipper's stream).
TEST(LineLogger, AStalledReaderCostsLinesNotTheWriter) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Unread pipe;
  struct Case {
    const char* name;
    int write_fd, read_fd;
  };
  for (const Case& c :
       {Case{"pipe", pipe.fd(), pipe.read_fd()}, Case{"socket", pair[0], pair[1]}}) {
    SCOPED_TRACE(c.name);
    LineLogger log(c.write_fd);
    const std::string body(80, 'x');
    // Lines of at most 108 bytes ("YYYY/MM/DD HH:MM:SS ", 80 x, a blank,
    // up to 6 digits, the newline); twice what the pipe or socket and the
    // backlog hold together.
    const size_t line_bytes = 108;
    const size_t count = 2 * (kLogBacklogBytes + (1 << 20)) / 100;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) log.Log(body + " " + std::to_string(i));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.waiting());
    EXPECT_GT(log.dropped_lines(), 0u);
    // Writers waited for the stalled reader once, not once per line.
    EXPECT_LT(took, 20 * kLogStallTime);
    EXPECT_FALSE(log.Flush(std::chrono::milliseconds(0)));

    // The reader comes back: what was kept arrives.
    std::string text;
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(c.read_fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0) break;
      }
    });
    EXPECT_TRUE(log.Flush(std::chrono::seconds(30)));
    log.Log("done");
    EXPECT_TRUE(log.Flush(std::chrono::seconds(30)));
    reader.join();
    text.resize(text.size() - 25);  // without the last line
    EXPECT_EQ(CountInOrder(text, body) + log.dropped_lines(), count);
    EXPECT_GE(CountInOrder(text, body), kLogBacklogBytes / line_bytes);
  }
  close(pair[0]);
  close(pair[1]);
}

// A reader that stops taking bytes, and a process that ends while lines
// wait (the final Flush runs out of time): on a pipe, what the reader finds
// is whole lines, never the start of one; the same for short lines, lines
// near the pipe's atomic size and batches larger than the pipe.
TEST(LineLogger, APipeGetsWholeLinesOrNone) {
  for (const size_t body_bytes : {size_t{40}, size_t{1000}, size_t{3000}}) {
    SCOPED_TRACE(body_bytes);
    Unread pipe;
    ASSERT_GT(fcntl(pipe.fd(), F_SETPIPE_SZ, 4096), 0);
    LineLogger log(pipe.fd());
    log.StopWaiting();
    const std::string body(body_bytes, 'y');
    LineBatch batch(log);
    // Three times what the pipe holds.
    const size_t count = 3 * 4096 / (body_bytes + 24) + 2;
    for (size_t i = 0; i < count; ++i) batch.Add(body + " " + std::to_string(i));
    batch.Flush();
    EXPECT_FALSE(log.Flush(std::chrono::milliseconds(20)));
    const std::string text = pipe.ReadAll();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(CountInOrder(text, body), 1u);
  }
}

// A reader that keeps taking lines, slowly: writers wait for it, and no
// line is lost, however far behind it falls.
TEST(LineLogger, ASlowReaderGetsEveryLine) {
  Unread pipe;
  LineLogger log(pipe.fd());
  std::string text;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[16384];
    while (!done) {
      const ssize_t n = read(pipe.read_fd(), buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string body(100, 'y');
  const size_t count = 2 * kLogBacklogBytes / 121;
  for (size_t i = 0; i < count; ++i) log.Log(body + " " + std::to_string(i));
  EXPECT_TRUE(log.Flush(std::chrono::seconds(60)));
  EXPECT_EQ(log.dropped_lines(), 0u);
  done = true;
  log.Log("wake the reader");
  EXPECT_TRUE(log.Flush(std::chrono::seconds(30)));
  reader.join();
  text += pipe.ReadAll();
  text.resize(text.rfind(body + " " + std::to_string(count - 1)) + body.size() + 1 +
              std::to_string(count - 1).size() + 1);
  EXPECT_EQ(CountInOrder(text, body), count);
}

}  // namespace
}  // namespace ombrix
