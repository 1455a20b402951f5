#include "metrics/call_metrics.h"

namespace ombrix::metrics {
namespace {

constexpr std::string_view kStatusNames[kStatusCodes] = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// RFC 9113, section 7.
constexpr std::string_view kHttp2ErrorNames[kNamedHttp2Codes] = {
    "NO_ERROR",
    "PROTOCOL_ERROR",
    "INTERNAL_ERROR",
    "FLOW_CONTROL_ERROR",
    "SETTINGS_TIMEOUT",
    "STREAM_CLOSED",
    "FRAME_SIZE_ERROR",
    "REFUSED_STREAM",
    "CANCEL",
    "COMPRESSION_ERROR",
    "CONNECT_ERROR",
    "ENHANCE_YOUR_CALM",
    "INADEQUATE_SECURITY",
    "HTTP_1_1_REQUIRED",
};

constexpr int kUnknownStatus = 2;

}  // namespace

std::string_view StatusName(int status) {
  return status >= 0 && status < kStatusCodes ? kStatusNames[status] : "UNKNOWN";
}

std::string_view Http2ErrorName(size_t code) {
  return code < kNamedHttp2Codes ? kHttp2ErrorNames[code] : "UNKNOWN";
}

CallMetrics::CallMetrics(const std::vector<std::string_view>& methods) {
  for (std::string_view path : methods) {
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    names_.emplace_back(path);
  }
  names_.emplace_back("other");
  started_ = std::make_unique<Counter[]>(names_.size());
  series_ = std::make_unique<CallSeries[]>(names_.size() * kStatusCodes);
}

void CallMetrics::CallEnded(size_t method, int status, uint64_t duration_nanos, uint64_t sent_bytes,
                            uint64_t rcvd_bytes) {
  if (status < 0 || status >= kStatusCodes) status = kUnknownStatus;
  CallSeries& s = series_[Clamp(method) * kStatusCodes + status];
  s.duration.Observe(kDurationBoundsNanos, duration_nanos);
  s.sent.Observe(kSizeBoundsBytes, sent_bytes);
  s.rcvd.Observe(kSizeBoundsBytes, rcvd_bytes);
}

}  // namespace ombrix::metrics
