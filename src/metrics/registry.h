// The server's metrics as one page: the event loops' own counts (one
// CallMetrics each), the service's state (drains, health), the log's
// dropped lines, the build and the process. Rendering sums the loops'
// counts at the moment of the scrape.
//
// Names and labels (gRPC's OpenTelemetry metrics in Prometheus form):
//   grpc_server_call_started_total{grpc_method}
//   grpc_server_call_duration_seconds{grpc_method,grpc_status}
//   grpc_server_call_sent_total_compressed_message_size_bytes{...}
//   grpc_server_call_rcvd_total_compressed_message_size_bytes{...}
// grpc_method is the method's full name without its leading slash
// ("quantile.Quantile/GetQuantile"), or "other" for any path that no
// registered method has; grpc_status is the status code's name ("OK",
// "INVALID_ARGUMENT", "UNIMPLEMENTED"). A histogram series appears once a
// call of that method has ended with that status; started_total is there
// for every method, from 0.
//   ombrix_quantile_connections_open, ..._connections_accepted_total,
//   ..._streams_refused_total, ..._goaways_sent_total{code} (the HTTP/2
//   error code's name), ..._log_lines_dropped_total, ..._drains_total,
//   ..._health_serving (1 or 0), ..._build_info{version} (always 1),
//   process_cpu_seconds_total, process_resident_memory_bytes,
//   process_open_fds, process_max_fds, process_start_time_seconds.
#ifndef OMBRIX_METRICS_REGISTRY_H_
#define OMBRIX_METRICS_REGISTRY_H_

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_logger.h"
#include "metrics/call_metrics.h"

namespace ombrix::metrics {

class Registry {
 public:
  // `version` is the program's; `log` (optional, must outlive the
  // registry) is the logger whose dropped lines are reported.
  explicit Registry(std::string version, const LineLogger* log = nullptr);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A new set of counts for one event loop serving `methods` (see
  // CallMetrics); it lives as long as the registry, and its counts stay in
  // the page after the loop has ended. Thread-safe; not for the call path.
  CallMetrics& AddShard(const std::vector<std::string_view>& methods);

  // The service's state. Thread-safe.
  void CountDrain() { drains_.fetch_add(1, std::memory_order_relaxed); }
  void SetServing(bool serving) { serving_.store(serving, std::memory_order_relaxed); }

  // The page, in the text exposition format 0.0.4. Thread-safe.
  std::string Render() const;

 private:
  const std::string version_;
  const LineLogger* const log_;
  std::atomic<uint64_t> drains_{0};
  std::atomic<bool> serving_{false};
  mutable std::mutex mu_;  // guards shards_ (the list, not the counts)
  std::deque<std::unique_ptr<CallMetrics>> shards_;
};

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_REGISTRY_H_
