// A soak of the server: mixed load for a fixed time, sampling what the
// server holds, which must depend only on what is open at the moment,
// never on how much it has served. The load, from WORKERS threads on raw
// HTTP/2 connections and one grpc++ client:
//   ordinary calls, pipelined 16 at a time, half of them with a grpc-timeout
//   of an hour (answers checked bit for bit against the evaluator now and
//   then), and grpc++ calls with a deadline;
//   cancellations: a call with a deadline reset by the client before its
//   message, at half the rate the server allows (more is a rapid reset,
//   which the server ends with GOAWAY: a limit met, not a fault);
//   bad payloads: bytes that are no request, an unknown method, a message
//   declared above 4 MiB, a malformed grpc-timeout;
//   half-open streams: calls with a deadline whose message never ends,
//   left open until their connection goes;
//   resets: connections closed with a TCP reset while calls are in flight;
//   reconnects: short connections that end with a half-close.
// The server (bench/soak_server: the executable's server and logger) logs
// to a pipe this program reads. Every second: resident memory, open
// descriptors, the loops' pending timers and open connections. At the end
// the load stops and the figures must come back to their idle values
// (timers, descriptors, connections exactly; resident memory flat over
// the run). Exit status 0 when they do and every answer was right.
// usage: soak SOAK_SERVER SECONDS [WORKERS]
#include <dirent.h>
#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "distribution/beta.h"
#include "quantile/quantile.pb.h"
#include "rpc/http2_session.h"
#include "rpc/limits.h"
#include "support/h2_frames.h"
#include "support/raw_call.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace ombrix::testing;  // NOLINT: the frame vocabulary

constexpr char kGetQuantile[] = "/quantile.Quantile/GetQuantile";

// The server process, with pipes to its standard input, output and error.
struct Server {
  pid_t pid = -1;
  FILE* commands = nullptr;  // its standard input
  FILE* answers = nullptr;   // its standard output
  int log_fd = -1;           // its standard error
};

Server Start(const std::string& program) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(2);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Server s;
  if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  s.commands = fdopen(in[1], "w");
  s.answers = fdopen(out[0], "r");
  s.log_fd = err[0];
  return s;
}

// The server's log, read as it comes: the port, and the lines counted.
class LogReader {
 public:
  explicit LogReader(int fd) : fd_(fd), thread_([this] { Read(); }) {}
  ~LogReader() {
    thread_.join();
    last_count = received_;
  }
  static inline long last_count = 0;  // received_lines() of the last reader gone
  int WaitForPort() {
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port_;
  }
  long received_lines() const { return received_; }

 private:
  void Read() {
    std::string pending;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = pending.substr(start, end - start);
        if (line.find(" Received: ") != std::string::npos) {
          ++received_;
        } else if (const size_t at = line.find("server listening at "); at != std::string::npos) {
          port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
        } else {
          std::fprintf(stderr, "server: %s\n", line.c_str());
        }
      }
      pending.erase(0, start);
    }
    close(fd_);
  }
  const int fd_;
  std::atomic<int> port_{0};
  std::atomic<long> received_{0};
  std::thread thread_;
};

struct Sample {
  double t = 0;
  long rss_kb = -1, fds = -1, timers = -1, connections = -1, calls = 0;
};

