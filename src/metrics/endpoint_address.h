// The address the metrics are served on: "HOST:PORT" with HOST an IPv4
// address, an IPv6 address in brackets, or nothing (":9464": every local
// address, IPv6 and IPv4). Names are not resolved: the executable is static,
// and glibc's name lookup needs its shared modules.
#ifndef OMBRIX_METRICS_ENDPOINT_ADDRESS_H_
#define OMBRIX_METRICS_ENDPOINT_ADDRESS_H_

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ombrix::metrics {

// The environment variable that turns the metrics on.
inline constexpr char kMetricsAddressVariable[] = "OMBRIX_QUANTILE_METRICS_ADDR";

struct EndpointAddress {
  std::string text;       // as given
  bool any_host = false;  // no host: every local address
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Failure texts (kInvalidArgument): "missing port in address", "a port must
// be a number from 1 to 65535", "an IPv6 host must be in brackets", "the
// host must be an IPv4 address or an IPv6 address in brackets".
Result<EndpointAddress> ParseEndpointAddress(std::string_view text);

// OMBRIX_QUANTILE_METRICS_ADDR: empty when unset or empty (no metrics), the
// address, or the one-line error `invalid OMBRIX_QUANTILE_METRICS_ADDR
// "VALUE": REASON`.
Result<std::optional<EndpointAddress>> MetricsAddressFromEnvironment();

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_ENDPOINT_ADDRESS_H_
