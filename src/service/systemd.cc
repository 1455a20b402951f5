#include "service/systemd.h"

#include "common/quote.h"
#include "common/text.h"
#include "service/template.h"

namespace ombrix::service {
namespace {

// The executable's path as the two lines that name it read it back. Both
// read "%%" as one percent sign (a lone "%" starts a specifier). ExecStart
// also unescapes "\x20" to a blank (it substitutes variables in the
// arguments only, so "$" stays as it is); ConditionFileIsExecutable
// unescapes nothing, so a blank stays a blank there.
std::string UnitPath(std::string_view path, bool exec_start) {
  std::string out;
  for (char c : path) {
    if (c == '%') {
      out += "%%";
    } else if (exec_start && c == ' ') {
      out += "\\x20";
    } else {
      out += c;
    }
  }
  return out;
}

// systemd refuses to start a program whose path holds a quote or a
// backslash, refuses a unit that is not UTF-8, and trims a blank at the end
// of a value.
Status CheckUnitPath(std::string_view path) {
  if (Status s = CheckExecutablePath(path); !s.ok()) return s;
  if (path.find_first_of("'\"\\") != std::string_view::npos || path.back() == ' ' ||
      !IsValidUtf8(path)) {
    return Error::FailedPrecondition(
        "a systemd unit cannot name the executable's path " + Quote(path) +
        " (a quote, a backslash, a blank at the end or bytes that are not UTF-8)");
  }
  return Status::Ok();
}

// The unit file; {{...}} are filled in by RenderSystemdUnit.
constexpr std::string_view kUnitTemplate = R"([Unit]
Description={{description}}
ConditionFileIsExecutable={{condition_path}}

[Service]
StartLimitInterval=5
StartLimitBurst=10
ExecStart={{exec_start}}
Restart=always
RestartSec=120
EnvironmentFile=-/etc/sysconfig/{{name}}

[Install]
WantedBy=multi-user.target
)";

}  // namespace

Result<std::string> RenderSystemdUnit(const ServiceDescription& d) {
  if (Status s = CheckUnitPath(d.executable); !s.ok()) return s.error();
  std::string exec_start = UnitPath(d.executable, true);
  for (const std::string& a : d.arguments) exec_start += " " + DoubleQuoted(a);
  return FillTemplate(kUnitTemplate, {{"description", d.description},
                                      {"condition_path", UnitPath(d.executable, false)},
                                      {"exec_start", exec_start},
                                      {"name", d.name}});
}

Status SystemdService::Install() {
  Status s = CreateDefinition(
      ops_, Path(), [this] { return RenderSystemdUnit(d_); }, CreateMode::kWriteOnly);
  if (!s.ok()) return s;
  return RunInOrder(
      ops_, {{"systemctl", "enable", d_.name + ".service"}, {"systemctl", "daemon-reload"}});
}

Status SystemdService::Uninstall() {
  Status s = RunInOrder(ops_, {{"systemctl", "disable", d_.name + ".service"}});
  if (!s.ok()) return s;
  return ops_.Remove(Path());
}

}  // namespace ombrix::service
