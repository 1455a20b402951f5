/*
 * Serves the metrics page over HTTP on one thread. AnswerRequest turns a request head into a whole
 * response, and Run's epoll loop moves each connection from reading to writing to lingering.
 * Connections live in a map local to Run, keyed by descriptor, and each one's epoll data is that
 * descriptor. Two reserved tags mark the listener and the eventfd that Stop writes to end the
 * loop. Each pass waits until the nearest deadline, handles events, re-arms a resting listener and
 * then settles connections whose deadline has passed.
 */
#include "metrics/http_responder.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "common/listening_socket.h"
#include "common/system_error.h"
#include "metrics/exposition.h"

namespace ombrix::metrics {
namespace {

using Clock = std::chrono::steady_clock;

// Both tags sit at the top of the uint64 range, so neither can equal a descriptor stored in
// data.u64.
constexpr uint64_t kListenTag = UINT64_MAX - 1;
constexpr uint64_t kStopTag = UINT64_MAX;
constexpr int kEventsPerWait = 32;
// After accepting fails for want of descriptors or memory, the listener
// rests this long instead of waking the thread again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Content-Length gives the body's size even when the body is left out, so a HEAD answer announces
// the length its GET would have.
std::string Response(std::string_view status, std::string_view content_type,
                     std::string_view extra_headers, const std::string& body, bool with_body) {
  std::string r = "HTTP/1.1 ";
  r += status;
  r += "\r\nContent-Type: ";
  r += content_type;
  r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  r += extra_headers;
  r += "Connection: close\r\n\r\n";
  if (with_body) r += body;
  return r;
}

std::string ErrorResponse(std::string_view status, std::string_view why,
                          std::string_view extra_headers = "", bool with_body = true) {
  return Response(status, "text/plain; charset=utf-8", extra_headers,
                  std::string(status) + ": " + std::string(why) + "\n", with_body);
}

// HTTP's token characters: letters, digits and the listed symbols. Methods and header names must
// be made of them.
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// The head's lines, without their line ends (CRLF or a bare LF).
std::vector<std::string_view> Lines(std::string_view head) {
  // "A\r\nB\r\n\r\n" gives "A", "B" and "". A final line with no line end is still returned, and
  // the loop stops once the head is used up.
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 1);
  }
  return lines;
}

// Where the head ends (after its blank line), or npos.
size_t HeadEnd(std::string_view in) {
  // A newline followed by LF or by CRLF ends the head, and the result counts past that second line
  // end. "GET / HTTP/1.1\r\n\r\n" has its first newline at 15 and returns 18.
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

}  // namespace

std::string AnswerRequest(std::string_view head, const std::function<std::string()>& page) {
  constexpr std::string_view kBadRequest = "400 Bad Request";
  const std::vector<std::string_view> lines = Lines(head);
  // There are no lines only for an empty head. The first line is empty when the head starts with a
  // line end.
  if (lines.empty() || lines[0].empty()) return ErrorResponse(kBadRequest, "empty request line");
  const std::string_view line = lines[0];
  const size_t sp1 = line.find(' ');
  // The request line needs exactly two spaces, for method, target and version. A missing or third
  // space is malformed.
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return ErrorResponse(kBadRequest, "malformed request line");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) {
    return ErrorResponse(kBadRequest, "malformed request line");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return ErrorResponse(kBadRequest, "only HTTP/1.0 and HTTP/1.1 are spoken here");
  }
  // A header line only needs a token before a colon, and its value is never read. Empty lines,
  // such as the blank line ending the head, are skipped.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || !IsToken(lines[i].substr(0, colon))) {
      return ErrorResponse(kBadRequest, "malformed header line");
    }
  }
  const bool head_only = method == "HEAD";
  // The target is cut at its first '?', so "/metrics?x=1" matches, while "/metrics/" and absolute
  // URIs do not.
  if (target.substr(0, target.find('?')) != "/metrics") {
    // The path is checked before the method, so any method on another path gets 404. A HEAD gets
    // the headers only.
    return ErrorResponse("404 Not Found", "only /metrics is served here", "", !head_only);
  }
  if (method != "GET" && !head_only) {
    return ErrorResponse("405 Method Not Allowed", "/metrics answers GET and HEAD",
                         "Allow: GET, HEAD\r\n");
  }
  // page() runs only for GET or HEAD on /metrics. A HEAD still builds the page to learn its
  // length.
  return Response("200 OK", kExpositionContentType, "", page(), !head_only);
}

