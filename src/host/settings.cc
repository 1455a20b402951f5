/*
 * Turns environment texts into rpc::Limits. Each entry of a table of duration settings ties a
 * variable name to a member pointer into Limits and to a least nonzero value. ParseDuration scans
 * groups of digits and letters, matches units only in a fixed order, and sums milliseconds up to
 * kLongestSetting. ReadServerSettings applies each set variable in table order and then the
 * keepalive switch, stopping at the first bad value with an error that names the variable and
 * quotes its text.
 */
#include "host/settings.h"

#include <cstdint>
#include <string>

#include "common/quote.h"

namespace ombrix::host {
namespace {

using rpc::Clock;
using rpc::Limits;

constexpr char kNotDuration[] = "not a duration";

struct Unit {
  std::string_view name;
  // The unit's length in clock ticks, converted to milliseconds when a group is summed.
  Clock::duration length;
};
// In the order they must come.
constexpr Unit kUnits[] = {
    {"h", std::chrono::hours(1)},
    {"m", std::chrono::minutes(1)},
    {"s", std::chrono::seconds(1)},
    {"ms", std::chrono::milliseconds(1)},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// One setting: its variable and where its value goes.
struct DurationSetting {
  const char* name;
  // A pointer to a Limits member, written through `limits.*setting.field`.
  Clock::duration Limits::*field;
  // A value above 0 must be at least this (0 still switches it off).
  Clock::duration least;
};

const DurationSetting kDurations[] = {
    {"OMBRIX_QUANTILE_DRAIN_TIMEOUT", &Limits::drain_timeout, Clock::duration::zero()},
    {"OMBRIX_QUANTILE_MAX_CONNECTION_IDLE", &Limits::max_connection_idle, Clock::duration::zero()},
    {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE", &Limits::max_connection_age, Clock::duration::zero()},
    {"OMBRIX_QUANTILE_MAX_CONNECTION_AGE_GRACE", &Limits::max_connection_age_grace,
     Clock::duration::zero()},
    // Pings more often than once a second would only burden the clients.
    {"OMBRIX_QUANTILE_KEEPALIVE_TIME", &Limits::keepalive_time, std::chrono::seconds(1)},
    {"OMBRIX_QUANTILE_KEEPALIVE_TIMEOUT", &Limits::keepalive_timeout, Clock::duration::zero()},
    {"OMBRIX_QUANTILE_KEEPALIVE_MIN_TIME", &Limits::keepalive_min_time, Clock::duration::zero()},
};

constexpr char kPermitWithoutCalls[] = "OMBRIX_QUANTILE_KEEPALIVE_PERMIT_WITHOUT_CALLS";

Error Invalid(const char* name, std::string_view value, const std::string& reason) {
  return Error::InvalidArgument(std::string("invalid ") + name + " " + Quote(value) + ": " +
                                reason);
}

}  // namespace

Result<Clock::duration> ParseDuration(std::string_view text) {
  // A bare "0" is the only unitless text accepted; "0s" reaches zero through the general loop.
  if (text == "0") return Clock::duration::zero();
  if (text.empty()) return Error::InvalidArgument(kNotDuration);
  // Counted in milliseconds, the smallest unit; a group beyond the
  // longest setting is out of range, however many digits it has.
  constexpr int64_t kLongestMs = std::chrono::milliseconds(kLongestSetting).count();
  int64_t total_ms = 0;
  bool too_long = false;
  size_t next_unit = 0;  // units before this one are used up
  size_t at = 0;
  while (at < text.size()) {
    const size_t digits = at;
    int64_t number = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      // Digits stop accumulating once the number passes kLongestMs (31,536,000,000), so even a
      // long run of digits stays within int64 and is still caught as too long.
      if (number <= kLongestMs) number = number * 10 + (text[at] - '0');
    }
    const size_t letters = at;
    while (at < text.size() && IsLetter(text[at])) ++at;
    // Every group needs at least one digit followed by at least one letter, so "h5", "5" and "5m3"
    // fail.
    if (letters == digits || at == letters) return Error::InvalidArgument(kNotDuration);
    const std::string_view unit = text.substr(letters, at - letters);
    // The letter run is compared whole, so "ms" never matches "m". The search starts after the
    // last unit used: in "1m30s", m is found at index 1 and s at 2, while "1s1m" or "1s1s" find
    // nothing and fail.
    size_t u = next_unit;
    while (u < std::size(kUnits) && kUnits[u].name != unit) ++u;
    if (u == std::size(kUnits)) return Error::InvalidArgument(kNotDuration);
    next_unit = u + 1;
    const int64_t unit_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(kUnits[u].length).count();
    // An oversized group is only marked. Parsing goes on, so a later syntax error still reports
    // "not a duration" rather than out of range.
    if (number > kLongestMs / unit_ms) {
      too_long = true;
    } else {
      // No overflow: each term is at most kLongestMs and there are at most four groups.
      total_ms += number * unit_ms;
    }
  }
  // The sum is checked too: in "8760h1ms" each group fits, but the total exceeds the bound.
  if (too_long || total_ms > kLongestMs) {
    return Error::OutOfRange("out of range (at most " + std::to_string(kLongestSetting.count()) +
                             "h)");
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(total_ms));
}

Result<bool> ParseSwitch(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return Error::InvalidArgument("not a boolean (true, false, 1 or 0)");
}

Result<Limits> ReadServerSettings(const EnvLookup& lookup, const Limits& base) {
  Limits limits = base;
  const auto value_of = [&lookup](const char* name) -> std::string_view {
    const char* value = lookup(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  };
  for (const DurationSetting& setting : kDurations) {
    const std::string_view text = value_of(setting.name);
    if (text.empty()) continue;
    Result<Clock::duration> d = ParseDuration(text);
    if (!d.ok()) return Invalid(setting.name, text, d.error().message);
    // Zero passes whatever the minimum: KEEPALIVE_TIME "500ms" fails with "out of range (0, or 1s
    // to 8760h)", while "0" is taken.
    if (d.value() != Clock::duration::zero() && d.value() < setting.least) {
      return Invalid(
          setting.name, text,
          "out of range (0, or " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(setting.least).count()) +
              "s to " + std::to_string(kLongestSetting.count()) + "h)");
    }
    // Earlier settings are already written into the local copy, but a later error discards the
    // whole copy, so `base` is never partly applied.
    limits.*setting.field = d.value();
  }
  // The switch is read after every duration, so a bad duration is reported before a bad switch.
  if (const std::string_view text = value_of(kPermitWithoutCalls); !text.empty()) {
    Result<bool> on = ParseSwitch(text);
    if (!on.ok()) return Invalid(kPermitWithoutCalls, text, on.error().message);
    limits.keepalive_permit_without_calls = on.value();
  }
  return limits;
}

}  // namespace ombrix::host
