/*
 * Works out which init system the host runs by probing through SystemOps in a fixed order:
 * systemd, Upstart, OpenRC, and SysV as the fallback. It also provides shared helpers for service
 * management. Control maps an action verb to a service method. CreateDefinition writes a
 * definition file only when none exists. CheckExecutablePath vets the path a definition would
 * point to. RunInOrder runs a sequence of commands, stopping at the first failure.
 */
#include "service/init_system.h"

#include "common/quote.h"
#include "common/text.h"

namespace ombrix::service {
namespace {

bool IsSystemd(SystemOps& ops) {
  // The systemd run directory is enough; otherwise PID 1's command name is read and trimmed of
  // spaces and line endings.
  if (ops.Exists("/run/systemd/system")) return true;
  Result<std::string> comm = ops.ReadFile("/proc/1/comm");
  return comm.ok() && TrimChars(comm.value(), " \r\n") == "systemd";
}

bool IsUpstart(SystemOps& ops) {
  if (ops.Exists("/sbin/upstart-udev-bridge")) return true;
  if (!ops.Exists("/sbin/initctl")) return false;
  Result<std::string> out = ops.Run({"/sbin/initctl", "--version"}, true);
  // The probe counts only if the command succeeds and its output names upstart.
  return out.ok() && out.value().find("initctl (upstart") != std::string::npos;
}

// Whether a line of `inittab` holds "::sysinit:", then "openrc", then
// "sysinit" (an OpenRC system's sysinit entry).
bool HasOpenRCSysinit(std::string_view inittab) {
  while (!inittab.empty()) {
    const size_t end = inittab.find_first_of("\r\n");
    std::string_view line = inittab.substr(0, end);
    // Lines split on CR or LF alike; CRLF yields an empty line, which matches nothing.
    inittab.remove_prefix(end == std::string_view::npos ? inittab.size() : end + 1);
    size_t at = line.find("::sysinit:");
    if (at == std::string_view::npos) continue;
    // The searches start past "::sysinit:" (10 characters) and past "openrc" (6), so the three
    // words must appear in that order. For example, "::sysinit:/sbin/openrc sysinit" matches.
    at = line.find("openrc", at + 10);
    if (at != std::string_view::npos && line.find("sysinit", at + 6) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool IsOpenRC(SystemOps& ops) {
  if (ops.OnSearchPath("openrc-init")) return true;
  Result<std::string> inittab = ops.ReadFile("/etc/inittab");
  return inittab.ok() && HasOpenRCSysinit(inittab.value());
}

}  // namespace

const char* InitSystemName(InitSystem system) {
  switch (system) {
    case InitSystem::kSystemd:
      return "systemd";
    case InitSystem::kUpstart:
      return "upstart";
    case InitSystem::kOpenRC:
      return "openrc";
    case InitSystem::kSysV:
      return "sysv";
  }
  // Reached only for a value outside the enumerators.
  return "sysv";
}

// The order settles overlaps: a host showing signs of both systemd and Upstart reports systemd.
InitSystem DetectInitSystem(SystemOps& ops) {
  if (IsSystemd(ops)) return InitSystem::kSystemd;
  if (IsUpstart(ops)) return InitSystem::kUpstart;
  if (IsOpenRC(ops)) return InitSystem::kOpenRC;
  return InitSystem::kSysV;
}

Status Control(InitSystemService& service, std::string_view verb) {
  // Verbs match exactly and case-sensitively.
  if (verb == "start") return service.Start();
  if (verb == "stop") return service.Stop();
  if (verb == "restart") return service.Restart();
  if (verb == "install") return service.Install();
  if (verb == "uninstall") return service.Uninstall();
  return Error::InvalidArgument("Unknown action " + std::string(verb));
}

Status CreateDefinition(SystemOps& ops, const std::string& path,
                        const std::function<Result<std::string>()>& render, CreateMode mode) {
  // An existing file fails without calling `render`, and a rendering error is returned before
  // anything is written.
  if (ops.Exists(path)) {
    return Error::FailedPrecondition("Init already exists: " + path);
  }
  Result<std::string> text = render();
  if (!text.ok()) return text.error();
  return ops.CreateFile(path, text.value(), mode);
}

Status CheckExecutablePath(std::string_view path) {
  if (path.empty()) {
    return Error::FailedPrecondition("cannot read the executable's own path from /proc/self/exe");
  }
  if (path.front() != '/') {
    return Error::FailedPrecondition("the executable's path " + Quote(path) + " is not absolute");
  }
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are refused; bytes of 0x80 and above pass.
    if (byte < 0x20 || byte == 0x7f) {
      return Error::FailedPrecondition("the executable's path " + Quote(path) +
                                       " holds a control character");
    }
  }
  return Status::Ok();
}

Status RunInOrder(SystemOps& ops, const std::vector<std::vector<std::string>>& commands,
                  int pause_ms) {
  for (size_t i = 0; i < commands.size(); ++i) {
    // The pause comes only between commands, and the first failure stops the rest from running.
    if (i > 0 && pause_ms > 0) ops.Pause(pause_ms);
    Result<std::string> r = ops.Run(commands[i]);
    if (!r.ok()) return r.error();
  }
  return Status::Ok();
}

}  // namespace ombrix::service
