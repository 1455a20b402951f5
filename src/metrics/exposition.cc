/*
 * Renders counts in Prometheus' text format. The escaping and number helpers feed TextWriter,
 * which appends family headers and sample lines to one growing string that text() shows and Take
 * hands out. Histogram turns per-bucket counts into the format's cumulative buckets and scales
 * whole units by a divisor.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace ombrix::metrics {

// Only these three characters change. Every other byte, including UTF-8 sequences, is copied as it
// is.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Unlike a label value, a help text keeps its double quotes unescaped.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars with no format gives the shortest text that reads back exactly. If it fails, the
  // result is an empty string.
  return std::string(buf, ec == std::errc() ? end : buf);
}

void TextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += EscapeHelp(help);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void TextWriter::Line(std::string_view name, std::string_view suffix,
                      const std::vector<Label>& labels, std::string_view value) {
  out_ += name;
  out_ += suffix;
  if (!labels.empty()) {
    out_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += labels[i].first;
      out_ += "=\"";
      out_ += EscapeLabelValue(labels[i].second);
      out_ += '"';
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void TextWriter::Sample(std::string_view name, const std::vector<Label>& labels, uint64_t value) {
  Line(name, "", labels, std::to_string(value));
}

void TextWriter::Sample(std::string_view name, const std::vector<Label>& labels, double value) {
  Line(name, "", labels, FormatNumber(value));
}

void TextWriter::Histogram(std::string_view name, const std::vector<Label>& labels,
                           const uint64_t* bounds, size_t bound_count, const uint64_t* buckets,
                           uint64_t sum, double divisor) {
  // The copy ends with an "le" label whose value is rewritten for each bucket, so the caller's
  // labels come first and le comes last.
  std::vector<Label> with_le = labels;
  with_le.emplace_back("le", "");
  uint64_t cumulative = 0;
  // Runs bound_count + 1 times and reads one bucket more than there are bounds. Example: bounds
  // {5000, 10000}, buckets {2, 0, 3}, divisor 1e9 give le="5e-06" 2, le="1e-05" 2 and le="+Inf" 5.
  for (size_t i = 0; i <= bound_count; ++i) {
    cumulative += buckets[i];
    const std::string le =
        i < bound_count ? FormatNumber(static_cast<double>(bounds[i]) / divisor) : "+Inf";
    with_le.back().second = le;
    Line(name, "_bucket", with_le, std::to_string(cumulative));
  }
  Line(name, "_sum", labels, FormatNumber(static_cast<double>(sum) / divisor));
  // The count is the running total after the +Inf bucket, so _count always equals the last bucket
  // line.
  Line(name, "_count", labels, std::to_string(cumulative));
}

}  // namespace ombrix::metrics
