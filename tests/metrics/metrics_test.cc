// The metrics module in process: the text format, the loops' counts summed
// into one page, the address syntax, and the HTTP/1.1 responder on a real
// loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "metrics/call_metrics.h"
#include "metrics/endpoint_address.h"
#include "metrics/exposition.h"
#include "metrics/http_responder.h"
#include "metrics/registry.h"
#include "support/server_process.h"

namespace ombrix::metrics {
namespace {

// Checks the three text helpers the exposition page is built from: label escaping, HELP escaping
// and the number format. Durations already turned into seconds print in short exponent form, e.g.
// 5000 ns / 1e9 gives 5e-06.
TEST(ExpositionTest, EscapesAndFormats) {
  // A backslash becomes two backslashes, a double quote gets a backslash before it, and the line
  // feed becomes backslash-n.
  EXPECT_EQ(EscapeLabelValue(R"(a\b"c)"
                             "\nd"),
            R"(a\\b\"c\nd)");
  // Dots and slashes in a method name need no escaping, so the value passes through unchanged.
  EXPECT_EQ(EscapeLabelValue("quantile.Quantile/GetQuantile"), "quantile.Quantile/GetQuantile");
  // HELP text doubles backslashes and turns line feeds into backslash-n, but a double quote stays
  // as it is.
  EXPECT_EQ(EscapeHelp("say \"x\\y\"\nz"), "say \"x\\\\y\"\\nz");
  const struct {
    double value;
    const char* text;
  } numbers[] = {{5000 / 1e9, "5e-06"}, {0.25, "0.25"},       {10, "10"},        {0, "0"},
                 {1.0 / 0.0, "+Inf"},   {-1.0 / 0.0, "-Inf"}, {0.0 / 0.0, "NaN"}};
  // Infinities and NaN take the spellings +Inf, -Inf and NaN; the streamed text names the failing
  // case.
  for (const auto& n : numbers) EXPECT_EQ(FormatNumber(n.value), n.text) << n.text;
}

// Buckets are given as per-bucket counts, one more entry than there are bounds, and are printed
// cumulatively, ending with a +Inf bucket equal to the count.
TEST(ExpositionTest, HistogramLinesAreCumulativeAndEndWithInf) {
  TextWriter w;
  w.Family("h_seconds", "histogram", "A histogram.");
  const uint64_t bounds[] = {500, 2000};
  const uint64_t buckets[] = {1, 0, 2};
  // The last argument divides both bounds and sum: 500 / 1e3 gives le 0.5, 2000 / 1e3 gives 2, and
  // 7000 / 1e3 gives a sum of 7. The counts 1, 0, 2 print as 1, 1, 3.
  w.Histogram("h_seconds", {{"k", "v\"w"}}, bounds, 2, buckets, 7000, 1e3);
  // HELP comes before TYPE, and the le label follows the caller's labels. The caller's label value
  // keeps its escaped quote on every line, sum and count included.
  EXPECT_EQ(w.text(),
            "# HELP h_seconds A histogram.\n"
            "# TYPE h_seconds histogram\n"
            "h_seconds_bucket{k=\"v\\\"w\",le=\"0.5\"} 1\n"
            "h_seconds_bucket{k=\"v\\\"w\",le=\"2\"} 1\n"
            "h_seconds_bucket{k=\"v\\\"w\",le=\"+Inf\"} 3\n"
            "h_seconds_sum{k=\"v\\\"w\"} 7\n"
            "h_seconds_count{k=\"v\\\"w\"} 3\n");
}

// The lines of `page` that start with `prefix`, each whole.
std::vector<std::string> LinesStarting(const std::string& page, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < page.size()) {
    // On a last line with no line feed, nl is npos, and substr then takes the rest of the page.
    const size_t nl = page.find('\n', at);
    const std::string line = page.substr(at, nl - at);
    // A line shorter than the prefix compares unequal, so it is never taken; matches keep the
    // page's order.
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    // Past the last line feed the loop ends instead of searching again from npos + 1.
    at = nl == std::string::npos ? page.size() : nl + 1;
  }
  return lines;
}

