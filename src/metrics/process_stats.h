// What the kernel says of this process, for the standard process_*
// metrics.
#ifndef OMBRIX_METRICS_PROCESS_STATS_H_
#define OMBRIX_METRICS_PROCESS_STATS_H_

#include <cstdint>
#include <optional>

namespace ombrix::metrics {

// Each field is empty when the kernel would not tell (no /proc).
struct ProcessStats {
  std::optional<double> cpu_seconds;         // user + system, all threads
  std::optional<uint64_t> resident_bytes;    // /proc/self/statm
  std::optional<uint64_t> open_fds;          // entries of /proc/self/fd
  std::optional<uint64_t> max_fds;           // the soft RLIMIT_NOFILE
  std::optional<double> start_time_seconds;  // since the Unix epoch
};

ProcessStats ReadProcessStats();

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_PROCESS_STATS_H_
