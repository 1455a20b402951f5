// The server's TCP listener on all local addresses.
#ifndef OMBRIX_RPC_LISTENER_H_
#define OMBRIX_RPC_LISTENER_H_

#include <cstdint>
#include <string>

#include "common/result.h"

namespace ombrix::rpc {

class Listener {
 public:
  // Listens on ":port" with a non-blocking socket: IPv6 any-address accepting IPv4 too, or IPv4 any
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

  // What one attempt to accept a connection gave.
  struct Accepted {
    enum class Kind {
      kConnection,  // `fd` is a new non-blocking connection
      kNone,        // nothing waiting now
      kTemporary,   // a failure that passes (too many open files, no
                    // buffers, an aborted connection): try again later
      kFatal,       // `error` says why: "accept tcp ADDRESS: accept4: reason"
    };
    Kind kind;
    int fd = -1;
    std::string error;
  };
  // Never blocks: the listening socket is non-blocking.
  Accepted TryAccept() const;

  // From now on a request for a new connection (a TCP SYN) is dropped
  // unanswered, while handshakes already under way complete and their
  // connections wait to be accepted as before: the queue can then be
  // emptied for good before the socket is shut, which would reset what
  // still waits in it. A client whose request was dropped sends it again
  // (after a second, by TCP's own timer), and by then finds the port
  // closed. False if the system refused (the queue then stays open).
  bool StopNewHandshakes() const;

 private:
  Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  int fd_;
  std::string address_;
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_LISTENER_H_
