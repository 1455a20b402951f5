/*
 * Gives names to gRPC status codes and HTTP/2 error codes, and keeps per-method call metrics. The
 * constructor lists the method names plus a trailing "other", with one started counter per name
 * and one series per method and status pair. Settle moves the queued ended calls into those
 * series' histograms.
 */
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

// The index of "UNKNOWN" in kStatusNames.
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
    // "/grpc.health.v1.Health/Check" is stored as "grpc.health.v1.Health/Check".
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    names_.emplace_back(path);
  }
  // "other" always takes the last index, names_.size() - 1.
  names_.emplace_back("other");
  started_ = std::make_unique<Counter[]>(names_.size());
  // A flat array indexed by method * kStatusCodes + status.
  series_ = std::make_unique<CallSeries[]>(names_.size() * kStatusCodes);
}

void CallMetrics::Settle(Clock::time_point now) {
  for (const Ended& e : unsettled_) {
    // A status outside the table is counted under UNKNOWN.
    const int status = e.status >= 0 && e.status < kStatusCodes ? e.status : kUnknownStatus;
    CallSeries& s = series_[e.method * kStatusCodes + status];
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - e.started).count();
    // A negative elapsed time is recorded as 0.
    s.duration.Observe(kDurationBoundsNanos, static_cast<uint64_t>(nanos > 0 ? nanos : 0));
    s.sent.Observe(kSizeBoundsBytes, e.sent_bytes);
    s.rcvd.Observe(kSizeBoundsBytes, e.rcvd_bytes);
  }
  unsettled_.clear();
}

}  // namespace ombrix::metrics
