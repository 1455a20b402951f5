// What one event loop counts of its calls and connections. Each loop owns
// one and is its only writer; a scrape reads all of them (Registry). No
// lock and no counter is shared between loops.
#ifndef OMBRIX_METRICS_CALL_METRICS_H_
#define OMBRIX_METRICS_CALL_METRICS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counter.h"

namespace ombrix::metrics {

// gRPC status codes, 0 (OK) to 16 (UNAUTHENTICATED).
inline constexpr int kStatusCodes = 17;
// HTTP/2 error codes with a name, 0 (NO_ERROR) to 13 (HTTP_1_1_REQUIRED);
// any other code counts as one more, UNKNOWN.
inline constexpr int kNamedHttp2Codes = 14;

// A call's duration, from its request headers to its answer: 5 us to 10 s.
inline constexpr Bounds<20> kDurationBoundsNanos = {
    5'000,       10'000,        25'000,        50'000,        100'000,
    250'000,     500'000,       1'000'000,     2'500'000,     5'000'000,
    10'000'000,  25'000'000,    50'000'000,    100'000'000,   250'000'000,
    500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};
// A call's message bytes: from empty to the largest request (4 MiB) and
// beyond.
inline constexpr Bounds<12> kSizeBoundsBytes = {0,     16,    64,     256,     1024,    4096,
                                                16384, 65536, 262144, 1048576, 4194304, 16777216};

using DurationHistogram = Histogram<kDurationBoundsNanos.size()>;
using SizeHistogram = Histogram<kSizeBoundsBytes.size()>;

// The three histograms of the calls of one method that ended with one
// status.
struct CallSeries {
  DurationHistogram duration;
  SizeHistogram sent;  // reply message bytes
  SizeHistogram rcvd;  // request message bytes
};

class CallMetrics {
 public:
  using Clock = std::chrono::steady_clock;

  // `methods`: the paths of the methods a loop serves ("/package.Service/
  // Method"), each counted under its name without the leading slash; a
  // call of any other path counts as the method "other", index
  // methods.size().
  explicit CallMetrics(const std::vector<std::string_view>& methods);
  CallMetrics(const CallMetrics&) = delete;
  CallMetrics& operator=(const CallMetrics&) = delete;

  // The writer's side: the loop's thread only.
  void CallStarted(size_t method) { started_[Clamp(method)].Add(); }
  // A call that started at `started` has ended with `status` (0 to 16; any
  // other counts as UNKNOWN, 2). It is counted at the next Settle, whose
  // time ends its duration: a loop reads the clock once per round, not once
  // per call.
  void CallEnded(size_t method, int status, Clock::time_point started, uint64_t sent_bytes,
                 uint64_t rcvd_bytes) {
    unsettled_.push_back({Clamp(method), status, started, sent_bytes, rcvd_bytes});
  }
  bool unsettled() const { return !unsettled_.empty(); }
  // Counts the calls ended since the last Settle, as ended at `now`.
  void Settle(Clock::time_point now);
  void ConnectionOpened() { connections_accepted_.Add(); }
  void ConnectionClosed() { connections_closed_.Add(); }
  void StreamRefused() { streams_refused_.Add(); }
  void GoawaySent(uint32_t error_code) {
    goaways_[error_code < kNamedHttp2Codes ? error_code : kNamedHttp2Codes].Add();
  }

  // The reader's side: any thread.
  const std::vector<std::string>& method_names() const { return names_; }  // "other" last
  uint64_t started(size_t method) const { return started_[method].value(); }
  const CallSeries& series(size_t method, int status) const {
    return series_[method * kStatusCodes + status];
  }
  uint64_t connections_accepted() const { return connections_accepted_.value(); }
  uint64_t connections_closed() const { return connections_closed_.value(); }
  uint64_t streams_refused() const { return streams_refused_.value(); }
  // By code; index kNamedHttp2Codes for the codes without a name.
  uint64_t goaways(size_t code) const { return goaways_[code].value(); }

 private:
  size_t Clamp(size_t method) const { return method < names_.size() ? method : names_.size() - 1; }

  struct Ended {
    size_t method;
    int status;
    Clock::time_point started;
    uint64_t sent_bytes;
    uint64_t rcvd_bytes;
  };

  std::vector<std::string> names_;
  std::vector<Ended> unsettled_;  // the writer's alone
  std::unique_ptr<Counter[]> started_;
  std::unique_ptr<CallSeries[]> series_;  // method-major, kStatusCodes per method
  Counter connections_accepted_;
  Counter connections_closed_;
  Counter streams_refused_;
  Counter goaways_[kNamedHttp2Codes + 1];
};

// "OK", "INVALID_ARGUMENT", ... for 0 to 16.
std::string_view StatusName(int status);
// "NO_ERROR", "ENHANCE_YOUR_CALM", ... for 0 to 13; "UNKNOWN" beyond.
std::string_view Http2ErrorName(size_t code);

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_CALL_METRICS_H_