long ReadRss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long CountFds(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  long n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

Sample Take(Server& server, double t, long calls) {
  Sample s;
  s.t = t;
  s.calls = calls;
  s.rss_kb = ReadRss(server.pid);
  s.fds = CountFds(server.pid);
  std::fputs("stats\n", server.commands);
  std::fflush(server.commands);
  char line[128];
  if (std::fgets(line, sizeof line, server.answers) != nullptr) {
    std::sscanf(line, "timers %ld connections %ld", &s.timers, &s.connections);
  }
  return s;
}

// Calls by kind and status, and what went wrong.
struct Tally {
  std::mutex mu;
  std::map<std::string, std::map<int, long>> codes;
  std::map<std::string, long> wrong_by_reason;
  std::atomic<long> calls{0}, wrong{0}, logged{0};
  void Count(const std::string& kind, int status) {
    ++calls;
    std::lock_guard<std::mutex> lock(mu);
    ++codes[kind][status];
  }
  void Wrong(const std::string& reason) {
    ++wrong;
    std::lock_guard<std::mutex> lock(mu);
    ++wrong_by_reason[reason];
  }
};

std::string Request(double alpha, double beta, double p) {
  return QuantileRequestBytes(alpha, beta, p);
}

// Closes with a TCP reset instead of an orderly end.
void ResetConnection(RawConnection& conn) {
  linger l{1, 0};
  setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

class Worker {
 public:
  Worker(int id, int port, Tally& tally) : rng_(id * 7919 + 17), port_(port), tally_(tally) {}

  void Run(Clock::time_point end) {
    while (Clock::now() < end) {
      const double u = unit_(rng_);
      if (u < 0.70) {
        Batch();
      } else if (u < 0.80) {
        BadPayloads();
      } else if (u < 0.88) {
        HalfOpen();
      } else if (u < 0.94) {
        Reset();
      } else {
        Reconnect();
      }
    }
    main_.reset();
  }

 private:
  RawConnection& Main() {
    // A connection serves some thousands of calls, then a new one starts:
    // the reader's record of its streams stays small, and the server sees
    // connections come and go with calls still open on them.
    if (!main_ || next_stream_ > 40000 || half_open_ > 20) {
      main_ = std::make_unique<RawConnection>(port_);
      // The connection's receive window opened wide at once (the answers of
      // a connection's 20,000 calls need far less), as a client that reads
      // its answers keeps it open with WINDOW_UPDATE: a window left at
      // 64 KiB stops the answers after some thousands of calls.
      main_->Send(ClientPreface() + Frame(kWindowUpdate, 0, 0, std::string("\x7f\xff\0\0", 4)));
      main_opened_ = Clock::now();
      next_stream_ = 1;
      half_open_ = 0;
      cancelled_ = 0;
    }
    return *main_;
  }

  // 16 calls, half with an hour's deadline, now and then one cancelled.
  void Batch() {
    RawConnection& conn = Main();
    const Fields hour = GrpcRequestFields(kGetQuantile, {{"grpc-timeout", "1H"}});
    struct Call {
      int32_t stream;
      double alpha, beta, p;
    };
    std::vector<Call> calls;
    std::string frames;
    for (int i = 0; i < 16; ++i) {
      const int32_t s = next_stream_;
      next_stream_ += 2;
      // The last call of a batch is cancelled before its message while the
      // connection's RST_STREAM frames stay within half of what the server
      // takes for good (a burst, then a rate).
      if (i == 15 && CancellationAllowed()) {
        ++cancelled_;
        frames += Frame(kHeaders, kEndHeaders, s, HeaderBlock(hour)) +
                  Frame(kRstStream, 0, s, std::string("\0\0\0\x08", 4));
        tally_.Count("cancelled", -1);
        continue;
      }
      const Call c{s, std::pow(10, 4 * unit_(rng_) - 1), std::pow(10, 4 * unit_(rng_) - 1),
                   unit_(rng_)};
      frames +=
          UnaryCallFrames(s, Request(c.alpha, c.beta, c.p), i % 2 ? hour : GrpcRequestFields());
      calls.push_back(c);
    }
    if (!conn.Send(frames) || !conn.WaitFor(calls.back().stream, 30)) {
      tally_.Wrong("calls unanswered, GOAWAY code " + std::to_string(conn.frames().goaway_code()));
      main_.reset();
      return;
    }
    for (const Call& c : calls) {
      const StreamResponse& r = conn.frames().Stream(c.stream);
      tally_.Count(c.stream % 4 == 1 ? "ordinary" : "ordinary, 1H deadline", r.GrpcStatus());
      ++tally_.logged;
      if (r.GrpcStatus() != 0) {
        tally_.Wrong("an ordinary call not OK");
        continue;
      }
      if (++checked_ % 64 == 0) {
        quantile::QuantileReply reply;
        if (r.data.size() < 5 || !reply.ParseFromString(r.data.substr(5)) ||
            reply.result() != ombrix::distribution::BetaQuantile(c.alpha, c.beta, c.p)) {
          tally_.Wrong("a wrong quantile");
        }
      }
    }
  }

  bool CancellationAllowed() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - main_opened_).count();
    const ombrix::rpc::Limits limits;
    return cancelled_ + 1 <= (static_cast<double>(limits.stream_reset_burst) +
                              seconds * static_cast<double>(limits.stream_resets_per_second)) /
                                 2;
  }

  void BadPayloads() {
    RawConnection& conn = Main();
    std::string junk(rng_() % 40, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng_());
    struct Bad {
      const char* kind;
      std::string frames;  // on stream `s`, numbered below
      int status;          // the answer's status
    };
    const int32_t s = next_stream_;
    next_stream_ += 8;
    const Bad bad[] = {
        {"bytes that are no request", UnaryCallFrames(s, junk), 13},
        {"unknown method",
         UnaryCallFrames(s + 2, Request(2, 3, 0.5), GrpcRequestFields("/quantile.Quantile/Nope")),
         12},
        {"above 4 MiB",
         HeadersFrames(s + 4, HeaderBlock(GrpcRequestFields()), false) +
             Frame(kData, 0, s + 4, std::string("\0\0\x50\0\0", 5)),
         8},
        {"malformed grpc-timeout",
         UnaryCallFrames(s + 6, Request(2, 3, 0.5),
                         GrpcRequestFields(kGetQuantile, {{"grpc-timeout", "soon"}})),
         13},
    };
    std::string frames;
    for (const Bad& b : bad) frames += b.frames;
    if (!conn.Send(frames) || !conn.WaitFor(s + 6, 30)) {
      tally_.Wrong("bad payloads unanswered, GOAWAY code " +
                   std::to_string(conn.frames().goaway_code()));
      main_.reset();
      return;
    }
    for (int i = 0; i < 4; ++i) {
      const StreamResponse& r = conn.frames().Stream(s + 2 * i);
      tally_.Count(bad[i].kind, r.GrpcStatus());
      // Junk that happens to decode into a request is answered, OK or
      // INVALID_ARGUMENT outside the domain, and logged.
      if (i == 0 && (r.GrpcStatus() == 0 || r.GrpcStatus() == 3)) {
        ++tally_.logged;
      } else if (r.GrpcStatus() != bad[i].status) {
        tally_.Wrong(std::string(bad[i].kind) + " answered with status " +
                     std::to_string(r.GrpcStatus()));
      }
    }
  }

  // A call with a deadline whose message never ends.
  void HalfOpen() {
    RawConnection& conn = Main();
    const int32_t s = next_stream_;
    next_stream_ += 2;
    ++half_open_;
    conn.Send(Frame(kHeaders, kEndHeaders, s,
                    HeaderBlock(GrpcRequestFields(kGetQuantile, {{"grpc-timeout", "1H"}}))) +
              Frame(kData, 0, s, GrpcMessage(Request(2, 3, 0.5)).substr(0, 10)));
    tally_.Count("half-open", -1);
  }

  // Calls in flight when the connection goes with a TCP reset.
  void Reset() {
    RawConnection conn(port_);
    std::string frames = ClientPreface();
    const Fields hour = GrpcRequestFields(kGetQuantile, {{"grpc-timeout", "1H"}});
    for (int32_t s = 1; s < 16; s += 2) frames += UnaryCallFrames(s, Request(2, 3, 0.5), hour);
    frames += Frame(kHeaders, kEndHeaders, 17, HeaderBlock(hour));
    conn.Send(frames);
    ResetConnection(conn);
    tally_.Count("reset with calls in flight", -1);
  }

  // A short connection that ends with a half-close: every call answered,
  // then the server's GOAWAY and close.
  void Reconnect() {
    RawConnection conn(port_);
    std::string frames = ClientPreface();
    for (int32_t s = 1; s < 8; s += 2) frames += UnaryCallFrames(s, Request(1, 1, 0.25));
    frames += Frame(kHeaders, kEndHeaders, 9, HeaderBlock(GrpcRequestFields()));  // no message
    conn.Send(frames);
    conn.HalfClose();
    const bool closed = conn.WaitForClose(30);
    for (int32_t s = 1; s < 8; s += 2) {
      tally_.Count("reconnect", conn.frames().Stream(s).GrpcStatus());
      ++tally_.logged;
      if (conn.frames().Stream(s).GrpcStatus() != 0) tally_.Wrong("a reconnect's call not OK");
    }
    tally_.Count("ended by the half-close", conn.frames().Stream(9).GrpcStatus());
    if (!closed || conn.frames().Stream(9).GrpcStatus() != 13 ||
        conn.frames().goaway_code() != kNoError) {
      tally_.Wrong("a half-close not answered in full, GOAWAY code " +
                   std::to_string(conn.frames().goaway_code()));
    }
  }

  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> unit_{0, 1};
  const int port_;
  Tally& tally_;
  std::unique_ptr<RawConnection> main_;
  int32_t next_stream_ = 1;
  int half_open_ = 0;
  long checked_ = 0;
  Clock::time_point main_opened_;
  long cancelled_ = 0;  // RST_STREAM frames sent on main_
};

