// The metrics page over HTTP/1.1, on a thread of its own with its own epoll,
// so that neither a scrape nor a misbehaving client of this port ever holds
// up a gRPC loop, and with its own cap on connections, so that it never
// takes the descriptors the gRPC port needs.
//
// One request per connection, then the connection closes:
//   GET or HEAD /metrics (a query is ignored)  200, the page
//   another path                               404
//   another method on /metrics                 405, Allow: GET, HEAD
//   a request line or header that is malformed 400
//   a head larger than max_head_bytes          431
//   no complete head within request_timeout    408
//   a connection beyond max_connections        503 at once
// Every answer says "Connection: close"; error answers carry one line of
// text saying what was wrong.
#ifndef OMBRIX_METRICS_HTTP_RESPONDER_H_
#define OMBRIX_METRICS_HTTP_RESPONDER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "metrics/endpoint_address.h"

namespace ombrix::metrics {

struct ResponderLimits {
  size_t max_connections = 16;
  size_t max_head_bytes = 8 * 1024;  // the request line and headers
  std::chrono::milliseconds request_timeout{10'000};
  // After its answer, how long a connection waits for the client to close
  // its side (what it still sends is dropped), so that the answer is not
  // lost to a reset.
  std::chrono::milliseconds linger{1'000};
};

// The answer to one request head (everything before the blank line, which
// may be missing when the head was cut short), given the page's maker.
std::string AnswerRequest(std::string_view head, const std::function<std::string()>& page);

class HttpResponder {
 public:
  using PageMaker = std::function<std::string()>;

  // Listens on `address`; fails with "failed to listen for metrics at
  // ADDRESS: STEP: REASON" (STEP socket, setsockopt, bind or listen).
  static Result<std::unique_ptr<HttpResponder>> Open(const EndpointAddress& address, PageMaker page,
                                                     const ResponderLimits& limits = {});
  ~HttpResponder();  // stops the thread and closes every descriptor
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;

  // Starts answering on a thread of its own. Call once.
  Status Start();
  // Ends the thread and waits for it. Safe to call more than once.
  void Stop();

  // The port it listens on.
  int port() const { return port_; }

 private:
  struct Connection;
  HttpResponder(int listen_fd, int port, PageMaker page, const ResponderLimits& limits);
  void Run();

  const int listen_fd_;
  const int port_;
  const PageMaker page_;
  const ResponderLimits limits_;
  const int epoll_fd_;
  const int stop_fd_;
  std::thread thread_;
};

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_HTTP_RESPONDER_H_