// Owns its descriptor: destroying it closes the socket, so erasing it from Run's map closes the
// connection. `in` gathers the request head, `out` holds the response and `sent` counts its bytes
// already sent. The deadline is request_timeout while reading and writing and linger while
// lingering.
struct HttpResponder::Connection {
  enum class Phase { kReading, kWriting, kLingering };
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { close(fd); }
  const int fd;
  Phase phase = Phase::kReading;
  std::string in;
  std::string out;
  size_t sent = 0;
  Clock::time_point deadline;
};

Result<std::unique_ptr<HttpResponder>> HttpResponder::Open(const EndpointAddress& address,
                                                           PageMaker page,
                                                           const ResponderLimits& limits) {
  Result<ListeningSocket> opened =
      OpenListeningSocket(address.address, address.length, address.any_host, 64,
                          "failed to listen for metrics at " + address.text + ": ");
  if (!opened.ok()) return opened.error();
  const int fd = opened.value().fd;
  const sockaddr_storage& bound = opened.value().bound;
  // The port is read from the address the socket reports as bound, not from `address`.
  const int port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  return std::unique_ptr<HttpResponder>(new HttpResponder(fd, port, std::move(page), limits));
}

HttpResponder::HttpResponder(int listen_fd, int port, PageMaker page, const ResponderLimits& limits)
    : listen_fd_(listen_fd),
      port_(port),
      page_(std::move(page)),
      limits_(limits),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HttpResponder::~HttpResponder() {
  // Stopping first makes the thread finish before the descriptors it waits on are closed.
  Stop();
  close(listen_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

Status HttpResponder::Start() {
  if (epoll_fd_ < 0) return Error::Unavailable("epoll_create1: " + SystemReason(errno));
  if (stop_fd_ < 0) return Error::Unavailable("eventfd: " + SystemReason(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kStopTag;
  // The eventfd is never read, so once written it stays readable. Run returns as soon as it sees
  // it.
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &ev) != 0) {
    return Error::Unavailable("epoll_ctl: " + SystemReason(errno));
  }
  ev.data.u64 = kListenTag;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) != 0) {
    return Error::Unavailable("epoll_ctl: " + SystemReason(errno));
  }
  // The thread starts only after both descriptors are watched, so its first wait already covers a
  // stop and new connections.
  thread_ = std::thread([this] { Run(); });
  return Status::Ok();
}