// A real gRPC client: every call carries its deadline as grpc-timeout.
void GrpcClient(int port, Clock::time_point end, Tally& tally) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  grpc::GenericStub stub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                   grpc::InsecureChannelCredentials(), args));
  while (Clock::now() < end) {
    const RawReply r = RawCall(stub, kGetQuantile, Request(5148, 53, 0.025));
    tally.Count("grpc++ with a deadline", r.status.error_code());
    ++tally.logged;
    if (!r.status.ok()) tally.Wrong("grpc++: " + r.status.error_message());
  }
}

void Print(const Sample& s, long calls_per_second) {
  std::printf("| %.0f | %ld | %ld | %ld | %ld | %ld |\n", s.t, calls_per_second, s.rss_kb, s.fds,
              s.timers, s.connections);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOAK_SERVER SECONDS [WORKERS]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const int workers = argc > 3 ? std::atoi(argv[3]) : 4;
  std::signal(SIGPIPE, SIG_IGN);
  Server server = Start(argv[1]);
  auto log = std::make_unique<LogReader>(server.log_fd);
  const int port = log->WaitForPort();
  if (port <= 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Sample idle = Take(server, 0, 0);

  Tally tally;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] { Worker(i, port, tally).Run(end); });
  }
  threads.emplace_back([&] { GrpcClient(port, end, tally); });

  std::printf("soak: %.0f s of mixed load, %d raw HTTP/2 workers and one grpc++ client\n\n",
              seconds, workers);
  std::printf("| t (s) | calls/s | resident memory (kB) | descriptors | timers | connections |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  Print(idle, 0);
  std::vector<Sample> samples;
  const int every = seconds > 120 ? 30 : seconds > 30 ? 10 : 5;  // printed rows
  long last_calls = 0;
  double last_t = 0;
  for (int i = 1; Clock::now() < end; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    samples.push_back(Take(server, t, tally.calls.load()));
    if (i % every == 0) {
      Print(samples.back(), static_cast<long>((samples.back().calls - last_calls) / (t - last_t)));
      last_calls = samples.back().calls;
      last_t = t;
    }
  }
  for (auto& t : threads) t.join();

  // Idle again: the connections are gone (an ending one may take the
  // closing time), and with them whatever they held.
  const Clock::time_point stopped = Clock::now();
  Sample after = Take(server, 0, tally.calls.load());
  while ((after.connections != 0 || after.timers != idle.timers || after.fds != idle.fds) &&
         Clock::now() - stopped < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    after = Take(server, 0, tally.calls.load());
  }
  after.t = std::chrono::duration<double>(Clock::now() - start).count();
  Print(after, 0);
  const double settle = std::chrono::duration<double>(Clock::now() - stopped).count();

  // Resident memory is flat when the second half of the run never goes
  // above the first half's peak by more than a little (allocator slack).
  long first_peak = 0, second_peak = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    long& peak = i < samples.size() / 2 ? first_peak : second_peak;
    peak = std::max(peak, samples[i].rss_kb);
  }
  const long slack_kb = std::max<long>(1024, first_peak / 20);
  const bool flat = second_peak <= first_peak + slack_kb;
  const bool back = after.timers == idle.timers && after.fds == idle.fds && after.connections == 0;

  std::fclose(server.commands);  // the server stops
  int status = 0;
  waitpid(server.pid, &status, 0);
  const long received = [&] {
    log.reset();  // its log read to the end
    return LogReader::last_count;
  }();
  std::printf("\n%ld calls in %.0f s (%.0f/s); wrong answers: %ld\n", tally.calls.load(), seconds,
              tally.calls.load() / seconds, tally.wrong.load());
  for (const auto& [reason, n] : tally.wrong_by_reason) {
    std::printf("  WRONG: %s: %ld\n", reason.c_str(), n);
  }
  for (const auto& [kind, codes] : tally.codes) {
    std::printf("  %-28s", kind.c_str());
    for (const auto& [code, n] : codes) {
      if (code < 0) {
        std::printf("  no answer expected: %ld", n);
      } else {
        std::printf("  status %d: %ld", code, n);
      }
    }
    std::printf("\n");
  }
  std::printf(
      "idle before: resident memory %ld kB, %ld descriptors, %ld timers, %ld connections\n"
      "after the load (%.1f s later): resident memory %ld kB, %ld descriptors, %ld timers, "
      "%ld connections\n"
      "resident memory peak: first half %ld kB, second half %ld kB: %s\n"
      "log lines \"Received\": %ld, for at least %ld answers that write one (calls cut off by\n"
      "  a reset may have written theirs too)\n"
      "server exit status %d\n",
      idle.rss_kb, idle.fds, idle.timers, idle.connections, settle, after.rss_kb, after.fds,
      after.timers, after.connections, first_peak, second_peak, flat ? "flat" : "GROWING", received,
      tally.logged.load(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  const bool ok = flat && back && tally.wrong == 0 && received >= tally.logged &&
                  WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%s\n", ok ? "verdict: flat, and back to idle" : "verdict: FAILED");
  return ok ? 0 : 1;
}
