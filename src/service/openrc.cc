#include "service/openrc.h"

namespace ombrix::service {

// The command path is one shell word: written plainly when it needs no
// quoting, else single-quoted (a \x20 escape means nothing to the shell
// that reads this script).
std::string RenderOpenRCScript(const ServiceDescription& d) {
  std::string args;
  for (const std::string& a : d.arguments) args += a + " ";
  return "#!/sbin/openrc-run\n"
         "supervisor=supervise-daemon\n"
         "name=" + Quoted(d.display_name) + "\n"
         "description=" + Quoted(d.description) + "\n"
         "command=" + ShellWord(d.executable) + "\n"
         "command_args=" + Quoted(args) + "\n"
         "name=$(basename \"$(readlink -f \"$command\")\")\n"
         "supervise_daemon_args=\"--stdout /var/log/${name}.log "
         "--stderr /var/log/${name}.err\"\n";
}

Status OpenRCService::Install() {
  Status s = CreateDefinition(ops_, Path(), [this] { return RenderOpenRCScript(d_); },
                              CreateMode::kExecutableFirst);
  if (!s.ok()) return s;
  return RunInOrder(ops_, {{"rc-update", "add", d_.name}});
}

Status OpenRCService::Uninstall() {
  Status s = ops_.Remove(Path());
  if (!s.ok()) return s;
  return RunInOrder(ops_, {{"rc-update", "delete", d_.name}});
}

}  // namespace ombrix::service
