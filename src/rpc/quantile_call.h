// What one GetQuantile call does, apart from the transport: decoding the
// payload, choosing the method from the call's path, and the answer.
#ifndef OMBRIX_RPC_QUANTILE_CALL_H_
#define OMBRIX_RPC_QUANTILE_CALL_H_

#include <cstddef>
#include <string_view>

#include "common/line_logger.h"
#include "common/result.h"
#include "quantile/quantile.pb.h"

namespace ombrix::rpc {

// The largest request message accepted, in bytes.
inline constexpr size_t kMaxRequestBytes = 4 * 1024 * 1024;

// Decodes a request with the proto2 rules: the last of repeated fields
// wins, unknown fields (and known numbers with another wire type) are
// skipped, and all three required fields must be set. Failure texts:
// "proto: cannot parse invalid wire-format data" and
// "proto: required field quantile.QuantileRequest.<name> not set".
Result<quantile::QuantileRequest> DecodeQuantileRequest(std::string_view bytes);

// The call's method path: the GetQuantile method, or kUnimplemented with
// "malformed method name: %q", "unknown service %v" or
// "unknown method %v for service %v".
Status RouteMethod(std::string_view path);

// Writes "Received: alpha, beta, p" to `log`, then answers with the Beta
// quantile. Outside the evaluator's domain (p outside [0, 1] or NaN; alpha
// or beta not above 0, or above 1e10, while 0 < p < 1) the answer is
// kInvalidArgument with a message naming the field and its value.
Result<quantile::QuantileReply> GetQuantile(
    const quantile::QuantileRequest& request, LineLogger& log);

// The whole call on a received payload: the size limit, decoding (wrapped
// as "grpc: error unmarshalling request: ..." with kInternal) and the
// answer, encoded.
Result<std::string> AnswerGetQuantile(std::string_view payload,
                                      LineLogger& log);

// The status for a request that names a compression other than identity.
Error CompressionNotInstalled(std::string_view encoding);

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_QUANTILE_CALL_H_
