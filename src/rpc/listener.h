// The server's TCP listener on all local addresses.
#ifndef OMBRIX_RPC_LISTENER_H_
#define OMBRIX_RPC_LISTENER_H_

#include <cstdint>
#include <string>

#include "common/result.h"

namespace ombrix::rpc {

class Listener {
 public:
  // Listens on ":port": IPv6 any-address accepting IPv4 too, or IPv4 any
  // where the host has no IPv6. Port 0 lets the system choose. Failure texts
  // name the operation and the system's reason, e.g.
  // "listen tcp :50051: bind: address already in use" or
  // "listen tcp: address 70000: invalid port".
  static Result<Listener> Open(int64_t port);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The local address in host:port form, e.g. "[::]:50051".
  const std::string& address() const { return address_; }

  // Waits for the next connection. Temporary failures (too many open files,
  // interrupted, aborted connections, pending network errors) are retried
  // after a pause that starts at 5 ms and doubles up to 1 s; any other
  // failure is returned as "accept tcp ADDRESS: accept4: reason".
  Result<int> Accept() const;

 private:
  Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  int fd_;
  std::string address_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_LISTENER_H_
