/*
 * Carries out one GetQuantile call on raw bytes: AnswerGetQuantile checks the payload size,
 * decodes it with DecodeQuantileRequest, then GetQuantile logs the inputs, checks them against the
 * Beta quantile's domain and evaluates it. RouteMethod separately matches a call's path against
 * the one service and method served.
 */
#include "rpc/quantile_call.h"

#include <cmath>
#include <string>

#include "common/quote.h"
#include "distribution/beta.h"
#include "distribution/safe_inverse.h"
#include "numeric/number_text.h"

namespace ombrix::rpc {
namespace {

constexpr std::string_view kService = "quantile.Quantile";
constexpr std::string_view kMethod = "GetQuantile";

std::string Value(double v) { return numeric::FormatCompact(v); }

// The first reason a request lies outside the Beta quantile's domain, or an
// empty text. p = 0 and p = 1 are answered whatever the shapes are.
std::string DomainProblem(double alpha, double beta, double p) {
  // Written as a negation so that a NaN p, for which every comparison is false, fails here too;
  // the shape checks below use the same form.
  if (!(p >= 0 && p <= 1)) {
    return "p must be between 0 and 1, got " + Value(p);
  }
  // This comes only after the range check, so p = 0 or 1 skips the shape checks: alpha -1 with p 0
  // is still answered.
  if (p == 0 || p == 1) return "";
  if (!(alpha > 0)) return "alpha must be greater than 0, got " + Value(alpha);
  if (!(beta > 0)) return "beta must be greater than 0, got " + Value(beta);
  // Beyond this the computation is not bounded in time (see the evaluator).
  const double limit = distribution::kMaxQuantileShape;
  if (alpha > limit) return "alpha must be at most " + Value(limit) + ", got " + Value(alpha);
  if (beta > limit) return "beta must be at most " + Value(limit) + ", got " + Value(beta);
  return "";
}

}  // namespace

Result<quantile::QuantileRequest> DecodeQuantileRequest(std::string_view bytes) {
  quantile::QuantileRequest request;
  // A partial parse does not fail on missing required fields; they are checked just below, so the
  // error names the first missing one in the order alpha, beta, p.
  if (!request.ParsePartialFromArray(bytes.data(),
                                     static_cast<int>(bytes.size()))) {
    return Error::Internal("proto: cannot parse invalid wire-format data");
  }
  const char* missing = !request.has_alpha() ? "alpha"
                        : !request.has_beta() ? "beta"
                        : !request.has_p()    ? "p"
                                              : nullptr;
  if (missing != nullptr) {
    return Error::Internal(std::string("proto: required field ") +
                           "quantile.QuantileRequest." + missing + " not set");
  }
  return request;
}

Status RouteMethod(std::string_view path) {
  std::string_view name = path;
  // A missing leading slash is tolerated: "quantile.Quantile/GetQuantile" routes the same as with
  // it.
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  const size_t slash = name.rfind('/');
  // A path with no slash after the leading one, e.g. "/x", is malformed; "/" becomes an empty name
  // and ends here too.
  if (slash == std::string_view::npos) {
    return Error::Unimplemented("malformed method name: " + Quote(path));
  }
  const std::string_view service = name.substr(0, slash);
  const std::string_view method = name.substr(slash + 1);
  if (service != kService) {
    return Error::Unimplemented("unknown service " + std::string(service));
  }
  if (method != kMethod) {
    return Error::Unimplemented("unknown method " + std::string(method) +
                                " for service " + std::string(service));
  }
  return Status::Ok();
}

Result<quantile::QuantileReply> GetQuantile(
    const quantile::QuantileRequest& request, LineLogger& log) {
  const double alpha = request.alpha(), beta = request.beta(), p = request.p();
  std::string line;
  line.reserve(96);
  line.append("Received: ").append(Value(alpha)).append(", ");
  line.append(Value(beta)).append(", ").append(Value(p));
  log.Log(line);
  // The line is logged before validation, so rejected requests appear in the log as well.
  if (std::string problem = DomainProblem(alpha, beta, p); !problem.empty()) {
    return Error::InvalidArgument(std::move(problem));
  }
  quantile::QuantileReply reply;
  reply.set_result(distribution::Quantile(alpha, beta, p));
  return reply;
}

Result<std::string> AnswerGetQuantile(std::string_view payload,
                                      LineLogger& log) {
  // Checked before decoding, so an oversized payload is never parsed; exactly kMaxRequestBytes
  // passes.
  if (payload.size() > kMaxRequestBytes) {
    return Error::ResourceExhausted(
        "grpc: received message larger than max (" +
        std::to_string(payload.size()) + " vs. " +
        std::to_string(kMaxRequestBytes) + ")");
  }
  Result<quantile::QuantileRequest> request = DecodeQuantileRequest(payload);
  if (!request.ok()) {
    // The decoder's text follows the prefix, e.g. "grpc: error unmarshalling request: proto:
    // required field quantile.QuantileRequest.p not set".
    return Error::Internal("grpc: error unmarshalling request: " +
                           request.error().message);
  }
  Result<quantile::QuantileReply> reply = GetQuantile(request.value(), log);
  // Domain errors keep their kInvalidArgument code.
  if (!reply.ok()) return reply.error();
  return reply.value().SerializeAsString();
}

Error CompressionNotInstalled(std::string_view encoding) {
  return Error::Unimplemented(
      "grpc: Decompressor is not installed for grpc-encoding " +
      Quote(encoding));
}

}  // namespace ombrix::rpc
