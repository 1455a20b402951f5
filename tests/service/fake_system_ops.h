// A host in memory: files, links and the commands that were run.
#ifndef OMBRIX_TESTS_SERVICE_FAKE_SYSTEM_OPS_H_
#define OMBRIX_TESTS_SERVICE_FAKE_SYSTEM_OPS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "service/system_ops.h"

namespace ombrix::service {

// Tests fill the public maps to shape the host, then read them, with log, to see what the code
// under test wrote and ran.
class FakeSystemOps final : public SystemOps {
 public:
  std::map<std::string, std::string> files;     // path -> content
  std::map<std::string, CreateMode> modes;      // path -> how it was created
  std::map<std::string, std::string> links;     // link -> target
  std::set<std::string> folders;                // paths that exist as folders
  std::set<std::string> on_path;                // programs found on PATH
  std::vector<std::string> log;                 // commands and pauses, in order
  // Keys match as prefixes of the space-joined command line: "systemctl enable" fails "systemctl
  // enable OmbrixQuantile.service". When several keys match, the first in sorted order gives the
  // error.
  std::map<std::string, std::string> failures;  // "prog arg" -> error text
  // Unlike failures, outputs are found only by the whole joined line.
  std::map<std::string, std::string> outputs;   // "prog arg" -> captured text
  std::set<std::string> unwritable;             // paths whose creation fails

  // An existing entry is overwritten, both its content and its mode.
  Status CreateFile(const std::string& path, std::string_view text, CreateMode mode) override {
    if (unwritable.count(path)) {
      return Error::Internal("open " + path + ": permission denied");
    }
    files[path] = std::string(text);
    modes[path] = mode;
    return Status::Ok();
  }
  // Only entries in files can be removed; links and folders stay.
  Status Remove(const std::string& path) override {
    if (!files.erase(path)) {
      return Error::Internal("remove " + path + ": no such file or directory");
    }
    return Status::Ok();
  }
  // The parent folder is the text before the last '/'. The link fails if anything already exists
  // at its path, or if that folder was never added.
  Status Symlink(const std::string& target, const std::string& link) override {
    const std::string folder = link.substr(0, link.rfind('/'));
    if (Exists(link) || !folders.count(folder)) {
      return Error::Internal("symlink failed");
    }
    links[link] = target;
    return Status::Ok();
  }
  bool Exists(const std::string& path) const override {
    return files.count(path) || links.count(path) || folders.count(path);
  }
  Result<std::string> ReadFile(const std::string& path) const override {
    auto it = files.find(path);
    if (it == files.end()) return Error::NotFound("open " + path);
    return it->second;
  }
  bool OnSearchPath(const std::string& program) const override {
    return on_path.count(program) > 0;
  }
  // The command is logged before failures are checked, so a failed command still appears in log.
  // Text comes back only when capture is set and the whole line has an outputs entry; otherwise
  // the result is empty.
  Result<std::string> Run(const std::vector<std::string>& argv, bool capture) override {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    log.push_back(line);
    for (const auto& [prefix, error] : failures) {
      if (line.rfind(prefix, 0) == 0) return Error::Unavailable(error);
    }
    auto out = outputs.find(line);
    return capture && out != outputs.end() ? out->second : std::string();
  }
  // Pauses are logged between commands, so a test can check where they fall among them.
  void Pause(int milliseconds) override { log.push_back("pause " + std::to_string(milliseconds)); }
};

}  // namespace ombrix::service

#endif  // OMBRIX_TESTS_SERVICE_FAKE_SYSTEM_OPS_H_
