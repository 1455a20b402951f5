#include "rpc/listener.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/listening_socket.h"
#include "common/system_error.h"

namespace ombrix::rpc {
namespace {

bool IsTemporary(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

std::string FormatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

}  // namespace

Result<Listener> Listener::Open(int64_t port) {
  if (port < 0 || port > 65535) {
    return Error::Unavailable("listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  sockaddr_storage any{};
  auto* six = reinterpret_cast<sockaddr_in6*>(&any);
  six->sin6_family = AF_INET6;
  six->sin6_addr = in6addr_any;
  six->sin6_port = htons(static_cast<uint16_t>(port));
  Result<ListeningSocket> opened = OpenListeningSocket(
      any, sizeof *six, /*any_host=*/true, SOMAXCONN, "listen tcp :" + std::to_string(port) + ": ");
  if (!opened.ok()) return opened.error();
  return Listener(opened.value().fd, FormatAddress(opened.value().bound));
}

Listener::Listener(Listener&& other) noexcept
    : fd_(other.fd_), address_(std::move(other.address_)) {
  other.fd_ = -1;
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

Listener::Accepted Listener::TryAccept() const {
  for (;;) {
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) {
      // Replies are small: send them at once. Without it (it cannot fail on
      // a TCP socket) they would only come later, so its result is not read.
      const int one = 1;
      setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return {Accepted::Kind::kConnection, conn, {}};
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return {Accepted::Kind::kNone, -1, {}};
    if (err == EINTR || err == ECONNABORTED) continue;
    if (IsTemporary(err)) return {Accepted::Kind::kTemporary, -1, {}};
    return {Accepted::Kind::kFatal, -1,
            "accept tcp " + address_ + ": accept4: " + SystemReason(err)};
  }
}

bool Listener::StopNewHandshakes() const {
  // A socket filter, run on every segment the listening socket receives,
  // from the TCP header on: a SYN without ACK is dropped (kept 0 bytes);
  // every other segment, such as the ACK that completes a handshake, is
  // kept whole. Connections accepted later inherit it, and never receive
  // such a segment.
  static sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),           // the TCP flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),        // SYN and ACK alone
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),  // SYN alone: drop
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
  };
  const sock_fprog program{sizeof code / sizeof code[0], code};
  return setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace ombrix::rpc
