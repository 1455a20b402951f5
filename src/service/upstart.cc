#include "service/upstart.h"

#include <regex>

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

bool UpstartKillsWithInt(SystemOps& ops) {
  Result<std::string> out = ops.Run({"/sbin/initctl", "--version"}, true);
  if (!out.ok()) return true;
  static const std::regex kVersion(R"(initctl \(upstart (\d+.\d+.\d+)\))");
  std::smatch m;
  if (!std::regex_search(out.value(), m, kVersion)) return true;
  const std::string version = m[1].str();
  // The pattern's dots match any character: split at real dots only.
  int parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? version.find('.', start) : version.size();
    if (dot == std::string::npos) return true;
    Result<int64_t> n = numeric::ReadDecimalInt64(version.substr(start, dot - start));
    if (!n.ok() || n.value() > 1000000) return true;
    parts[i] = static_cast<int>(n.value());
    start = dot + 1;
  }
  const int minimum[3] = {0, 6, 5};
  for (int i = 0; i < 3; ++i) {
    if (parts[i] != minimum[i]) return parts[i] > minimum[i];
  }
  return false;  // exactly 0.6.5
}

Status UpstartService::Install() {
  return CreateDefinition(
      ops_, Path(), [this] { return RenderUpstartJob(d_, UpstartKillsWithInt(ops_)); },
      CreateMode::kTruncate);
}

}  // namespace ombrix::service
