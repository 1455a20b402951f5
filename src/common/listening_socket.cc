/*
 * Opens a listening TCP socket: creates it, falls back to IPv4's any address when an any-host
 * request meets a host without IPv6, sets address reuse and dual-stack, binds, listens and reads
 * back the bound address. Each failure after the socket exists closes it.
 */
#include "common/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"

namespace ombrix {

Result<ListeningSocket> OpenListeningSocket(const sockaddr_storage& where, socklen_t length,
                                            bool any_host, int backlog, const std::string& prefix) {
  constexpr int kType = SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK;
  sockaddr_storage address = where;
  int fd = socket(address.ss_family, kType, 0);
  // The fallback applies only for any_host; for a specific address this error is reported as is.
  if (fd < 0 && any_host && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    // A host without IPv6: every IPv4 address.
    address = {};
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_ANY);
    // The port comes from `where` read as IPv6, which any_host promises, so port 0 still works.
    four->sin_port = reinterpret_cast<const sockaddr_in6*>(&where)->sin6_port;
    length = sizeof *four;
    fd = socket(AF_INET, kType, 0);
  }
  if (fd < 0) return Error::Unavailable(prefix + "socket: " + SystemReason(errno));
  auto failed = [&](const char* step) {
    // errno is saved first because close may change it.
    const int err = errno;
    close(fd);
    return Error::Unavailable(prefix + step + ": " + SystemReason(err));
  };
  const int one = 1, zero = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return failed("setsockopt");
  // Both IPv6 and IPv4 clients, on one socket.
  if (address.ss_family == AF_INET6 && any_host &&
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
    return failed("setsockopt");
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return failed("bind");
  if (listen(fd, backlog) != 0) return failed("listen");
  ListeningSocket opened{fd, {}};
  socklen_t bound_length = sizeof opened.bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&opened.bound), &bound_length) != 0) {
    return failed("getsockname");
  }
  return opened;
}

}  // namespace ombrix
