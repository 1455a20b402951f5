#include "service/sysv.h"

#include "common/quote.h"
#include "service/template.h"

namespace ombrix::service {
namespace {

// The init script; {{...}} are filled in by RenderSysVScript. It starts the
// command with "exec" under eval, so that a path written as a quoted shell
// word still names one program, and the PID the script records is the
// server's own.
constexpr std::string_view kScriptTemplate = R"sh(#!/bin/sh
# chkconfig: - 99 01
# description: {{description}}
# processname: {{executable}}

### BEGIN INIT INFO
# Provides:          {{executable}}
# Required-Start:
# Required-Stop:
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: {{display_name}}
# Description:       {{description}}
### END INIT INFO

cmd="{{cmd}}"

name=$(basename "$(readlink -f "$0")")
pid_file="/var/run/$name.pid"
stdout_log="/var/log/$name.log"
stderr_log="/var/log/$name.err"

[ -e "/etc/sysconfig/$name" ] && . "/etc/sysconfig/$name"

get_pid() {
    cat "$pid_file"
}

is_running() {
    [ -f "$pid_file" ] && cat "/proc/$(get_pid)/stat" > /dev/null 2>&1
}

case "$1" in
    start)
        if is_running; then
            echo "Already started"
        else
            echo "Starting $name"
            eval "exec $cmd" >> "$stdout_log" 2>> "$stderr_log" &
            echo $! > "$pid_file"
            if ! is_running; then
                echo "Unable to start, see $stdout_log and $stderr_log"
                exit 1
            fi
        fi
    ;;
    stop)
        if is_running; then
            printf '%s' "Stopping $name.."
            kill "$(get_pid)"
            for i in 1 2 3 4 5 6 7 8 9 10
            do
                if ! is_running; then
                    break
                fi
                printf '%s' "."
                sleep 1
            done
            echo
            if is_running; then
                echo "Not stopped; may still be shutting down or shutdown may have failed"
                exit 1
            else
                echo "Stopped"
                if [ -f "$pid_file" ]; then
                    rm "$pid_file"
                fi
            fi
        else
            echo "Not running"
        fi
    ;;
    restart)
        "$0" stop
        if is_running; then
            echo "Unable to stop, will not attempt to start"
            exit 1
        fi
        "$0" start
    ;;
    status)
        if is_running; then
            echo "Running"
        else
            echo "Stopped"
            exit 1
        fi
    ;;
    *)
        echo "Usage: $0 {start|stop|restart|status}"
        exit 1
    ;;
esac
exit 0
)sh";

}  // namespace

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
  return FillTemplate(kScriptTemplate, {{"description", d.description},
                                        {"executable", d.executable},
                                        {"display_name", d.display_name},
                                        {"cmd", cmd}});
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
