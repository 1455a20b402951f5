// The gRPC server of quantile.Quantile.
#ifndef OMBRIX_RPC_SERVER_H_
#define OMBRIX_RPC_SERVER_H_

#include <cstdint>

#include "common/line_logger.h"

namespace ombrix::rpc {

// Listens on ":port", serves GetQuantile over plain-text HTTP/2 and never
// returns: a listen or accept failure writes "failed to listen: ..." or
// "failed to serve: ..." through `log`'s fatal variant (exit status 1).
// Logs "server listening at ADDRESS" once the listener is open.
[[noreturn]] void ServeQuantile(int64_t port, LineLogger& log);

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_SERVER_H_
