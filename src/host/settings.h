// The server's settings from the environment: connection lifetimes,
// keepalive, the ping policy and the bound on a stop. Read only when the
// program serves, before it listens; a malformed value ends the start.
#ifndef OMBRIX_HOST_SETTINGS_H_
#define OMBRIX_HOST_SETTINGS_H_

#include <functional>
#include <string_view>

#include "common/result.h"
#include "rpc/limits.h"

namespace ombrix::host {

// The value the environment holds for `name`, or null when it is not set:
// std::getenv in the program, a table in tests.
using EnvLookup = std::function<const char*(const char*)>;

// The longest duration a setting takes: a year.
inline constexpr std::chrono::hours kLongestSetting(8760);

// A duration: "0", or one or more groups of a whole number and a unit, the
// units h, m, s and ms, each at most once and in that order ("300ms",
// "1m30s", "2h"). No sign, no fraction, no blank. The error's message is
// the reason: "not a duration", or "out of range (at most 8760h)".
Result<rpc::Clock::duration> ParseDuration(std::string_view text);

// A switch: "true" or "1", "false" or "0". The error's message is the
// reason: "not a boolean (true, false, 1 or 0)".
Result<bool> ParseSwitch(std::string_view text);

// `base` with the settings that `lookup` finds (a variable set to an empty
// text counts as not set). The first malformed value, in the order of the
// table in settings.cc, is the error, its message
//   invalid OMBRIX_QUANTILE_NAME "VALUE": REASON
// with the value quoted as Quote quotes text.
Result<rpc::Limits> ReadServerSettings(const EnvLookup& lookup,
                                       const rpc::Limits& base = rpc::Limits());

}  // namespace ombrix::host

#endif  // OMBRIX_HOST_SETTINGS_H_
