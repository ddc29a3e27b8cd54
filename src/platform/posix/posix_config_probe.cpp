/*
 * Checks what a configuration names: programs, directories, serial lines, the lock directory and
 * the outcome of a trial run. Problems are returned as text, and an empty text means that none was
 * found. Program lookups and trial runs each build a fresh PosixCommandInterpreter on a silent
 * console, with the same file system and search path, so both see the same programs. The directory
 * check also serves the lock directory, or its parent while that is still missing.
 */
#include "platform/posix/posix_config_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/posix/posix_commands.h"
#include "platform/posix/posix_files.h"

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
  bool KeyboardGone() override { return true; }
  void Suspend() override {}
  void Resume() override {}
};

// Closes its descriptor at the end of the scope. A negative one is held but not closed, so the
// result of a failed call can be wrapped first and tested afterwards.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The last non-empty line of what a file holds, read from its last kErrorTail bytes.
std::string LastLine(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  // Reading may begin in the middle of a line, so a last line longer than the tail loses its
  // front.
  const std::size_t from =
      size > PosixConfigProbe::kErrorTail ? size - PosixConfigProbe::kErrorTail : 0;
  std::vector<char> tail(size - from);
  // pread leaves the file offset alone, which matters because the program's standard error is a
  // duplicate sharing that offset, and writing has moved it to the end.
  const ssize_t got = pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
  if (got <= 0) return {};
  const std::string_view text(tail.data(), static_cast<std::size_t>(got));
  std::string last;
  // For "a\nb\r\n \n" the result is "b": the carriage return is cut off and the blank line does
  // not replace what was found before. Text without a final newline ends at text.size().
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) last = line;
    start = end + 1;
  }
  return last;
}

bool ParseDescriptor(const std::string& digits, int& fd) {
  // Nine digits reach 999999999 at most, which fits an int, so the sum below cannot overflow. On
  // failure fd stays as it was.
  if (digits.empty() || digits.size() > 9) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  fd = value;
  return true;
}

// Why a line setting does not name a usable line, or "" when it does; inherited is set for
// a descriptor this process does not have.
std::string LineSettingProblem(const std::string& setting, bool& inherited) {
  inherited = false;
  // The prefix only selects how the line is spoken to, so "telnet:fd:5" is checked just like
  // "fd:5".
  const std::string value = setting.starts_with("telnet:") ? setting.substr(7) : setting;
  if (value.starts_with("fd:")) {
    int fd = -1;
    if (!ParseDescriptor(value.substr(3), fd)) return "not a descriptor number";
    // F_GETFL only asks whether the descriptor is open; whether it is a terminal is not tested
    // here.
    if (fcntl(fd, F_GETFL) >= 0) return {};
    inherited = true;
    return "descriptor " + value.substr(3) +
           " is not open here; only the program that starts the door hands it over";
  }
  if (value.empty()) return "no line named";
  // Non-blocking, so that a serial port without carrier cannot hold the open.
  const int fd = open(value.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal ? std::string() : "not a terminal device";
}

}  // namespace

// An empty lockDirectory lets LockDirectory choose one, and without a searchPath the interpreter
// falls back on PATH.
PosixConfigProbe::PosixConfigProbe(FileSystem& files, EnvironmentLookup env,
                                   std::optional<std::string> searchPath, std::string lockDirectory)
    : files_(files),
      env_(std::move(env)),
      searchPath_(std::move(searchPath)),
      lockDirectory_(std::move(lockDirectory)) {}

std::optional<std::string> PosixConfigProbe::FindProgram(std::string_view word) {
  SilentConsole console;
  PosixCommandInterpreter commands(console, -1, -1, files_);
  if (searchPath_) commands.SetSearchPath(*searchPath_);
  return commands.Locate(word);
}

