// The gRPC server of quantile.Quantile.
#ifndef OMBRIX_RPC_SERVER_H_
#define OMBRIX_RPC_SERVER_H_

#include <cstdint>

#include "common/line_logger.h"
#include "common/result.h"

namespace ombrix::rpc {

// Request message bytes the whole process may hold at once; beyond it a
// large message is refused with RESOURCE_EXHAUSTED until others are done.
inline constexpr int64_t kProcessMessageBudget = 32 * 1024 * 1024;

// Listens on ":port" (all local addresses, IPv4 and IPv6), logs "server
// listening at ADDRESS" through `log` and serves GetQuantile over
// plain-text HTTP/2, one event loop per available core. Returns only when
// serving fails: "failed to listen: ..." or "failed to serve: ...".
Status ServeQuantile(int64_t port, LineLogger& log);

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_SERVER_H_
