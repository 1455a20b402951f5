/*
 * Turns "HOST:PORT" text into a socket address ready for bind, and reads that text from the
 * metrics environment variable. The port is split off at the last colon, so a bracketed IPv6 host
 * keeps its own colons. The host then chooses the family: empty gives the IPv6 any-address with
 * any_host set, brackets give IPv6, and anything else must be a dotted IPv4 address.
 * MetricsAddressFromEnvironment only wraps the parser: an unset or empty variable becomes no
 * address, and a parse error gets the variable's name and its quoted value in front.
 */
#include "metrics/endpoint_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/quote.h"

namespace ombrix::metrics {

Result<EndpointAddress> ParseEndpointAddress(std::string_view text) {
  // With rfind, "::1:80" splits into host "::1" and port 80, and the host is then refused by the
  // bracket check below instead of being misread.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error::InvalidArgument("missing port in address");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  uint32_t port = 0;
  // from_chars stops at the first non-digit, so the end check below refuses "80x" and "+80". A
  // value beyond uint32 sets ec, and the range check refuses 0 and values such as 70000.
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port == 0 || port > 65535) {
    return Error::InvalidArgument("a port must be a number from 1 to 65535");
  }
  EndpointAddress a;
  a.text = std::string(text);
  // "[]" counts as bracketed with empty inner text, which inet_pton refuses, so it ends in the
  // last error.
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (!bracketed && host.find(':') != std::string_view::npos) {
    return Error::InvalidArgument("an IPv6 host must be in brackets");
  }
  // Only ":PORT" gets here. `address` starts zeroed, so every sockaddr_in6 field not set below
  // stays zero.
  if (host.empty()) {
    a.any_host = true;
    auto* six = reinterpret_cast<sockaddr_in6*>(&a.address);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_any;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    a.length = sizeof *six;
    return a;
  }
  const std::string host_text(bracketed ? host.substr(1, host.size() - 2) : host);
  if (bracketed) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&a.address);
    if (inet_pton(AF_INET6, host_text.c_str(), &six->sin6_addr) == 1) {
      six->sin6_family = AF_INET6;
      six->sin6_port = htons(static_cast<uint16_t>(port));
      a.length = sizeof *six;
      return a;
    }
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&a.address);
    if (inet_pton(AF_INET, host_text.c_str(), &four->sin_addr) == 1) {
      four->sin_family = AF_INET;
      four->sin_port = htons(static_cast<uint16_t>(port));
      a.length = sizeof *four;
      return a;
    }
  }
  return Error::InvalidArgument("the host must be an IPv4 address or an IPv6 address in brackets");
}

Result<std::optional<EndpointAddress>> MetricsAddressFromEnvironment() {
  const char* value = std::getenv(kMetricsAddressVariable);
  // Unset and empty both mean no metrics: an empty optional, not an error.
  if (value == nullptr || *value == '\0') return std::optional<EndpointAddress>();
  Result<EndpointAddress> parsed = ParseEndpointAddress(value);
  if (!parsed.ok()) {
    return Error::InvalidArgument(std::string("invalid ") + kMetricsAddressVariable + " " +
                                  Quote(value) + ": " + parsed.error().message);
  }
  return std::optional<EndpointAddress>(std::move(parsed).value());
}

}  // namespace ombrix::metrics