// Only looks and creates nothing. stat follows symbolic links, so a link to a directory passes as
// one.
std::string PosixConfigProbe::DirectoryProblem(const std::string& hostDirectory) {
  struct stat info {};
  if (stat(hostDirectory.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "directory not found" : std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "not a directory";
  // As the door's own user: creating and removing a file needs write and search rights.
  if (faccessat(AT_FDCWD, hostDirectory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::string("not writable: ") + std::strerror(errno);
  }
  return {};
}

LineProbe PosixConfigProbe::ProbeLine(int port) {
  LineProbe probe;
  // The variable for the port comes before the general one: port 2 tries QUORL_COM2, then
  // QUORL_LINE. The first that is set decides, even if its line fails, so a bad value is reported
  // rather than hidden by the other variable.
  for (std::string name : {"QUORL_COM" + std::to_string(port), std::string("QUORL_LINE")}) {
    std::optional<std::string> value = env_ ? env_(name) : std::nullopt;
    if (!value) continue;
    probe.Variable = name;
    probe.Value = *value;
    bool inherited = false;
    probe.Reason = LineSettingProblem(*value, inherited);
    // An inherited descriptor also carries a reason, so the flag is what keeps it apart from a
    // real failure.
    probe.Outcome = probe.Reason.empty() ? LineProbe::Result::Opens
                    : inherited          ? LineProbe::Result::Inherited
                                         : LineProbe::Result::Fails;
    return probe;
  }
  probe.Reason = "neither QUORL_COM" + std::to_string(port) + " nor QUORL_LINE is set";
  return probe;
}

std::string PosixConfigProbe::LockDirectory(std::string& problem) {
  std::string directory = lockDirectory_;
  if (directory.empty()) {
    struct stat info {};
    // The choice depends on /run/lock, not on the lock directory itself, which may still have to
    // be made.
    const bool runLock = stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode);
    directory = runLock ? PosixFileSystem::kLockDirectory : PosixFileSystem::kFallbackLockDirectory;
  }
  struct stat info {};
  // lstat also finds a dangling link. It then counts as present and is reported as a problem,
  // instead of as a directory that can still be made.
  if (lstat(directory.c_str(), &info) == 0) {
    problem = DirectoryProblem(directory);
    return directory;
  }
  // Missing: the door makes it on the first restore, in its parent.
  const std::size_t slash = directory.find_last_of('/');
  // For "/run/lock/x" the parent is "/run/lock"; for "/x" the cut would leave nothing, hence "/".
  const std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
  problem = DirectoryProblem(parent);
  if (!problem.empty()) problem = "cannot be made in " + parent + ": " + problem;
  return directory;
}

ProgramVerdict PosixConfigProbe::AskProgram(std::string_view commandLine, int timeoutSeconds) {
  ProgramVerdict verdict;
  // The file lives in memory, so nothing is left on disk once the descriptors are closed.
  OwnedFd errors(memfd_create("quorl-check", MFD_CLOEXEC));
  if (errors.Get() < 0) {
    verdict.ErrorLine = std::string("cannot keep standard error: ") + std::strerror(errno);
    return verdict;
  }
  SilentConsole console;
  // With -1 as its input the program reads /dev/null and cannot wait for a key. The memory file
  // stands in for the console output, which is where Run sends standard error.
  PosixCommandInterpreter commands(console, -1, errors.Get(), files_);
  if (searchPath_) commands.SetSearchPath(*searchPath_);
  CommandOptions options;
  // Zero or less sets no limit, and Run then waits until the program ends.
  options.TimeoutSeconds = timeoutSeconds;
  // The last output redirection counts, so the appended one silences standard output even if the
  // command line has its own. With it, a blank command line holds only a redirection and runs
  // nothing, where Run would otherwise start a shell.
  const CommandResult result = commands.Run(std::string(commandLine) + " >NUL", options);
  verdict.Started = result.Started;
  verdict.ExitCode = result.ExitCode;
  verdict.TimedOut = result.TimedOut;
  // Run has reaped the program by now. A refused command leaves the file empty, so it is Started
  // that tells it from a silent program.
  verdict.ErrorLine = LastLine(errors.Get());
  return verdict;
}

}  // namespace quorl::platform
