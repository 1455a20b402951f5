// The operational log on a pipe: the line format, batches, whole lines from
// many threads, and Fatal's exit.
#include "common/line_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

// A pipe whose read end is drained by a thread of its own, so that writers
// never block on a full pipe.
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
  // Closes the write end and returns everything written.
  const std::string& Finish() {
    close(write_fd_);
    write_fd_ = -1;
    reader_.join();
    return text_;
  }

 private:
  int read_fd_ = -1, write_fd_ = -1;
  std::thread reader_;
  std::string text_;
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
  LineLogger log(out.fd());
  const std::string before = PrefixNow();
  log.Log("Received: alpha 2, beta 3, p 0.5");
  log.Log("");
  const std::string after = PrefixNow();
  const std::string& text = out.Finish();
  ASSERT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Received: alpha 2, beta 3, p 0\.5)"
                       R"(\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \n)")))
      << text;
  const std::string prefix = text.substr(0, before.size());
  EXPECT_TRUE(prefix == before || prefix == after) << prefix;
}

TEST(LineBatch, WritesNothingUntilFlushedThenEveryLineInOrder) {
  Drained out;
  LineLogger log(out.fd());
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
  const std::regex prefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_EQ(std::regex_replace(out.Finish(), prefix, ""), "direct\none\ntwo\nthree\n");
}

// Lines longer than a pipe's atomic write, from many threads and batches
// at once: every line arrives whole.
TEST(LineLogger, LinesOfManyThreadsNeverMix) {
  Drained out;
  LineLogger log(out.fd());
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

TEST(LineLoggerDeathTest, FatalWritesTheLineAndExitsWithStatusOne) {
  EXPECT_EXIT(LineLogger(STDERR_FILENO).Fatal("failed to listen: port 1"),
              ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} failed to listen: port 1\n$");
}

}  // namespace
}  // namespace ombrix
