#include "service/openrc.h"

#include "common/quote.h"
#include "service/template.h"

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

// The script for a path plain to the shell; {{...}} are filled in by
// RenderOpenRCScript.
constexpr std::string_view kPlainTemplate = R"sh(#!/sbin/openrc-run
supervisor=supervise-daemon
name={{display_name}}
description={{description}}
command={{command}}
command_args={{command_args}}
name=$(basename "$(readlink -f "$command")")
supervise_daemon_args="--stdout /var/log/${name}.log --stderr /var/log/${name}.err"
)sh";

// The script for a path that needs escaping (EscapedForEval): the name and
// the log paths go through the second reading as well, so that a file name
// with blanks or quotes stays one word.
constexpr std::string_view kEscapedTemplate = R"sh(#!/sbin/openrc-run
supervisor=supervise-daemon
name={{display_name}}
description={{description}}
command={{command}}
command_args={{command_args}}
eval "name=\$(basename \"\$(readlink -f $command)\")"
supervise_daemon_args="--stdout \"/var/log/\${name}.log\" --stderr \"/var/log/\${name}.err\""
)sh";

}  // namespace

Result<std::string> RenderOpenRCScript(const ServiceDescription& d) {
  if (Status s = CheckExecutablePath(d.executable); !s.ok()) return s.error();
  std::string args;
  for (const std::string& a : d.arguments) args += a + " ";
  const bool escaped = NeedsEscaping(d.executable);
  Result<std::string> command = escaped ? EscapedForEval(d.executable) : d.executable;
  if (!command.ok()) return command;
  return FillTemplate(escaped ? kEscapedTemplate : kPlainTemplate,
                      {{"display_name", DoubleQuoted(d.display_name)},
                       {"description", DoubleQuoted(d.description)},
                       {"command", command.value()},
                       {"command_args", DoubleQuoted(args)}});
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
