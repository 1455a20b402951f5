// The standard health service, grpc.health.v1.Health, as the server's
// method table holds it: Check (unary) and Watch (server streaming).
//
// The services it tells of are "" (the server as a whole) and
// quantile.Quantile: SERVING while the server serves, NOT_SERVING once it
// drains. Any other name: Check fails with NOT_FOUND "unknown service";
// Watch sends SERVICE_UNKNOWN and stays open. A drain ends every Watch
// stream with UNAVAILABLE "the server is shutting down" (after NOT_SERVING
// for a known name), and a Watch opened during a drain ends at once, so
// that no Watch holds a drain open. Health calls write no log line.
#ifndef OMBRIX_HEALTH_HEALTH_SERVICE_H_
#define OMBRIX_HEALTH_HEALTH_SERVICE_H_

#include <string>
#include <string_view>

#include "common/line_logger.h"
#include "common/result.h"
#include "rpc/method.h"

namespace ombrix::health {

// grpc.health.v1.HealthCheckResponse.ServingStatus.
enum class ServingStatus : int {
  kUnknown = 0,
  kServing = 1,
  kNotServing = 2,
  kServiceUnknown = 3,
};

// Reads grpc.health.v1.HealthCheckRequest (proto3: `string service = 1`,
// the last occurrence winning, other fields skipped). Failure text: "proto:
// cannot parse invalid wire-format data".
Result<std::string> DecodeCheckRequest(std::string_view bytes, int max_group_depth);

// grpc.health.v1.HealthCheckResponse with `status` (empty for UNKNOWN, the
// default).
std::string EncodeCheckResponse(ServingStatus status);

// The status of `service` in `phase`; kServiceUnknown for a name the
// server does not serve.
ServingStatus StatusOf(std::string_view service, rpc::ServerPhase phase);

Result<std::string> AnswerCheck(std::string_view message, const rpc::CallContext& context,
                                LineBatch& log);
Result<rpc::StreamOutput> AnswerWatch(std::string_view message, const rpc::CallContext& context,
                                      LineBatch& log);

inline constexpr rpc::Method kCheckMethod{"/grpc.health.v1.Health/Check", AnswerCheck};
inline constexpr rpc::Method kWatchMethod{"/grpc.health.v1.Health/Watch", nullptr, AnswerWatch};

}  // namespace ombrix::health

#endif  // OMBRIX_HEALTH_HEALTH_SERVICE_H_
