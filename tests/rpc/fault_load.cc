// A mixed, hostile load on a running server for a fixed time: valid calls
// (answers checked bit for bit against the evaluator), out-of-domain
// values, malformed payloads, unknown methods, oversized messages, abrupt
// disconnects and half-open connections. Meanwhile, once each: 300 silent
// connections held open, 3000 streams opened and left half-open, a rapid
// reset (streams opened and cancelled at once), a ping flood from a client
// that reads nothing, 40 concurrent uploads of 16 MiB and 40 of 4 MiB.
// Samples the server's resident memory and open files, and fails on a
// wrong answer, a dead server or resident memory above RSS_LIMIT_MB (64 by
// default; 0 leaves it unchecked, as under AddressSanitizer, whose
// quarantine keeps freed memory resident on purpose).
// usage: fault_load HOST PORT SECONDS SERVER_PID [RSS_LIMIT_MB]
#include <arpa/inet.h>
#include <dirent.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "distribution/beta.h"
#include "quantile/quantile.pb.h"
#include "support/h2_frames.h"
#include "support/raw_call.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Host, Port;
pid_t ServerPid;
std::mutex Mu;
std::map<std::string, std::map<int, long>> Codes;  // kind -> status -> count
std::atomic<long> Wrong{0}, Calls{0};

