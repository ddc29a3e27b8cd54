/*
 * Tries out a door configuration ahead of a call and answers in values and texts instead of
 * exceptions of its own. Program questions go to a fresh command interpreter with a mute console,
 * directory questions to the file system, line questions through the environment to a trial open.
 * The two line methods share one path: once a variable decides the line, its value is probed and
 * sorted into an outcome with a reason. Nothing is kept between calls except the constructor's
 * settings, so the methods can be called in any order.
 */
#include "platform/posix/check/posix_config_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/posix/commands/posix_commands.h"
#include "platform/posix/line/line_kinds.h"
#include "platform/posix/line/line_transport_stdio.h"
#include "platform/posix/pc/drop_line_choice.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_name_locks.h"

namespace quorl::platform {

namespace {

// The interpreter's own messages ("Bad command or file name") are not the program's
// verdict: Started says whether a program ran.
class SilentConsole : public Console {
 public:
  void Write(std::string_view) override {}
  void WriteGlyphs(std::string_view) override {}
  void Flush() override {}
  std::string ReadKey() override { return {}; }
  // Must agree with ReadKey: an empty read alone could mean that a key is still to come, and a
  // caller waiting for one would not stop.
  bool KeyboardGone() override { return true; }
  void Suspend() override {}
  void Resume() override {}
};

// What the standard input the door would use is, in a few words.
std::string StandardInputKind() {
  struct stat info {};
  if (isatty(0) != 0) return "a terminal";
  if (StandardInputIsSocket()) return "a socket, spoken as telnet";
  if (fstat(0, &info) == 0 && S_ISFIFO(info.st_mode)) return "a pipe";
  // Also the answer for what no test above matched, such as /dev/null or a closed descriptor.
  return "a file";
}

// A line setting probed: opened and closed again at once.
LineProbe ProbeSetting(const std::string& name, const std::string& value) {
  LineProbe probe;
  probe.Variable = name;
  probe.Value = value;
  bool inherited = false;
  probe.Reason = LineSettingProblem(value, inherited);
  // The empty reason is tested first, so the inherited flag counts only for a setting that has a
  // problem.
  probe.Outcome = probe.Reason.empty() ? LineProbe::Result::Opens
                  : inherited          ? LineProbe::Result::Inherited
                                       : LineProbe::Result::Fails;
  return probe;
}

}  // namespace

// The file system is held by reference and must outlive the probe; the other arguments become its
// own.
PosixConfigProbe::PosixConfigProbe(FileSystem& files, EnvironmentLookup env,
                                   std::optional<std::string> searchPath, std::string lockDirectory,
                                   PosixNameLocks::Places lockPlaces)
    : files_(files),
      env_(std::move(env)),
      searchPath_(std::move(searchPath)),
      lockDirectory_(std::move(lockDirectory)),
      lockPlaces_(std::move(lockPlaces)) {}

std::optional<std::string> PosixConfigProbe::FindProgram(std::string_view word) {
  SilentConsole console;
  PosixCommandInterpreter commands(console, -1, -1, files_);
  // Tests presence, not content: an empty search path is still passed on, and only an absent one
  // leaves PATH in charge.
  if (searchPath_) commands.SetSearchPath(*searchPath_);
  return commands.Locate(word);
}

std::string PosixConfigProbe::DirectoryProblem(const std::string& hostDirectory) {
  struct stat info {};
  if (stat(hostDirectory.c_str(), &info) != 0) {
    // ENOTDIR means that an earlier part of the path is a file; when the last part is one, stat
    // succeeds and the next test reports it.
    return errno == ENOENT || errno == ENOTDIR ? "directory not found" : std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "not a directory";
  // As the door's own user: creating and removing a file needs write and search rights.
  if (faccessat(AT_FDCWD, hostDirectory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    // The reason can be more than permissions: a read-only mount fails here too, with EROFS.
    return std::string("not writable: ") + std::strerror(errno);
  }
  return {};
}

LineProbe PosixConfigProbe::ProbeLine(int port) {
  LineProbe probe;
  // The port's own variable wins: for port 2, QUORL_COM2 is looked at before QUORL_LINE. The first
  // one set decides, even when it is empty or fails to open.
  for (std::string name : {"QUORL_COM" + std::to_string(port), std::string("QUORL_LINE")}) {
    std::optional<std::string> value = env_ ? env_(name) : std::nullopt;
    if (value) return ProbeSetting(name, *value);
  }
  probe.Reason = "neither QUORL_COM" + std::to_string(port) + " nor QUORL_LINE is set";
  return probe;
}

LineProbe PosixConfigProbe::ProbeDropLine(DropLineSource source, int descriptor, int comPort) {
  const DropLineRoute route =
      RouteDropLine([this](const std::string& name) { return env_ ? env_(name) : std::nullopt; },
                    source, comPort);
  LineProbe probe;
  switch (route.How) {
    case DropLineRoute::Via::Setting:
      return ProbeSetting(route.Variable, route.Value);
    case DropLineRoute::Via::Descriptor:
      probe.Value = "fd:" + std::to_string(descriptor);
      probe.Reason = DropDescriptorProblem(descriptor, source == DropLineSource::TelnetSocket);
      if (probe.Reason.empty()) {
        // Separates a closed descriptor from an open but unsuitable one: if 7 is closed here the
        // outcome is Inherited with a new reason, if it is open but refused the outcome is Fails
        // with the reason already found.
        probe.Outcome = LineProbe::Result::Opens;
      } else if (descriptor < 0 || fcntl(descriptor, F_GETFD) < 0) {
        // The descriptor is the BBS's, handed over only when it starts the door for a call.
        probe.Outcome = LineProbe::Result::Inherited;
        probe.Reason = "descriptor " + std::to_string(descriptor) +
                       " is not open here; only the program that starts the door hands it over";
      } else {
        probe.Outcome = LineProbe::Result::Fails;
      }
      return probe;
    case DropLineRoute::Via::StandardIo:
      break;
  }
  probe.Reason = StandardIoProblem(comPort);
  if (!probe.Reason.empty()) {
    probe.Outcome = LineProbe::Result::Fails;
    return probe;
  }
  probe.Outcome = LineProbe::Result::StandardIo;
  // On success Reason holds a description, not a problem, so Outcome has to be read first.
  probe.Reason = StandardInputKind();
  return probe;
}

std::string PosixConfigProbe::LockDirectory(const std::string& restoreDirectory,
                                            std::string& problem) {
  // The restore directory as the lock of a restored name resolves it.
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The X stands in for a file name and parent_path takes it off again. It is joined without a
  // separator, so the directory must end in one or be empty. weakly_canonical resolves links yet
  // accepts parts that do not exist.
  const std::string directory =
      fs::weakly_canonical(fs::absolute(files_.Resolve(restoreDirectory + "X").Host, ignored),
                           ignored)
          .parent_path()
          .string();
  PosixNameLocks locks(lockPlaces_);
  if (!lockDirectory_.empty()) locks.SetDirectory(lockDirectory_);
  std::vector<std::string> refusals;
  const std::string found = locks.ForeseeDirectory(directory, refusals);
  // Cleared first, since the caller's string may hold old text; refusals a and b then give "a; b",
  // whatever directory was found.
  problem.clear();
  for (const std::string& refusal : refusals) {
    if (!problem.empty()) problem += "; ";
    problem += refusal;
  }
  return found;
}

ProgramVerdict PosixConfigProbe::AskProgram(std::string_view commandLine, int timeoutSeconds) {
  ProgramVerdict verdict;
  // The interpreter keeps the last line of the program's standard error as the result's
  // reason; a console of -1 passes none of it on to a screen.
  SilentConsole console;
  PosixCommandInterpreter commands(console, -1, -1, files_);
  if (searchPath_) commands.SetSearchPath(*searchPath_);
  CommandOptions options;
  options.TimeoutSeconds = timeoutSeconds;
  // The redirection discards standard output only, which leaves standard error to supply the
  // verdict's line.
  const CommandResult result = commands.Run(std::string(commandLine) + " >NUL", options);
  verdict.Started = result.Started;
  verdict.ExitCode = result.ExitCode;
  verdict.TimedOut = result.TimedOut;
  verdict.ErrorLine = result.Reason;
  return verdict;
}

}  // namespace quorl::platform
