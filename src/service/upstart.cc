#include "service/upstart.h"

#include <regex>

#include "common/quote.h"
#include "numeric/number_read.h"

namespace ombrix::service {

Result<std::string> RenderUpstartJob(const ServiceDescription& d, bool kill_signal_int) {
  if (Status s = CheckExecutablePath(d.executable); !s.ok()) return s.error();
  std::string exec = ShellWord(d.executable);
  for (const std::string& a : d.arguments) exec += " " + DoubleQuoted(a);
  const std::string sysconfig = "/etc/sysconfig/" + d.name;
  std::string text = "# " + d.description +
                     "\n"
                     "\n"
                     "description    " +
                     DoubleQuoted(d.display_name) +
                     "\n"
                     "\n";
  if (kill_signal_int) text += "kill signal INT\n\n";
  text +=
      "start on filesystem or runlevel [2345]\n"
      "stop on runlevel [!2345]\n"
      "\n"
      "respawn\n"
      "respawn limit 10 5\n"
      "umask 022\n"
      "\n"
      "console none\n"
      "\n"
      "pre-start script\n"
      "    test -x " +
      ShellWord(d.executable) +
      " || { stop; exit 0; }\n"
      "end script\n"
      "\n"
      "script\n"
      "    if [ -f " +
      sysconfig +
      " ]; then\n"
      "        set -a\n"
      "        . " +
      sysconfig +
      "\n"
      "        set +a\n"
      "    fi\n"
      "\n"
      "    exec " +
      exec +
      "\n"
      "end script\n";
  return text;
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
