// The GetQuantile method apart from any transport: decoding the request,
// the answer and its encoding, and the method as the server's table holds
// it. The gRPC layer (rpc/) carries it without knowing it.
#ifndef OMBRIX_QUANTILE_SERVICE_QUANTILE_METHOD_H_
#define OMBRIX_QUANTILE_SERVICE_QUANTILE_METHOD_H_

#include <string>
#include <string_view>

#include "common/line_logger.h"
#include "common/result.h"
#include "rpc/limits.h"
#include "rpc/method.h"

namespace ombrix::quantile_service {

// quantile.QuantileRequest once decoded: all three required fields are set.
struct QuantileRequest {
  double alpha = 0;
  double beta = 0;
  double p = 0;
};

// Decodes a request with the proto2 rules: a field with number 1, 2 or 3 and
// wire type 1 (64 bits) sets alpha, beta or p, the last occurrence winning;
// every other field (another number, or one of these numbers with another
// wire type) is skipped; then the three must be set. Failure texts:
// "proto: cannot parse invalid wire-format data" (a truncated field, a tag
// beyond 32 bits, field number 0, wire type 6 or 7, an unbalanced group,
// groups nested deeper than `max_group_depth`) and
// "proto: required field quantile.QuantileRequest.<name> not set".
Result<QuantileRequest> DecodeQuantileRequest(std::string_view bytes,
                                              int max_group_depth = rpc::Limits{}.max_group_depth);

// The 9 bytes of quantile.QuantileReply with `result` set.
std::string EncodeQuantileReply(double result);

// Adds "Received: alpha, beta, p" to `log`, then answers with the Beta
// quantile. Outside the quantile's domain (p outside [0, 1] or NaN; alpha
// or beta not above 0, or both +Inf, while 0 < p < 1) the answer is
// kInvalidArgument with a message naming the field and its value.
Result<double> GetQuantile(const QuantileRequest& request, LineBatch& log);

// The method on a received message: decoding (a failure is kInternal
// "grpc: error unmarshalling request: " and the decoding text), the answer,
// and the reply's encoding. Groups nest up to the limits' max_group_depth.
Result<std::string> AnswerGetQuantile(std::string_view message, const rpc::CallContext& context,
                                      LineBatch& log);

// quantile.Quantile/GetQuantile, for the server's method table.
inline constexpr rpc::Method kGetQuantileMethod{"/quantile.Quantile/GetQuantile",
                                                AnswerGetQuantile};

}  // namespace ombrix::quantile_service

#endif  // OMBRIX_QUANTILE_SERVICE_QUANTILE_METHOD_H_
