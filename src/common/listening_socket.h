#ifndef OMBRIX_COMMON_LISTENING_SOCKET_H_
#define OMBRIX_COMMON_LISTENING_SOCKET_H_

#include <sys/socket.h>

#include <string>

#include "common/result.h"

namespace ombrix {

// A non-blocking, close-on-exec TCP socket listening on `where`, and the
// address it is bound to (the port the system chose for port 0).
struct ListeningSocket {
  int fd;
  sockaddr_storage bound;
};

// `any_host` marks IPv6's any address (`where` an AF_INET6 address): the
// socket then takes IPv4 clients too, and on a host without IPv6 it is
// IPv4's any address at the same port. A step that fails closes the socket
// and is named after `prefix`: "PREFIXbind: address already in use".
Result<ListeningSocket> OpenListeningSocket(const sockaddr_storage& where, socklen_t length,
                                            bool any_host, int backlog, const std::string& prefix);

}  // namespace ombrix

#endif  // OMBRIX_COMMON_LISTENING_SOCKET_H_