// Two CallMetrics shards with the same one-method table stand for two loops; Render sums their
// counts into one line per method and status.
TEST(RegistryTest, SumsTheLoopsCountsByMethodAndStatus) {
  // The version string shows up as the build_info label; the second argument is left null here.
  Registry registry("1.2.3", nullptr);
  // Index 0 in CallStarted and CallEnded picks this method; the page drops its leading slash,
  // giving a.B/C.
  CallMetrics& one = registry.AddShard({"/a.B/C"});
  CallMetrics& two = registry.AddShard({"/a.B/C"});
  using std::chrono::nanoseconds;
  // A default time point is the clock's epoch; only the gap to Settle's time counts, so one call
  // lasts 3 us and the other 40 us.
  const CallMetrics::Clock::time_point t0;
  one.CallStarted(0);
  // The last argument feeds the received compressed size: two calls of 27 bytes give the sum of 54
  // checked below. Status 0 prints as OK.
  one.CallEnded(0, 0, t0, 9, 27);
  one.Settle(t0 + nanoseconds(3'000));
  two.CallStarted(0);
  two.CallEnded(0, 0, t0, 9, 27);
  // Counted only once settled.
  EXPECT_EQ(LinesStarting(registry.Render(), "grpc_server_call_duration_seconds_count"),
            std::vector<std::string>{
                "grpc_server_call_duration_seconds_count{grpc_method=\"a.B/C\",grpc_status=\"OK\"} "
                "1"});
  // Settling the second loop makes its call count, and the OK sum becomes 3e-06 + 4e-05 = 4.3e-05.
  two.Settle(t0 + nanoseconds(40'000));
  two.CallStarted(1);  // a path no method has
  two.CallStarted(7);  // beyond the table: the same
  // Status 12 prints as UNIMPLEMENTED; both of these calls land under the method label other.
  two.CallEnded(1, 12, t0, 0, 0);
  two.CallEnded(7, 99, t0, 0, 0);  // no such status: UNKNOWN
  // Settled 1 us after t0, each of the two other calls adds 1e-06 to its own sum.
  two.Settle(t0 + nanoseconds(1'000));
  // Three opens and one close across both shards give accepted 3 and open 2.
  one.ConnectionOpened();
  one.ConnectionOpened();
  two.ConnectionOpened();
  one.ConnectionClosed();
  two.StreamRefused();
  // Code 11 maps to ENHANCE_YOUR_CALM and 0x1234 to UNKNOWN, while NO_ERROR still prints, with 0.
  one.GoawaySent(11);
  two.GoawaySent(0x1234);
  // Drains and serving state are kept by the registry itself rather than by a shard.
  registry.CountDrain();
  registry.SetServing(true);
  const std::string page = registry.Render();

  // Each method counts both of its starts; the two out-of-table starts are counted together under
  // other.
  EXPECT_EQ(LinesStarting(page, "grpc_server_call_started_total{"),
            (std::vector<std::string>{"grpc_server_call_started_total{grpc_method=\"a.B/C\"} 2",
                                      "grpc_server_call_started_total{grpc_method=\"other\"} 2"}));
  const std::string ok =
      "grpc_server_call_duration_seconds_bucket{grpc_method=\"a.B/C\",grpc_status=\"OK\",";
  // Buckets are cumulative: the 3 us call is in every bucket from 5e-06 up, the 40 us call only
  // from 5e-05 up.
  EXPECT_EQ(LinesStarting(page, ok + "le=\"5e-06\"}"),
            std::vector<std::string>{ok + "le=\"5e-06\"} 1"});
  EXPECT_EQ(LinesStarting(page, ok + "le=\"2.5e-05\"}"),
            std::vector<std::string>{ok + "le=\"2.5e-05\"} 1"});
  EXPECT_EQ(LinesStarting(page, ok + "le=\"5e-05\"}"),
            std::vector<std::string>{ok + "le=\"5e-05\"} 2"});
  EXPECT_EQ(LinesStarting(page, ok + "le=\"+Inf\"}"),
            std::vector<std::string>{ok + "le=\"+Inf\"} 2"});
  // Each method and status pair has its own series, so the two other calls stay apart by status.
  EXPECT_EQ(
      LinesStarting(page, "grpc_server_call_duration_seconds_sum{"),
      (std::vector<std::string>{
          "grpc_server_call_duration_seconds_sum{grpc_method=\"a.B/C\",grpc_status=\"OK\"} "
          "4.3e-05",
          "grpc_server_call_duration_seconds_sum{grpc_method=\"other\",grpc_status=\"UNKNOWN\"} "
          "1e-06",
          "grpc_server_call_duration_seconds_sum{grpc_method=\"other\",grpc_status="
          "\"UNIMPLEMENTED\"} 1e-06"}));
  // The zero-byte calls still print a sum line of 0 for their pairs.
  EXPECT_EQ(
      LinesStarting(page, "grpc_server_call_rcvd_total_compressed_message_size_bytes_sum{"),
      (std::vector<std::string>{
          "grpc_server_call_rcvd_total_compressed_message_size_bytes_sum{grpc_method=\"a.B/C\","
          "grpc_status=\"OK\"} 54",
          "grpc_server_call_rcvd_total_compressed_message_size_bytes_sum{grpc_method=\"other\","
          "grpc_status=\"UNKNOWN\"} 0",
          "grpc_server_call_rcvd_total_compressed_message_size_bytes_sum{grpc_method=\"other\","
          "grpc_status=\"UNIMPLEMENTED\"} 0"}));
  const struct {
    const char* prefix;
    const char* line;
  } singles[] = {
      {"ombrix_quantile_connections_open ", "ombrix_quantile_connections_open 2"},
      {"ombrix_quantile_connections_accepted_total ",
       "ombrix_quantile_connections_accepted_total 3"},
      {"ombrix_quantile_streams_refused_total ", "ombrix_quantile_streams_refused_total 1"},
      {"ombrix_quantile_goaways_sent_total{code=\"ENHANCE_YOUR_CALM\"}",
       "ombrix_quantile_goaways_sent_total{code=\"ENHANCE_YOUR_CALM\"} 1"},
      {"ombrix_quantile_goaways_sent_total{code=\"UNKNOWN\"}",
       "ombrix_quantile_goaways_sent_total{code=\"UNKNOWN\"} 1"},
      {"ombrix_quantile_goaways_sent_total{code=\"NO_ERROR\"}",
       "ombrix_quantile_goaways_sent_total{code=\"NO_ERROR\"} 0"},
      {"ombrix_quantile_drains_total ", "ombrix_quantile_drains_total 1"},
      {"ombrix_quantile_health_serving ", "ombrix_quantile_health_serving 1"},
      {"ombrix_quantile_build_info", "ombrix_quantile_build_info{version=\"1.2.3\"} 1"},
      {"# TYPE grpc_server_call_duration_seconds ",
       "# TYPE grpc_server_call_duration_seconds histogram"},
      {"# TYPE process_cpu_seconds_total ", "# TYPE process_cpu_seconds_total counter"},
  };
  // Each of these must occur exactly once; a trailing space or brace in the prefix keeps longer
  // names with the same start out.
  for (const auto& s : singles) {
    EXPECT_EQ(LinesStarting(page, s.prefix), std::vector<std::string>{s.line}) << s.prefix;
  }
  // Process values vary from run to run, so only their presence, once each, is checked.
  for (const char* name :
       {"process_resident_memory_bytes ", "process_open_fds ", "process_start_time_seconds "}) {
    EXPECT_EQ(LinesStarting(page, name).size(), 1u) << name;
  }
}

TEST(EndpointAddressTest, ReadsHostAndPortOrSaysWhy) {
  const struct {
    const char* text;
    const char* error;  // empty: valid
    int family;
    bool any;
  } cases[] = {
      {":9464", "", AF_INET6, true},
      {"127.0.0.1:9464", "", AF_INET, false},
      {"[::1]:9464", "", AF_INET6, false},
      {"0.0.0.0:1", "", AF_INET, false},
      {"9464", "missing port in address", 0, false},
      {"127.0.0.1:0", "a port must be a number from 1 to 65535", 0, false},
      {"127.0.0.1:65536", "a port must be a number from 1 to 65535", 0, false},
      {"127.0.0.1:", "a port must be a number from 1 to 65535", 0, false},
      {"127.0.0.1:94x", "a port must be a number from 1 to 65535", 0, false},
      {"127.0.0.1:+94", "a port must be a number from 1 to 65535", 0, false},
      {"::1:9464", "an IPv6 host must be in brackets", 0, false},
      {"localhost:9464", "the host must be an IPv4 address or an IPv6 address in brackets", 0,
       false},
      {"[127.0.0.1]:9464", "the host must be an IPv4 address or an IPv6 address in brackets", 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The port takes only decimal digits from 1 to 65535, so 0, 65536, an empty port, a trailing
    // letter and a plus sign all give one message. An unbracketed IPv6 host, a hostname and a
    // bracketed IPv4 host each get their own.
    Result<EndpointAddress> a = ParseEndpointAddress(c.text);
    // A nonempty expected message marks a case that must fail with exactly that text.
    if (*c.error != '\0') {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(a.ok()) << a.error().message;
    // On success, the socket family, the any-host flag and the text, kept verbatim, must all
    // match.
    EXPECT_EQ(a.value().address.ss_family, c.family);
    EXPECT_EQ(a.value().any_host, c.any);
    EXPECT_EQ(a.value().text, c.text);
  }
}

// Unset and empty both mean no metrics address and are not errors. A bad value fails with the
// variable's name, the value with its tab shown as backslash-t, and the parse reason.
TEST(EndpointAddressTest, TheVariableIsReadWhenSetAndNotEmpty) {
  unsetenv(kMetricsAddressVariable);
  Result<std::optional<EndpointAddress>> unset = MetricsAddressFromEnvironment();
  ASSERT_TRUE(unset.ok());
  EXPECT_FALSE(unset.value().has_value());
  setenv(kMetricsAddressVariable, "", 1);
  ASSERT_TRUE(MetricsAddressFromEnvironment().ok());
  EXPECT_FALSE(MetricsAddressFromEnvironment().value().has_value());
  // Both the host and the port are bad here, and the message carries the port's reason.
  setenv(kMetricsAddressVariable, "metrics\t:x", 1);
  Result<std::optional<EndpointAddress>> bad = MetricsAddressFromEnvironment();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "invalid OMBRIX_QUANTILE_METRICS_ADDR \"metrics\\t:x\": a port must be a number "
            "from 1 to 65535");
  setenv(kMetricsAddressVariable, "[::1]:9464", 1);
  ASSERT_TRUE(MetricsAddressFromEnvironment().ok());
  EXPECT_EQ(MetricsAddressFromEnvironment().value()->text, "[::1]:9464");
  // Unset again so that later tests in the process start without it.
  unsetenv(kMetricsAddressVariable);
}

// A client connection to the responder.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval five{5, 0};
  // A 5 s receive timeout bounds every read, so a responder that never closes fails the test
  // instead of hanging it.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  // -1 signals a failed connect; the socket is closed first.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or 5 s pass).
std::string ReadAll(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed, and -1 covers errors and the receive timeout; either ends the
    // answer.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Sends `request` on a new connection, ends the client's side when
// `half_close`, and returns the whole answer.
std::string Exchange(int port, const std::string& request, bool half_close = false) {
  const int fd = Connect(port);
  // This text matches no expected answer, so a refused connect shows up as a failed comparison.
  if (fd < 0) return "no connection";
  // MSG_NOSIGNAL keeps a connection the server has already closed from raising SIGPIPE in the
  // test.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // SHUT_WR sends end of stream while still reading; this is how the cut-short and empty cases
  // reach the server.
  if (half_close) shutdown(fd, SHUT_WR);
  std::string got = ReadAll(fd);
  close(fd);
  return got;
}

// Builds the exact error response the responder must send: a body of status, colon, reason and
// line feed, its length in Content-Length, and any extra header before Connection: close. For 404
// the body is 44 bytes.
std::string ErrorAnswer(const std::string& status, const std::string& why,
                        const std::string& extra = "") {
  const std::string body = status + ": " + why + "\n";
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// Each test gets a responder on a free loopback port with small limits, so the cap, head-size and
// timeout cases happen quickly. Its page is always up 1 plus a line feed, 5 bytes.
class HttpResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = ombrix::testing::FreePort();
    Result<EndpointAddress> a = ParseEndpointAddress("127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(a.ok());
    address_ = a.value();
    limits_.max_connections = 3;
    limits_.max_head_bytes = 256;
    limits_.request_timeout = std::chrono::milliseconds(300);
    limits_.linger = std::chrono::milliseconds(200);
    // Open is where a bind failure is reported, which the port-in-use test relies on; Start is
    // then called before any test connects.
    Result<std::unique_ptr<HttpResponder>> r = HttpResponder::Open(
        address_, [] { return std::string("up 1\n"); }, limits_);
    ASSERT_TRUE(r.ok()) << r.error().message;
    responder_ = std::move(r).value();
    ASSERT_TRUE(responder_->Start().ok());
  }

  int port_ = 0;
  EndpointAddress address_;
  ResponderLimits limits_;
  std::unique_ptr<HttpResponder> responder_;
};

TEST_F(HttpResponderTest, AnswersMetricsAndRefusesEverythingElseClearly) {
  // HEAD gets these same headers, Content-Length 5 included, with no body after them.
  const std::string page_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
      "Content-Length: 5\r\nConnection: close\r\n\r\n";
  const std::string bad = "400 Bad Request";
  // A query, HTTP/1.0 and bare line feeds are accepted, but the path must be exactly /metrics, and
  // header lines need a colon and may not be folded. HTTP/2's preface draws the version message
  // rather than a method error.
  const struct {
    const char* name;
    std::string request;
    bool half_close;
    std::string answer;
  } cases[] = {
      {"get", "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", false,
       page_head + "up 1\n"},
      {"get with a query, HTTP/1.0, bare line feeds", "GET /metrics?x=1 HTTP/1.0\n\n", false,
       page_head + "up 1\n"},
      {"head", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false, page_head},
      {"another path", "GET / HTTP/1.1\r\n\r\n", false,
       ErrorAnswer("404 Not Found", "only /metrics is served here")},
      {"a longer path", "GET /metrics/x HTTP/1.1\r\n\r\n", false,
       ErrorAnswer("404 Not Found", "only /metrics is served here")},
      {"another method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false,
       ErrorAnswer("405 Method Not Allowed", "/metrics answers GET and HEAD",
                   "Allow: GET, HEAD\r\n")},
      {"no request line", "\r\n\r\n", false, ErrorAnswer(bad, "empty request line")},
      {"two words", "GET /metrics\r\n\r\n", false, ErrorAnswer(bad, "malformed request line")},
      {"four words", "GET /metrics HTTP/1.1 x\r\n\r\n", false,
       ErrorAnswer(bad, "malformed request line")},
      {"not a token", "G(T /metrics HTTP/1.1\r\n\r\n", false,
       ErrorAnswer(bad, "malformed request line")},
      {"HTTP/2's preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), false,
       ErrorAnswer(bad, "only HTTP/1.0 and HTTP/1.1 are spoken here")},
      {"a header without a colon", "GET /metrics HTTP/1.1\r\nHost x\r\n\r\n", false,
       ErrorAnswer(bad, "malformed header line")},
      {"a folded header", "GET /metrics HTTP/1.1\r\nA: b\r\n c\r\n\r\n", false,
       ErrorAnswer(bad, "malformed header line")},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n\n", 13), false,
       ErrorAnswer(bad, "malformed request line")},
      {"cut short", "GET /metrics HTTP/1.1\r\nHost: x\r\n", true,
       ErrorAnswer(bad, "the request ended inside its head")},
      {"a head too large", "GET /metrics HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n",
       false,
       ErrorAnswer("431 Request Header Fields Too Large",
                   "the request line and headers may take 256 bytes")},
      {"too slow", "GET /metrics HTTP/1.1\r\n", false,
       ErrorAnswer("408 Request Timeout", "no complete request within 300 ms")},
      {"nothing, then closed", "", true, ""},
  };
  // The binary case gives its length, 13, because its bytes include zeros. The slow case sends no
  // blank line and no half close, so only the 300 ms limit ends it, with 408. A head of 300 extra
  // bytes exceeds 256 and gets 431. When the client sends nothing and closes its side, the server
  // answers nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(port_, c.request, c.half_close), c.answer) << c.name;
  }
}

// With three clients idle, a fourth gets 503 and is closed; once they close, the responder must
// serve again.
TEST_F(HttpResponderTest, ConnectionsBeyondTheCapAreRefusedAndTheCapFreesAgain) {
  std::vector<int> idle;
  // Connections that only connect and send nothing count against the cap of three.
  for (size_t i = 0; i < limits_.max_connections; ++i) idle.push_back(Connect(port_));
  // The responder has taken the three once it refuses a fourth.
  EXPECT_EQ(Exchange(port_, "GET /metrics HTTP/1.1\r\n\r\n"),
            ErrorAnswer("503 Service Unavailable", "more than 3 metrics connections"));
  for (const int fd : idle) close(fd);
  std::string answer;
  // The responder sees the closes on its own schedule, so the request is retried up to 100 times,
  // 20 ms apart (about 2 s), until a 200 comes back.
  for (int attempt = 0; attempt < 100; ++attempt) {
    answer = Exchange(port_, "GET /metrics HTTP/1.1\r\n\r\n");
    // 15 is the length of HTTP/1.1 200 OK, so only the status line is compared.
    if (answer.compare(0, 15, "HTTP/1.1 200 OK") == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
}

// The fixture's responder still holds the port, so a second Open on the same address must fail and
// name the address along with the bind error.
TEST_F(HttpResponderTest, APortInUseIsAFailureNamingTheAddress) {
  // This Open passes no limits.
  Result<std::unique_ptr<HttpResponder>> again =
      HttpResponder::Open(address_, [] { return std::string(); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "failed to listen for metrics at 127.0.0.1:" +
                                       std::to_string(port_) + ": bind: address already in use");
}

}  // namespace
}  // namespace ombrix::metrics
