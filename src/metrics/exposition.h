// Prometheus' text exposition format, version 0.0.4: a family's "# HELP"
// and "# TYPE" lines, then one line per sample, "name{label="value",...}
// value". Label values escape backslash, double quote and newline; help
// texts backslash and newline.
#ifndef OMBRIX_METRICS_EXPOSITION_H_
#define OMBRIX_METRICS_EXPOSITION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::metrics {

// The Content-Type of a page in this format.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

// "\\" for a backslash, "\"" for a double quote, "\n" for a newline.
std::string EscapeLabelValue(std::string_view value);
// "\\" for a backslash, "\n" for a newline.
std::string EscapeHelp(std::string_view text);
// The shortest decimal that reads back as `value` ("5e-06", "0.25", "10"),
// or "+Inf", "-Inf", "NaN".
std::string FormatNumber(double value);

// Appends to one page.
class TextWriter {
 public:
  // "# HELP name help" and "# TYPE name type" (counter, gauge, histogram).
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const std::vector<Label>& labels, uint64_t value);
  void Sample(std::string_view name, const std::vector<Label>& labels, double value);
  // The lines of one histogram: name_bucket{...,le="bound"} with the
  // cumulative counts, le="+Inf" last, then name_sum and name_count.
  // `buckets` holds each bucket's own count (bounds.size() + 1 of them);
  // bounds and sum are in whole units, written as units / `divisor` (an
  // exact quotient: 5000 ns / 1e9 is written 5e-06).
  void Histogram(std::string_view name, const std::vector<Label>& labels, const uint64_t* bounds,
                 size_t bound_count, const uint64_t* buckets, uint64_t sum, double divisor);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Line(std::string_view name, std::string_view suffix, const std::vector<Label>& labels,
            std::string_view value);

  std::string out_;
};

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_EXPOSITION_H_
