/*
 * Serves GetQuantile on raw protobuf bytes. Decoding collects three double fields. GetQuantile
 * logs the received values, checks the Beta domain and computes the quantile. The reply is encoded
 * as a single fixed64 field. AnswerGetQuantile chains the three and prefixes decoding failures.
 * The log line is added before the domain check, so rejected requests are logged too.
 */
#include "quantile_service/quantile_method.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/proto_wire.h"
#include "distribution/beta.h"
#include "numeric/number_text.h"

namespace ombrix::quantile_service {
namespace {

std::string Value(double v) { return numeric::FormatCompact(v); }

}  // namespace

Result<QuantileRequest> DecodeQuantileRequest(std::string_view bytes, int max_group_depth) {
  const Error invalid = Error::Internal("proto: cannot parse invalid wire-format data");
  // Slot number - 1 holds field number; an empty slot means the field never arrived.
  std::optional<double> fields[3];
  const bool read = proto_wire::ReadFields(
      bytes, max_group_depth,
      [&](uint32_t number, uint32_t wire_type, proto_wire::WireReader& in) -> std::optional<bool> {
        if (wire_type != proto_wire::kFixed64 || number > 3) return std::nullopt;
        // A later occurrence overwrites an earlier one, so the last wins. A failed read returns
        // false and ends decoding as invalid.
        fields[number - 1] = in.Double();
        return fields[number - 1].has_value();
      });
  if (!read) return invalid;
  // Fields are checked in order, so the first missing one of alpha, beta, p is named.
  static constexpr const char* kNames[3] = {"alpha", "beta", "p"};
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]) {
      return Error::Internal(std::string("proto: required field quantile.QuantileRequest.") +
                             kNames[i] + " not set");
    }
  }
  return QuantileRequest{*fields[0], *fields[1], *fields[2]};
}

std::string EncodeQuantileReply(double result) {
  // All nine bytes start as 0x09 (field 1 << 3 | wire type 1). memcpy then overwrites bytes 1 to 8
  // with the double in host byte order.
  std::string bytes(9, '\x09');  // field 1, wire type 1
  std::memcpy(&bytes[1], &result, 8);
  return bytes;
}

Result<double> GetQuantile(const QuantileRequest& request, LineBatch& log) {
  const double alpha = request.alpha, beta = request.beta, p = request.p;
  std::string line;
  line.reserve(96);
  line.append("Received: ").append(Value(alpha)).append(", ");
  line.append(Value(beta)).append(", ").append(Value(p));
  log.Add(line);
  // A domain failure returns its own error after the line is already logged.
  if (Status domain = distribution::CheckBetaDomain(alpha, beta, p); !domain.ok()) {
    return domain.error();
  }
  return distribution::BetaQuantile(alpha, beta, p);
}

Result<std::string> AnswerGetQuantile(std::string_view message, const rpc::CallContext& context,
                                      LineBatch& log) {
  Result<QuantileRequest> request = DecodeQuantileRequest(message, context.limits.max_group_depth);
  if (!request.ok()) {
    return Error::Internal("grpc: error unmarshalling request: " + request.error().message);
  }
  Result<double> result = GetQuantile(request.value(), log);
  // Errors from GetQuantile, such as the domain's kInvalidArgument, pass through unchanged.
  if (!result.ok()) return result.error();
  return EncodeQuantileReply(result.value());
}

}  // namespace ombrix::quantile_service
