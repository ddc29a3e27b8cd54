#pragma once
// The configuration check's questions answered on a POSIX host. Programs are found and
// run by the door's own command interpreter (no shell); a verdict's standard error goes
// to an anonymous memory file, so nothing is written to disk. A line is opened
// non-blocking, never as the controlling terminal, and closed at once with its modes
// untouched.
#include <functional>
#include <optional>
#include <string>

#include "platform/config_probe.h"
#include "platform/files.h"
#include "platform/posix/posix_name_locks.h"

namespace quorl::platform {

class PosixConfigProbe : public ConfigProbe {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // files maps DOS paths; env gives QUORL_COMn and QUORL_LINE. searchPath: the directories
  // programs are looked for in, ":"-separated; nothing for PATH as it is at each use.
  // lockDirectory: the lock files' directory when it is not the door's default.
  PosixConfigProbe(FileSystem& files, EnvironmentLookup env,
                   std::optional<std::string> searchPath = std::nullopt,
                   std::string lockDirectory = {}, PosixNameLocks::Places lockPlaces = {});

  std::optional<std::string> FindProgram(std::string_view word) override;
  std::string DirectoryProblem(const std::string& hostDirectory) override;
  LineProbe ProbeLine(int port) override;
  LineProbe ProbeDropLine(DropLineSource source, int descriptor, int comPort) override;
  std::string LockDirectory(const std::string& restoreDirectory, std::string& problem) override;
  ProgramVerdict AskProgram(std::string_view commandLine, int timeoutSeconds) override;

 private:
  FileSystem& files_;
  EnvironmentLookup env_;
  std::optional<std::string> searchPath_;
  std::string lockDirectory_;
  PosixNameLocks::Places lockPlaces_;
};

}  // namespace quorl::platform