long Rss() {
  std::ifstream in("/proc/" + std::to_string(ServerPid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long OpenFiles() {
  DIR* d = opendir(("/proc/" + std::to_string(ServerPid) + "/fd").c_str());
  if (d == nullptr) return -1;
  long n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::string Request(double alpha, double beta, double p) {
  return ombrix::testing::QuantileRequestBytes(alpha, beta, p);
}

grpc::Status Call(grpc::GenericStub& stub, const std::string& method, const std::string& payload,
                  std::string* reply) {
  ombrix::testing::RawReply r = ombrix::testing::RawCall(stub, method, payload);
  *reply = std::move(r.bytes);
  return r.status;
}

void Count(const char* kind, int code) {
  std::lock_guard<std::mutex> lock(Mu);
  ++Codes[kind][code];
}

int Connect() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(Port)));
  inet_pton(AF_INET, Host.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset instead of an orderly shutdown.
void Reset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

void Worker(int id, Clock::time_point deadline, std::deque<int>* half_open,
            std::mutex* half_open_mu) {
  std::mt19937_64 rng(id * 7919 + 1);
  std::uniform_real_distribution<double> unit(0, 1);
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  grpc::GenericStub stub(
      grpc::CreateCustomChannel(Host + ":" + Port, grpc::InsecureChannelCredentials(), args));
  const char* preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  while (Clock::now() < deadline) {
    const double u = unit(rng);
    std::string reply;
    ++Calls;
    if (u < 0.60) {
      const double a = std::pow(10, 5 * unit(rng) - 1), b = std::pow(10, 5 * unit(rng) - 1);
      const double p = unit(rng);
      const grpc::Status s = Call(stub, "/quantile.Quantile/GetQuantile", Request(a, b, p), &reply);
      Count("valid", s.error_code());
      quantile::QuantileReply r;
      if (!s.ok() || !r.ParseFromString(reply) ||
          r.result() != ombrix::distribution::BetaQuantile(a, b, p)) {
        ++Wrong;
      }
    } else if (u < 0.70) {
      const grpc::Status s = Call(stub, "/quantile.Quantile/GetQuantile",
                                  Request(-1, 2, unit(rng) < 0.5 ? 1.5 : 0.5), &reply);
      Count("out of domain", s.error_code());
      if (s.error_code() != grpc::StatusCode::INVALID_ARGUMENT) ++Wrong;
    } else if (u < 0.80) {
      std::string junk(rng() % 40, '\0');
      for (char& c : junk) c = static_cast<char>(rng());
      const grpc::Status s = Call(stub, "/quantile.Quantile/GetQuantile", junk, &reply);
      Count("malformed", s.error_code());
    } else if (u < 0.85) {
      const grpc::Status s = Call(stub, "/quantile.Quantile/Nope", "", &reply);
      Count("unknown method", s.error_code());
      if (s.error_code() != grpc::StatusCode::UNIMPLEMENTED) ++Wrong;
    } else if (u < 0.86) {
      const grpc::Status s =
          Call(stub, "/quantile.Quantile/GetQuantile", std::string(4194305, 'x'), &reply);
      Count("oversized", s.error_code());
      if (s.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) ++Wrong;
    } else if (u < 0.93) {
      // Abrupt disconnect: part of a connection's opening, then a reset.
      const int fd = Connect();
      if (fd >= 0) {
        send(fd, preface, rng() % (std::strlen(preface) + 1), MSG_NOSIGNAL);
        Reset(fd);
      }
      Count("abrupt disconnect", 0);
    } else {
      // Half-open: connect, say nothing, and keep it for a while.
      const int fd = Connect();
      Count("half-open", 0);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(*half_open_mu);
        half_open->push_back(fd);
        if (half_open->size() > 64) {
          close(half_open->front());
          half_open->pop_front();
        }
      }
    }
  }
}

using ombrix::testing::RawConnection;

// Each attack once, one after another, while the mixed load goes on.
void Attacks(std::vector<std::string>* report) {
  namespace h2 = ombrix::testing;
  const int port = std::stoi(Port);
  const std::string preface = h2::ClientPreface();
  const std::string block = h2::HeaderBlock(h2::GrpcRequestFields());
  auto say = [&](std::string line) { report->push_back(std::move(line)); };

  // 300 silent connections, held until the end of the attacks.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<RawConnection>(port));

  // 3000 half-open streams: 30 connections, each with 100 streams whose
  // request never ends, and one stream too many.
  {
    std::vector<std::unique_ptr<RawConnection>> conns;
    long refused = 0;
    for (int c = 0; c < 30; ++c) {
      auto conn = std::make_unique<RawConnection>(port);
      std::string frames = preface;
      for (int s = 0; s < 100; ++s)
        frames += h2::Frame(h2::kHeaders, h2::kEndHeaders, 1 + 2 * s, block);
      conn->Send(frames);
      conns.push_back(std::move(conn));
    }
    // Let the server take in every stream (the SETTINGS exchange included)
    // before the 101st is opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& conn : conns) {
      conn->Send(h2::Frame(h2::kHeaders, h2::kEndHeaders, 201, block));
      if (conn->WaitFor(201, 2) && conn->frames().Stream(201).reset_code >= 0) ++refused;
    }
    say("3000 half-open streams on 30 connections: the 101st stream refused on " +
        std::to_string(refused) + " of 30");
  }

  // Rapid reset: streams opened and cancelled at once, as fast as possible.
  {
    RawConnection conn(port);
    std::string frames = preface;
    for (int s = 0; s < 20000; ++s) {
      frames += h2::Frame(h2::kHeaders, h2::kEndHeaders, 1 + 2 * s, block);
      frames += h2::Frame(h2::kRstStream, 0, 1 + 2 * s, std::string("\0\0\0\x08", 4));
    }
    conn.Send(frames);
    const bool closed = conn.WaitForClose(10);
    say(std::string("rapid reset, 20000 streams: ") +
        (conn.frames().goaway() ? "GOAWAY, " : "no GOAWAY, ") +
        (closed ? "connection closed" : "connection still open"));
  }

  // Ping flood from a client that never reads.
  {
    RawConnection conn(port);
    const std::string ping = h2::Frame(h2::kPing, 0, 0, "12345678");
    std::string frames = preface;
    for (int i = 0; i < 1000; ++i) frames += ping;
    long sent = 0;
    timeval timeout{0, 200000};  // a send that cannot go on: the server stopped reading
    setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    while (sent < 1000000 && conn.Send(frames)) sent += 1000;
    say("ping flood: the server stopped taking pings after about " + std::to_string(sent) +
        (sent >= 1000000 ? " (never)" : ""));
  }

  // 40 concurrent uploads of 16 MiB + 1, then 40 of exactly 4 MiB.
  for (const size_t size : {size_t{16 * 1024 * 1024 + 1}, size_t{4 * 1024 * 1024}}) {
    std::string payload = Request(2, 3, 0.5);
    if (size == 4 * 1024 * 1024) {
      // The request, then an unknown field 4 that fills it to 4 MiB.
      payload += std::string("\x22\xe0\xff\xff\x01", 5);
      payload.append(size - payload.size(), 'x');
    } else {
      payload.append(size - payload.size(), 'x');
    }
    std::vector<std::thread> uploads;
    std::map<int, long> codes;
    std::mutex mu;
    for (int i = 0; i < 40; ++i) {
      uploads.emplace_back([&] {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        grpc::GenericStub stub(
            grpc::CreateCustomChannel(Host + ":" + Port, grpc::InsecureChannelCredentials(), args));
        std::string reply;
        const grpc::Status st = Call(stub, "/quantile.Quantile/GetQuantile", payload, &reply);
        std::lock_guard<std::mutex> lock(mu);
        ++codes[st.error_code()];
        if (size > 4 * 1024 * 1024 && st.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) {
          ++Wrong;
        }
        if (size <= 4 * 1024 * 1024 && st.error_code() != grpc::StatusCode::OK &&
            st.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) {
          ++Wrong;
        }
      });
    }
    for (auto& u : uploads) u.join();
    std::string line = "40 concurrent uploads of " + std::to_string(size) + " bytes:";
    for (const auto& [code, n] : codes)
      line += " status " + std::to_string(code) + ": " + std::to_string(n);
    say(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PORT SECONDS SERVER_PID [RSS_LIMIT_MB]\n", argv[0]);
    return 2;
  }
  Host = argv[1];
  Port = argv[2];
  const double seconds = std::atof(argv[3]);
  ServerPid = std::atoi(argv[4]);
  const long rss_limit_mb = argc > 5 ? std::atol(argv[5]) : 64;
  const long rss_start = Rss(), files_start = OpenFiles();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::deque<int> half_open;
  std::mutex half_open_mu;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back(Worker, i, deadline, &half_open, &half_open_mu);
  std::vector<std::string> attack_report;
  std::atomic<bool> attacks_done{false};
  std::thread attacks([&] {
    Attacks(&attack_report);
    attacks_done = true;
  });
  std::vector<long> rss_samples;
  while (Clock::now() < deadline || !attacks_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss_samples.push_back(Rss());
  }
  attacks.join();
  for (auto& w : workers) w.join();
  const long rss_loaded = Rss(), files_loaded = OpenFiles();
  for (int fd : half_open) close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rss_end = Rss(), files_end = OpenFiles();
  const bool alive = kill(ServerPid, 0) == 0;

  std::printf("%ld requests in %.0f s, wrong answers %ld, server %s\n", Calls.load(), seconds,
              Wrong.load(), alive ? "alive" : "DEAD");
  for (const auto& [kind, codes] : Codes) {
    std::printf("  %-18s", kind.c_str());
    for (const auto& [code, n] : codes) std::printf(" status %d: %ld", code, n);
    std::printf("\n");
  }
  for (const std::string& line : attack_report) std::printf("  %s\n", line.c_str());
  long rss_max = 0;
  for (long r : rss_samples) rss_max = std::max(rss_max, r);
  std::printf(
      "  resident memory (kB): start %ld, largest during load %ld, at the end "
      "of the load %ld, 2 s later %ld\n",
      rss_start, rss_max, rss_loaded, rss_end);
  std::printf("  open files: start %ld, at the end of the load %ld, 2 s later %ld\n", files_start,
              files_loaded, files_end);
  const bool rss_ok = rss_limit_mb == 0 || rss_max <= rss_limit_mb * 1024;
  if (!rss_ok) std::printf("  FAIL: resident memory above %ld MB\n", rss_limit_mb);
  return Wrong.load() == 0 && alive && rss_ok ? 0 : 1;
}
