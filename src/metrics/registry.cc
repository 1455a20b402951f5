/*
 * Builds the metrics page on each scrape. Under the mutex it walks every shard and sums its
 * per-method counts, histograms and connection counters into locals, then writes all families
 * through TextWriter. Totals are keyed by method name in a std::map, so shards naming the same
 * method merge and methods come out sorted. Process figures are read after the lock is released,
 * and each process family is written only when its figure was available.
 */
#include "metrics/registry.h"

#include <array>
#include <map>

#include "metrics/exposition.h"
#include "metrics/process_stats.h"

namespace ombrix::metrics {
namespace {

// Durations are kept in nanoseconds, and dividing by this gives seconds, so 2500000 ns renders as
// 0.0025.
constexpr double kNanosPerSecond = 1e9;

// One histogram summed over the loops.
template <size_t N>
struct Summed {
  // Holds one slot per bound plus one, matching the indices 0..N that Add reads.
  std::array<uint64_t, N + 1> buckets{};
  uint64_t sum = 0;
  uint64_t count = 0;

  // Count is built by adding up every bucket rather than read from the histogram, while sum is
  // added as is, in the histogram's raw units.
  void Add(const Histogram<N>& h) {
    for (size_t i = 0; i <= N; ++i) {
      const uint64_t n = h.bucket(i);
      buckets[i] += n;
      count += n;
    }
    sum += h.sum();
  }
};

struct MethodTotals {
  uint64_t started = 0;
  // Each array is indexed by status code, from 0 to kStatusCodes - 1.
  std::array<Summed<kDurationBoundsNanos.size()>, kStatusCodes> duration;
  std::array<Summed<kSizeBoundsBytes.size()>, kStatusCodes> sent;
  std::array<Summed<kSizeBoundsBytes.size()>, kStatusCodes> rcvd;
};

// One histogram family of the calls, a series for each method and status
// that has seen a call.
template <size_t N>
void CallHistograms(TextWriter& w, const std::map<std::string, MethodTotals>& methods,
                    std::string_view name, std::string_view help, const Bounds<N>& bounds,
                    double divisor,
                    const std::array<Summed<N>, kStatusCodes> MethodTotals::*which) {
  w.Family(name, "histogram", help);
  for (const auto& [method, totals] : methods) {
    for (int status = 0; status < kStatusCodes; ++status) {
      // `which` picks one of the three arrays through the member pointer, so one template serves
      // durations, sent sizes and received sizes.
      const Summed<N>& h = (totals.*which)[status];
      // A status with no calls writes no series, so a series appears only after its first call.
      if (h.count == 0) continue;
      w.Histogram(name, {{"grpc_method", method}, {"grpc_status", StatusName(status)}},
                  bounds.data(), N, h.buckets.data(), h.sum, divisor);
    }
  }
}

}  // namespace

Registry::Registry(std::string version, const LineLogger* log)
    : version_(std::move(version)), log_(log) {}

CallMetrics& Registry::AddShard(const std::vector<std::string_view>& methods) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each CallMetrics lives on the heap and shards_ is only ever appended to, so the returned
  // reference stays valid for the registry's life.
  return *shards_.emplace_back(std::make_unique<CallMetrics>(methods));
}

