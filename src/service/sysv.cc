#include "service/sysv.h"

#include "common/quote.h"

namespace ombrix::service {

// The script starts the command with "exec" under eval, so that a path
// written as a quoted shell word still names one program, and the PID the
// script records is the server's own.
Result<std::string> RenderSysVScript(const ServiceDescription& d) {
  if (Status s = CheckExecutablePath(d.executable); !s.ok()) return s.error();
  // cmd is assigned in double quotes: the word keeps its own quoting, and
  // the characters still special there are escaped.
  std::string cmd;
  for (char c : ShellWord(d.executable)) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') cmd += '\\';
    cmd += c;
  }
  for (const std::string& a : d.arguments) cmd += " " + DoubleQuoted(a);
  return "#!/bin/sh\n"
         "# chkconfig: - 99 01\n"
         "# description: " +
         d.description +
         "\n"
         "# processname: " +
         d.executable +
         "\n"
         "\n"
         "### BEGIN INIT INFO\n"
         "# Provides:          " +
         d.executable +
         "\n"
         "# Required-Start:\n"
         "# Required-Stop:\n"
         "# Default-Start:     2 3 4 5\n"
         "# Default-Stop:      0 1 6\n"
         "# Short-Description: " +
         d.display_name +
         "\n"
         "# Description:       " +
         d.description +
         "\n"
         "### END INIT INFO\n"
         "\n"
         "cmd=\"" +
         cmd +
         "\"\n"
         "\n"
         "name=$(basename \"$(readlink -f \"$0\")\")\n"
         "pid_file=\"/var/run/$name.pid\"\n"
         "stdout_log=\"/var/log/$name.log\"\n"
         "stderr_log=\"/var/log/$name.err\"\n"
         "\n"
         "[ -e \"/etc/sysconfig/$name\" ] && . \"/etc/sysconfig/$name\"\n"
         "\n"
         "get_pid() {\n"
         "    cat \"$pid_file\"\n"
         "}\n"
         "\n"
         "is_running() {\n"
         "    [ -f \"$pid_file\" ] && cat \"/proc/$(get_pid)/stat\" > /dev/null 2>&1\n"
         "}\n"
         "\n"
         "case \"$1\" in\n"
         "    start)\n"
         "        if is_running; then\n"
         "            echo \"Already started\"\n"
         "        else\n"
         "            echo \"Starting $name\"\n"
         "            eval \"exec $cmd\" >> \"$stdout_log\" 2>> \"$stderr_log\" &\n"
         "            echo $! > \"$pid_file\"\n"
         "            if ! is_running; then\n"
         "                echo \"Unable to start, see $stdout_log and $stderr_log\"\n"
         "                exit 1\n"
         "            fi\n"
         "        fi\n"
         "    ;;\n"
         "    stop)\n"
         "        if is_running; then\n"
         "            printf '%s' \"Stopping $name..\"\n"
         "            kill \"$(get_pid)\"\n"
         "            for i in 1 2 3 4 5 6 7 8 9 10\n"
         "            do\n"
         "                if ! is_running; then\n"
         "                    break\n"
         "                fi\n"
         "                printf '%s' \".\"\n"
         "                sleep 1\n"
         "            done\n"
         "            echo\n"
         "            if is_running; then\n"
         "                echo \"Not stopped; may still be shutting down or shutdown may have "
         "failed\"\n"
         "                exit 1\n"
         "            else\n"
         "                echo \"Stopped\"\n"
         "                if [ -f \"$pid_file\" ]; then\n"
         "                    rm \"$pid_file\"\n"
         "                fi\n"
         "            fi\n"
         "        else\n"
         "            echo \"Not running\"\n"
         "        fi\n"
         "    ;;\n"
         "    restart)\n"
         "        \"$0\" stop\n"
         "        if is_running; then\n"
         "            echo \"Unable to stop, will not attempt to start\"\n"
         "            exit 1\n"
         "        fi\n"
         "        \"$0\" start\n"
         "    ;;\n"
         "    status)\n"
         "        if is_running; then\n"
         "            echo \"Running\"\n"
         "        else\n"
         "            echo \"Stopped\"\n"
         "            exit 1\n"
         "        fi\n"
         "    ;;\n"
         "    *)\n"
         "        echo \"Usage: $0 {start|stop|restart|status}\"\n"
         "        exit 1\n"
         "    ;;\n"
         "esac\n"
         "exit 0\n";
}

Status SysVService::Install() {
  Status s = CreateDefinition(
      ops_, Path(), [this] { return RenderSysVScript(d_); }, CreateMode::kExecutableAfter);
  if (!s.ok()) return s;
  // Links that cannot be made (already there, no such folder) are skipped.
  for (const char* level : {"2", "3", "4", "5"}) {
    static_cast<void>(ops_.Symlink(Path(), std::string("/etc/rc") + level + ".d/S50" + d_.name));
  }
  for (const char* level : {"0", "1", "6"}) {
    static_cast<void>(ops_.Symlink(Path(), std::string("/etc/rc") + level + ".d/K02" + d_.name));
  }
  return Status::Ok();
}

}  // namespace ombrix::service
