/*
 * Renders an Upstart job file from a service description and installs it, choosing from the
 * installed initctl's version whether the job is stopped with SIGINT. UpstartVersion scans the
 * "--version" output for a well-formed version. UpstartKillsWithInt compares that version with
 * 0.6.5 and falls back to INT when the run or the parse fails. Install hands a render callback to
 * CreateDefinition, so initctl is queried inside that callback.
 */
#include "service/upstart.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/quote.h"
#include "numeric/number_read.h"
#include "service/template.h"

namespace ombrix::service {

namespace {

// The job file; {{...}} are filled in by RenderUpstartJob. {{kill_signal}}
// is the "kill signal INT" stanza with its blank line, or nothing.
constexpr std::string_view kJobTemplate = R"(# {{description}}

description    {{display_name}}

{{kill_signal}}start on filesystem or runlevel [2345]
stop on runlevel [!2345]

respawn
respawn limit 10 5
umask 022

console none

pre-start script
    test -x {{executable}} || { stop; exit 0; }
end script

script
    if [ -f /etc/sysconfig/{{name}} ]; then
        set -a
        . /etc/sysconfig/{{name}}
        set +a
    fi

    exec {{command}}
end script
)";

}  // namespace

Result<std::string> RenderUpstartJob(const ServiceDescription& d, bool kill_signal_int) {
  if (Status s = CheckExecutablePath(d.executable); !s.ok()) return s.error();
  // The same shell word serves as the test -x target and as the head of the exec line, so both
  // name one program.
  const std::string executable = ShellWord(d.executable);
  std::string command = executable;
  for (const std::string& a : d.arguments) command += " " + DoubleQuoted(a);
  return FillTemplate(kJobTemplate, {{"description", d.description},
                                     {"display_name", DoubleQuoted(d.display_name)},
                                     {"kill_signal", kill_signal_int ? "kill signal INT\n\n" : ""},
                                     {"executable", executable},
                                     {"name", d.name},
                                     {"command", command}});
}

namespace {

// The version in "initctl (upstart MAJOR.MINOR.PATCH)", each part a number
// up to 1,000,000; nothing when the text holds no such version.
std::optional<std::array<int, 3>> UpstartVersion(std::string_view text) {
  constexpr std::string_view kPrefix = "initctl (upstart ";
  // Each occurrence of the prefix is tried in turn, so a malformed one does not hide a later valid
  // one.
  for (size_t at = text.find(kPrefix); at != std::string_view::npos;
       at = text.find(kPrefix, at + 1)) {
    std::string_view rest = text.substr(at + kPrefix.size());
    std::array<int, 3> version{};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
      const char after = i < 2 ? '.' : ')';
      Result<int64_t> n = numeric::ReadDecimalInt64(rest.substr(0, digits));
      // A part needs at least one digit, its separator ('.' twice, then ')') and a value up to
      // 1,000,000, which keeps the int cast exact; "initctl (upstart 1.12.1)" gives {1, 12, 1}.
      ok = digits > 0 && digits < rest.size() && rest[digits] == after && n.ok() &&
           n.value() <= 1000000;
      if (ok) version[i] = static_cast<int>(n.value());
      rest.remove_prefix(std::min(digits + 1, rest.size()));
    }
    if (ok) return version;
  }
  return std::nullopt;
}

}  // namespace

bool UpstartKillsWithInt(SystemOps& ops) {
  Result<std::string> out = ops.Run({"/sbin/initctl", "--version"}, true);
  if (!out.ok()) return true;
  const std::optional<std::array<int, 3>> version = UpstartVersion(out.value());
  if (!version) return true;
  // std::array compares element by element: 0.6.5 itself gives false, while 0.6.6 and 1.0.0 give
  // true.
  return *version > std::array<int, 3>{0, 6, 5};
}

Status UpstartService::Install() {
  return CreateDefinition(
      ops_, Path(), [this] { return RenderUpstartJob(d_, UpstartKillsWithInt(ops_)); },
      CreateMode::kTruncate);
}

}  // namespace ombrix::service