std::string Registry::Render() const {
  // Summed by method name: loops may come and go, each with its own table.
  std::map<std::string, MethodTotals> methods;
  uint64_t accepted = 0, closed = 0, refused = 0;
  std::array<uint64_t, kNamedHttp2Codes + 1> goaways{};
  {
    // The lock keeps the list steady during the walk, but the counts inside the shards are read
    // without it.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& shard : shards_) {
      const std::vector<std::string>& names = shard->method_names();
      for (size_t m = 0; m < names.size(); ++m) {
        // operator[] creates zeroed totals, so every method of every shard gets a started_total
        // sample, even at 0.
        MethodTotals& t = methods[names[m]];
        t.started += shard->started(m);
        for (int status = 0; status < kStatusCodes; ++status) {
          const CallSeries& s = shard->series(m, status);
          t.duration[status].Add(s.duration);
          t.sent[status].Add(s.sent);
          t.rcvd[status].Add(s.rcvd);
        }
      }
      accepted += shard->connections_accepted();
      closed += shard->connections_closed();
      refused += shard->streams_refused();
      // Slot c sums goaways(c) across all shards, and each slot becomes one labelled sample below.
      for (size_t c = 0; c < goaways.size(); ++c) goaways[c] += shard->goaways(c);
    }
  }

  TextWriter w;
  w.Family("grpc_server_call_started_total", "counter",
           "Calls started, by method (\"other\" for a path no method has).");
  for (const auto& [method, totals] : methods) {
    w.Sample("grpc_server_call_started_total", {{"grpc_method", method}}, totals.started);
  }
  CallHistograms(w, methods, "grpc_server_call_duration_seconds",
                 "Time from a call's request headers to its answer, by method and status.",
                 kDurationBoundsNanos, kNanosPerSecond, &MethodTotals::duration);
  CallHistograms(w, methods, "grpc_server_call_sent_total_compressed_message_size_bytes",
                 "Reply message bytes of a call, by method and status.", kSizeBoundsBytes, 1,
                 &MethodTotals::sent);
  CallHistograms(w, methods, "grpc_server_call_rcvd_total_compressed_message_size_bytes",
                 "Request message bytes of a call, by method and status.", kSizeBoundsBytes, 1,
                 &MethodTotals::rcvd);

  w.Family("ombrix_quantile_connections_open", "gauge", "HTTP/2 connections open now.");
  // Clamped so the unsigned difference never wraps: 5 accepted and 6 closed give 0.
  w.Sample("ombrix_quantile_connections_open", {}, accepted >= closed ? accepted - closed : 0);
  w.Family("ombrix_quantile_connections_accepted_total", "counter", "HTTP/2 connections accepted.");
  w.Sample("ombrix_quantile_connections_accepted_total", {}, accepted);
  w.Family("ombrix_quantile_streams_refused_total", "counter",
           "Streams refused beyond a connection's limit (RST_STREAM REFUSED_STREAM).");
  w.Sample("ombrix_quantile_streams_refused_total", {}, refused);
  w.Family("ombrix_quantile_goaways_sent_total", "counter",
           "GOAWAY frames sent, by HTTP/2 error code.");
  for (size_t c = 0; c < goaways.size(); ++c) {
    w.Sample("ombrix_quantile_goaways_sent_total", {{"code", Http2ErrorName(c)}}, goaways[c]);
  }
  w.Family("ombrix_quantile_log_lines_dropped_total", "counter",
           "Log lines dropped because the log's reader stalled or was gone.");
  // Without a logger the family still appears, with 0.
  w.Sample("ombrix_quantile_log_lines_dropped_total", {},
           log_ != nullptr ? log_->dropped_lines() : uint64_t{0});
  w.Family("ombrix_quantile_drains_total", "counter", "Graceful drains started.");
  w.Sample("ombrix_quantile_drains_total", {}, drains_.load(std::memory_order_relaxed));
  w.Family("ombrix_quantile_health_serving", "gauge",
           "1 while the service answers SERVING, 0 otherwise.");
  w.Sample("ombrix_quantile_health_serving", {},
           uint64_t{serving_.load(std::memory_order_relaxed) ? 1u : 0u});
  w.Family("ombrix_quantile_build_info", "gauge", "Always 1; the version as a label.");
  w.Sample("ombrix_quantile_build_info", {{"version", version_}}, uint64_t{1});

  // Read after the lock is released, once per render.
  const ProcessStats p = ReadProcessStats();
  if (p.cpu_seconds) {
    w.Family("process_cpu_seconds_total", "counter", "User and system CPU time in seconds.");
    w.Sample("process_cpu_seconds_total", {}, *p.cpu_seconds);
  }
  if (p.resident_bytes) {
    w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    w.Sample("process_resident_memory_bytes", {}, *p.resident_bytes);
  }
  if (p.open_fds) {
    w.Family("process_open_fds", "gauge", "Open file descriptors.");
    w.Sample("process_open_fds", {}, *p.open_fds);
  }
  if (p.max_fds) {
    w.Family("process_max_fds", "gauge", "Limit of open file descriptors.");
    w.Sample("process_max_fds", {}, *p.max_fds);
  }
  if (p.start_time_seconds) {
    w.Family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
    w.Sample("process_start_time_seconds", {}, *p.start_time_seconds);
  }
  return w.Take();
}

}  // namespace ombrix::metrics
