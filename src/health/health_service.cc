/*
 * Reads the service name from a health request, maps it and the server's phase to a serving
 * status, and encodes the reply. Check and Watch both decode the request, then call StatusOf, then
 * EncodeCheckResponse. Check turns an unknown name into NOT_FOUND. Watch sends SERVICE_UNKNOWN
 * only on its first step and ends the stream once the server drains. A request that cannot be
 * decoded fails either method with an Internal "grpc: error unmarshalling request" error.
 */
#include "health/health_service.h"

#include <optional>

#include "common/proto_wire.h"

namespace ombrix::health {
namespace {

// The services this server tells of.
constexpr std::string_view kServices[] = {"", "quantile.Quantile"};

Error Unmarshalling(const Error& e) {
  return Error::Internal("grpc: error unmarshalling request: " + e.message);
}

}  // namespace

Result<std::string> DecodeCheckRequest(std::string_view bytes, int max_group_depth) {
  std::string_view service;
  const bool read = proto_wire::ReadFields(
      bytes, max_group_depth,
      [&](uint32_t number, uint32_t wire_type, proto_wire::WireReader& in) -> std::optional<bool> {
        // Only field 1 sent as length-delimited is read here; any other field, or field 1 with
        // another wire type, returns nullopt and never touches `service`.
        if (number != 1 || wire_type != proto_wire::kLengthDelimited) return std::nullopt;
        const std::optional<uint64_t> length = in.Varint();
        // A length above INT32_MAX fails the parse (false) before Bytes is asked for that many
        // bytes.
        if (!length || *length > INT32_MAX) return false;
        const std::optional<std::string_view> text = in.Bytes(*length);
        if (!text) return false;
        // Each occurrence overwrites the view, so the last one wins; the view points into `bytes`
        // and is copied into a string only on return.
        service = *text;
        return true;
      });
  if (!read) return Error::Internal("proto: cannot parse invalid wire-format data");
  return std::string(service);
}

std::string EncodeCheckResponse(ServingStatus status) {
  // UNKNOWN is the proto3 default, so it encodes as an empty message.
  if (status == ServingStatus::kUnknown) return {};
  // 0x08 is field 1 with wire type 0; statuses 1 to 3 each fit in one varint byte, so kNotServing
  // gives the two bytes 0x08 0x02.
  return std::string{'\x08', static_cast<char>(status)};  // field 1, a varint
}

ServingStatus StatusOf(std::string_view service, rpc::ServerPhase phase) {
  for (const std::string_view known : kServices) {
    if (service == known) {
      return phase == rpc::ServerPhase::kServing ? ServingStatus::kServing
                                                 : ServingStatus::kNotServing;
    }
  }
  return ServingStatus::kServiceUnknown;
}

Result<std::string> AnswerCheck(std::string_view message, const rpc::CallContext& context,
                                LineBatch&) {
  const Result<std::string> service = DecodeCheckRequest(message, context.limits.max_group_depth);
  if (!service.ok()) return Unmarshalling(service.error());
  const ServingStatus status = StatusOf(service.value(), context.phase);
  if (status == ServingStatus::kServiceUnknown) return Error::NotFound("unknown service");
  return EncodeCheckResponse(status);
}

Result<rpc::StreamOutput> AnswerWatch(std::string_view message, const rpc::CallContext& context,
                                      LineBatch&) {
  const Result<std::string> service = DecodeCheckRequest(message, context.limits.max_group_depth);
  if (!service.ok()) return Unmarshalling(service.error());
  const ServingStatus status = StatusOf(service.value(), context.phase);
  rpc::StreamOutput out;
  // A status is sent when it is new: an unknown name stays unknown.
  if (context.first_step || status != ServingStatus::kServiceUnknown) {
    out.messages.push_back(EncodeCheckResponse(status));
  }
  // The end is set even when a status was pushed just above, so the last message goes out before
  // UNAVAILABLE closes the stream.
  if (context.phase == rpc::ServerPhase::kDraining) {
    out.end = Error::Unavailable("the server is shutting down");
  }
  return out;
}

}  // namespace ombrix::health
