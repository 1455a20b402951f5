#include "service/openrc.h"

#include "common/quote.h"

namespace ombrix::service {
namespace {

// OpenRC reads `command` twice: when it sources the script, and again when
// supervise-daemon's start evaluates it unquoted (eval ... $command ...).
// A path with characters that mean something to the shell is therefore
// written single-quoted for the first reading, with each such character
// escaped by a backslash for the second. Between the two readings the
// shell splits the value at blanks (each keeps its backslash, so eval joins
// the pieces back) and expands patterns, so *, ? and [ cannot be written.
Result<std::string> EscapedForEval(std::string_view path) {
  if (path.find_first_of("*?[") != std::string_view::npos) {
    return Error::FailedPrecondition("an OpenRC script cannot name the executable's path " +
                                     Quote(path) +
                                     " (it holds *, ? or [, which OpenRC would expand)");
  }
  std::string value;
  for (char c : path) {
    if (!ShellPlain(c) && static_cast<unsigned char>(c) < 0x80) value += '\\';
    value += c;
  }
  return ShellWord(value);  // single-quoted: the value holds backslashes
}

bool NeedsEscaping(std::string_view path) {
  for (char c : path) {
    if (!ShellPlain(c) && static_cast<unsigned char>(c) < 0x80) return true;
  }
  return false;
}

}  // namespace

Result<std::string> RenderOpenRCScript(const ServiceDescription& d) {
  if (Status s = CheckExecutablePath(d.executable); !s.ok()) return s.error();
  std::string args;
  for (const std::string& a : d.arguments) args += a + " ";
  std::string text =
      "#!/sbin/openrc-run\n"
      "supervisor=supervise-daemon\n"
      "name=" +
      DoubleQuoted(d.display_name) +
      "\n"
      "description=" +
      DoubleQuoted(d.description) + "\n";
  if (!NeedsEscaping(d.executable)) {
    return text + "command=" + d.executable +
           "\n"
           "command_args=" +
           DoubleQuoted(args) +
           "\n"
           "name=$(basename \"$(readlink -f \"$command\")\")\n"
           "supervise_daemon_args=\"--stdout /var/log/${name}.log "
           "--stderr /var/log/${name}.err\"\n";
  }
  // The name and the log paths go through the second reading as well, so
  // that a file name with blanks or quotes stays one word.
  Result<std::string> command = EscapedForEval(d.executable);
  if (!command.ok()) return command;
  return text + "command=" + command.value() +
         "\n"
         "command_args=" +
         DoubleQuoted(args) +
         "\n"
         "eval \"name=\\$(basename \\\"\\$(readlink -f $command)\\\")\"\n"
         "supervise_daemon_args=\"--stdout \\\"/var/log/\\${name}.log\\\" "
         "--stderr \\\"/var/log/\\${name}.err\\\"\"\n";
}

Status OpenRCService::Install() {
  Status s = CreateDefinition(
      ops_, Path(), [this] { return RenderOpenRCScript(d_); }, CreateMode::kExecutableFirst);
  if (!s.ok()) return s;
  return RunInOrder(ops_, {{"rc-update", "add", d_.name}});
}

Status OpenRCService::Uninstall() {
  Status s = ops_.Remove(Path());
  if (!s.ok()) return s;
  return RunInOrder(ops_, {{"rc-update", "delete", d_.name}});
}

}  // namespace ombrix::service
