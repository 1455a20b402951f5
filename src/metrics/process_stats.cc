/*
 * Gathers the process's figures from getrusage, getrlimit and the Linux /proc files, reading them
 * fresh on each call of ReadProcessStats. Each helper returns an empty optional on any failure, so
 * a missing source empties only its own field.
 */
#include "metrics/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ombrix::metrics {
namespace {

// Accepts only text that is all decimal digits. A sign, a leading space, any trailing character
// such as a newline, or a value beyond 64 bits gives an empty result.
std::optional<uint64_t> ReadWhole(std::string_view text) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  // The second statm field counts resident pages, so 1000 pages at 4096 bytes a page give 4096000
  // bytes.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<uint64_t> OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  uint64_t n = 0;
  while (const dirent* e = readdir(dir)) {
    // Skips the . and .. entries.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the directory's own descriptor, open while it is read
}

// The boot time (btime of /proc/stat) plus the process's start in clock
// ticks after boot (field 22 of /proc/self/stat).
std::optional<double> StartTime() {
  std::ifstream proc_stat("/proc/stat");
  std::string line;
  std::optional<uint64_t> boot;
  // Scans every line, so the last btime line wins.
  while (std::getline(proc_stat, line)) {
    if (line.compare(0, 6, "btime ") == 0) boot = ReadWhole(std::string_view(line).substr(6));
  }
  if (!boot) return std::nullopt;
  std::ifstream self("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses: fields
  // are counted from the last ')'.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  // The first token after the ')' is field 3, so twenty reads leave field 22 in `field`.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  const std::optional<uint64_t> ticks = ReadWhole(field);
  if (!ticks) return std::nullopt;
  // Ticks become seconds at the clock rate, so 250 ticks at 100 per second add 2.5 s to the boot
  // time.
  return static_cast<double>(*boot) +
         static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

ProcessStats ReadProcessStats() {
  ProcessStats s;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    s.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  s.resident_bytes = ResidentBytes();
  s.open_fds = OpenFds();
  rlimit files{};
  // An unlimited soft limit leaves max_fds empty.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    s.max_fds = files.rlim_cur;
  }
  s.start_time_seconds = StartTime();
  return s;
}

}  // namespace ombrix::metrics
