#include "service/systemd.h"

namespace ombrix::service {

std::string RenderSystemdUnit(const ServiceDescription& d) {
  std::string exec_start = SpaceEscaped(d.executable);
  for (const std::string& a : d.arguments) exec_start += " " + Quoted(a);
  return "[Unit]\n"
         "Description=" + d.description + "\n"
         "ConditionFileIsExecutable=" + SpaceEscaped(d.executable) + "\n"
         "\n"
         "[Service]\n"
         "StartLimitInterval=5\n"
         "StartLimitBurst=10\n"
         "ExecStart=" + exec_start + "\n"
         "Restart=always\n"
         "RestartSec=120\n"
         "EnvironmentFile=-/etc/sysconfig/" + d.name + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

Status SystemdService::Install() {
  Status s = CreateDefinition(ops_, Path(), [this] { return RenderSystemdUnit(d_); },
                              CreateMode::kWriteOnly);
  if (!s.ok()) return s;
  return RunInOrder(ops_, {{"systemctl", "enable", d_.name + ".service"},
                           {"systemctl", "daemon-reload"}});
}

Status SystemdService::Uninstall() {
  Status s = RunInOrder(ops_, {{"systemctl", "disable", d_.name + ".service"}});
  if (!s.ok()) return s;
  return ops_.Remove(Path());
}

}  // namespace ombrix::service