void HttpResponder::Stop() {
  // Before Start and after a first Stop the thread is not joinable, so repeated calls do nothing.
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  // Adding one to the eventfd wakes epoll_wait with kStopTag. The write's result is ignored.
  [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
  thread_.join();
}

void HttpResponder::Run() {
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  std::optional<Clock::time_point> listen_again;  // while accepting rests

  // EPOLL_CTL_MOD replaces the connection's whole interest set, so the connection waits for only
  // one direction at a time.
  const auto watch = [&](Connection& c, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = static_cast<uint64_t>(c.fd);
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  };
  const auto drop = [&](Connection& c) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    // After this `c` refers to a destroyed Connection. Callers return at once or check the map by
    // descriptor before going on.
    connections.erase(c.fd);  // closes it
  };
  // Sends what it can; once all is out, closes the server's side and waits
  // for the client's.
  const auto write_out = [&](Connection& c, Clock::time_point now) {
    // EINTR retries, EAGAIN waits for EPOLLOUT with the rest still in `out`, and any other failure
    // (or zero bytes sent) drops the connection.
    while (c.sent < c.out.size()) {
      const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        drop(c);
        return;
      }
    }
    // The FIN goes out only after the whole answer. The connection then reads until the client
    // closes, when read_in drops it, or until the linger deadline passes.
    shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::kLingering;
    c.deadline = now + limits_.linger;
    watch(c, EPOLLIN);
  };
  // Clears the input and switches to writing with a new request_timeout deadline, then writes at
  // once. The answer often leaves in this call, which ends with the connection lingering or
  // dropped.
  const auto answer = [&](Connection& c, std::string response, Clock::time_point now) {
    c.out = std::move(response);
    c.in.clear();
    c.phase = Connection::Phase::kWriting;
    c.deadline = now + limits_.request_timeout;
    watch(c, EPOLLOUT);
    write_out(c, now);
  };
  const auto read_in = [&](Connection& c, Clock::time_point now) {
    const int fd = c.fd;
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // An end of stream, or a failure. Writing appears here only after answer() in this same
      // loop, when the client has half-closed. A cut-short head gets 400. A reading connection
      // with no bytes, or a lingering one whose client has now closed, is dropped.
      if (n <= 0) {
        if (c.phase == Connection::Phase::kWriting) {
          watch(c, EPOLLOUT);  // the client is done sending, not reading
        } else if (c.phase == Connection::Phase::kReading && !c.in.empty()) {
          answer(c, ErrorResponse("400 Bad Request", "the request ended inside its head"), now);
        } else {
          drop(c);
        }
        return;
      }
      // Once answered, the phase is writing or lingering, so later bytes are read and thrown away
      // until EAGAIN or the end of the stream.
      if (c.phase != Connection::Phase::kReading) continue;  // dropped
      c.in.append(buf, static_cast<size_t>(n));
      const size_t end = HeadEnd(c.in);
      // A head that ends within the limit is answered even if more bytes follow it, and answer()
      // clears them. With the 8 KiB default, 8193 bytes with no head end get 431.
      if (end != std::string::npos && end <= limits_.max_head_bytes) {
        answer(c, AnswerRequest(std::string_view(c.in).substr(0, end), page_), now);
        // answer() may have dropped the connection after a failed send, so the map is checked
        // before touching `c` again.
        if (connections.count(fd) == 0) return;
      } else if (c.in.size() > limits_.max_head_bytes) {
        answer(c,
               ErrorResponse("431 Request Header Fields Too Large",
                             "the request line and headers may take " +
                                 std::to_string(limits_.max_head_bytes) + " bytes"),
               now);
        if (connections.count(fd) == 0) return;
      }
    }
  };
  const auto accept_all = [&](Clock::time_point now) {
    for (;;) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // ECONNABORTED means this client left before being accepted, so the next one is tried.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors or memory: rest rather than spin.
          epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
          // Removing the listener stops its events. listen_again then sets Run's wait timeout,
          // after which Run adds the listener back.
          listen_again = now + kAcceptPause;
        }
        return;
      }
      // Writing and lingering connections count toward the cap too.
      if (connections.size() >= limits_.max_connections) {
        // Refused at once, in a few bytes that fit any socket buffer. What
        // the client has sent already is read first: closing a socket with
        // unread bytes resets the connection, which may destroy the answer.
        char scratch[4096];
        // At most 16 nonblocking reads of 4096 bytes, so a client cannot hold the loop here.
        for (int i = 0; i < 16 && recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
        const std::string refusal = ErrorResponse(
            "503 Service Unavailable",
            "more than " + std::to_string(limits_.max_connections) + " metrics connections");
        [[maybe_unused]] const ssize_t sent =
            send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(fd, SHUT_WR);
        close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>(fd);
      c->deadline = now + limits_.request_timeout;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = static_cast<uint64_t>(fd);
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closes it
      connections.emplace(fd, std::move(c));
    }
  };

  epoll_event events[kEventsPerWait];
  for (;;) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = listen_again;
    for (const auto& [fd, c] : connections) {
      // `next` is the earliest of the accept pause and every connection's deadline. With none, the
      // wait has no timeout (-1).
      if (!next || c->deadline < *next) next = c->deadline;
    }
    int timeout = -1;
    if (next) {
      // Rounding up means the wait never ends before the deadline: 2.3 ms left gives 3 ms, and a
      // deadline already passed gives 0.
      timeout = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()));
    }
    const int n = epoll_wait(epoll_fd_, events, kEventsPerWait, timeout);
    // Any wait failure other than EINTR ends the thread.
    if (n < 0 && errno != EINTR) return;
    now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      // Returning destroys the map, which closes every connection's socket.
      if (tag == kStopTag) return;
      if (tag == kListenTag) {
        accept_all(now);
        continue;
      }
      const auto it = connections.find(static_cast<int>(tag));
      // An event can name a connection dropped earlier in this batch, which is then skipped.
      if (it == connections.end()) continue;
      Connection& c = *it->second;
      if (c.phase == Connection::Phase::kWriting) {
        write_out(c, now);
      } else {
        read_in(c, now);
      }
    }
    if (listen_again && now >= *listen_again) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kListenTag;
      // The pause is cleared only when adding succeeds, so a failure is retried on the next pass.
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) == 0) listen_again.reset();
    }
    // Due connections are collected first because answer and drop change the map, which would
    // break a loop over it.
    std::vector<Connection*> due;
    for (const auto& [fd, c] : connections) {
      if (c->deadline <= now) due.push_back(c.get());
    }
    for (Connection* c : due) {
      // A reading connection past its deadline gets 408 and moves to writing with a new deadline.
      // A writing or lingering one is closed.
      if (c->phase == Connection::Phase::kReading) {
        answer(*c,
               ErrorResponse("408 Request Timeout",
                             "no complete request within " +
                                 std::to_string(limits_.request_timeout.count()) + " ms"),
               now);
      } else {
        drop(*c);
      }
    }
  }
}

}  // namespace ombrix::metrics
