#include "platform/posix/commands/posix_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include "platform/posix/child_groups.h"
#include "platform/posix/commands/command_await.h"
#include "platform/posix/commands/command_line.h"
#include "platform/posix/commands/error_capture.h"
#include "platform/posix/commands/posix_command_words.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/unique_fd.h"

namespace quorl::platform {

namespace {

// ---------------------------------------------------------------------------------------
// Descriptors

UniqueFd OpenDevNull(int flags) {
  return UniqueFd(open("/dev/null", flags | O_CLOEXEC));
}

// A copy at 3 or above, so that placing the three standard descriptors in the child can
// never overwrite a source that is still needed (the console may well be 0 and 1).
UniqueFd CopyAboveStandard(int fd) {
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

std::string ReasonFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "Access denied";
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    default:
      return std::strerror(error);
  }
}

// ---------------------------------------------------------------------------------------
// Redirections

// The files a command's redirections opened. The last one of each direction counts.
struct Redirections {
  UniqueFd Input;
  UniqueFd Output;
  std::vector<int> Lines;  // the descriptors above that are a caller's line
};

// A problem opening a redirection, as the message the command is refused with.
using Problem = std::optional<std::string>;

Problem OpenFileTarget(FileSystem& files, const Redirect& redirect, UniqueFd& opened) {
  const bool reading = redirect.Kind == RedirectKind::Input;
  const ResolvedPath path = files.Resolve(redirect.Target);
  if (path.Status == PathStatus::PathNotFound) return "Path not found - " + redirect.Target;
  if (reading && path.Status == PathStatus::FileNotFound) {
    return "File not found - " + redirect.Target;
  }
  int flags = O_CLOEXEC;
  if (reading) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT | (redirect.Kind == RedirectKind::Append ? O_APPEND : O_TRUNC);
  }
  opened = UniqueFd(open(path.Host.c_str(), flags, 0666));
  struct stat info {};
  if (opened.Valid() && fstat(opened.Get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    opened.Reset();
    errno = EISDIR;
  }
  if (!opened.Valid()) return ReasonFor(errno) + " - " + redirect.Target;
  return std::nullopt;
}

// Opened first, as DOS does: an output file is created even when the program then turns
// out to be missing.
Problem OpenRedirections(const std::vector<Redirect>& redirects, FileSystem& files,
                         const PosixCommandInterpreter::Lines& lines, Redirections& opened) {
  for (const Redirect& redirect : redirects) {
    const bool reading = redirect.Kind == RedirectKind::Input;
    UniqueFd fd;
    bool isLine = false;
    if (IsNulDevice(redirect.Target)) {
      fd = OpenDevNull(reading ? O_RDONLY : O_WRONLY);
    } else if (const int port = ComPortOf(redirect.Target); port != 0) {
      const auto& descriptor =
          !reading && lines.OutputDescriptor ? lines.OutputDescriptor : lines.Descriptor;
      const int line = descriptor ? descriptor(port) : -1;
      if (line < 0) return "COM" + std::to_string(port) + ": no serial line is available";
      fd = CopyAboveStandard(line);
      isLine = true;
    } else if (Problem problem = OpenFileTarget(files, redirect, fd)) {
      return problem;
    }
    if (!fd.Valid()) return ReasonFor(errno) + " - " + redirect.Target;
    UniqueFd& slot = reading ? opened.Input : opened.Output;
    std::erase(opened.Lines, slot.Get());
    if (isLine) opened.Lines.push_back(fd.Get());
    slot = std::move(fd);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Built-ins

bool IsBuiltInDelete(const std::vector<std::string>& words) {
  return !words.empty() &&
         (EqualIgnoringAsciiCase(words[0], "del") || EqualIgnoringAsciiCase(words[0], "erase"));
}

// ---------------------------------------------------------------------------------------
// Finding the program

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string JoinHost(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// One PATH directory: the exact name first, then the names that differ from it only in
// ASCII case, in byte order; the first that is an executable file wins.
std::optional<std::string> FindInDirectory(const std::string& directory, std::string_view name) {
  std::string exact = JoinHost(directory, name);
  if (IsExecutableFile(exact)) return exact;
  for (const std::string& match : NamesIgnoringAsciiCase(directory, name)) {
    if (match == name) continue;  // tried above
    std::string path = JoinHost(directory, match);
    if (IsExecutableFile(path)) return path;
  }
  return std::nullopt;
}

bool IsExplicitPath(std::string_view word) {
  return word.find_first_of("\\/:") != std::string_view::npos;
}

// Each directory of the search path in turn. Empty entries would mean the working
// directory; DOS-like lookup names PATH only.
std::optional<std::string> FindOnSearchPath(const std::string& search, std::string_view name) {
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    if (end > start) {
      if (auto found = FindInDirectory(search.substr(start, end - start), name)) return found;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string SearchPath(const std::optional<std::string>& configured) {
  if (configured) return *configured;
  if (const char* env = std::getenv("PATH"); env != nullptr) return env;
  return "/usr/local/bin:/usr/bin:/bin";
}

// Why an explicit path names no program, as the errno text of trying it.
std::string WhyNotAProgram(const ResolvedPath& path) {
  if (path.Status != PathStatus::Found) return std::strerror(ENOENT);
  struct stat info {};
  if (stat(path.Host.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  return std::strerror(EACCES);
}

// The host path of the program the words name; no words name the interactive shell. When
// there is none, the problem is the console's message and reason says why, for the sysop.
Problem FindProgram(const std::vector<std::string>& words, FileSystem& files,
                    const std::optional<std::string>& searchPath, std::string& program,
                    std::string& reason) {
  if (words.empty()) {
    const char* shell = std::getenv("SHELL");
    program = (shell != nullptr && *shell != '\0') ? shell : "/bin/sh";
    return std::nullopt;
  }
  if (IsExplicitPath(words[0])) {
    const ResolvedPath path = files.Resolve(words[0]);
    if (path.Status != PathStatus::Found || !IsExecutableFile(path.Host)) {
      reason = words[0] + ": " + WhyNotAProgram(path);
      return "Bad command or file name";
    }
    program = path.Host;
    return std::nullopt;
  }
  std::optional<std::string> found = FindOnSearchPath(SearchPath(searchPath), words[0]);
  if (!found) {
    reason = words[0] + " not found on PATH";
    return "Bad command or file name";
  }
  program = *found;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Spawning

// A descriptor that becomes readable when the process ends, or -1 on a kernel without
// pidfds. Called through syscall: glibc's declaration lacks C linkage in some versions.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// How the child is placed towards the console terminal.
enum class TerminalMode {
  None,        // no terminal: just a process group of its own
  Foreground,  // the door's controlling terminal, handed to the child's group while it runs
  Background,  // the door's controlling terminal while the door itself is in the background
  OwnSession,  // another terminal: the child becomes its session leader
};

// The terminal the child will talk to, and how.
std::pair<int, TerminalMode> ConsoleTerminal(int input, int output) {
  int tty = -1;
  if (input >= 0 && isatty(input)) {
    tty = input;
  } else if (output >= 0 && isatty(output)) {
    tty = output;
  }
  if (tty < 0) return {-1, TerminalMode::None};
  if (tcgetsid(tty) == getsid(0)) {
    return {tty, tcgetpgrp(tty) == getpgrp() ? TerminalMode::Foreground : TerminalMode::Background};
  }
  return {tty, TerminalMode::OwnSession};
}

// Gives the terminal's foreground to a process group. SIGTTOU is blocked around it, since
// the door asks from the background when it takes the terminal back.
void SetForeground(int tty, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void MarkDescriptorsCloseOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 3; fd < limit; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The three standard descriptors of the child, as copies at 3 or above, so that placing
// them can never overwrite a source that is still needed (the console may be 0 and 1).
struct ChildDescriptors {
  UniqueFd Input;
  UniqueFd Output;
  UniqueFd Error;
};

// errorOutput: the standard error taken for the sysop (a pipe), or -1 for the console.
Problem ChooseDescriptors(const Redirections& redirections, int consoleInput, int consoleOutput,
                          int errorOutput, ChildDescriptors& chosen) {
  UniqueFd devNullIn, devNullOut;
  auto consoleOr = [](int fd, UniqueFd& fallback, int flags) {
    if (fd >= 0) return fd;
    if (!fallback.Valid()) fallback = OpenDevNull(flags);
    return fallback.Get();
  };
  const int in = redirections.Input.Valid() ? redirections.Input.Get()
                                            : consoleOr(consoleInput, devNullIn, O_RDONLY);
  const int out = redirections.Output.Valid() ? redirections.Output.Get()
                                              : consoleOr(consoleOutput, devNullOut, O_WRONLY);
  const int err = errorOutput >= 0 ? errorOutput : consoleOr(consoleOutput, devNullOut, O_WRONLY);
  chosen.Input = CopyAboveStandard(in);
  chosen.Output = CopyAboveStandard(out);
  chosen.Error = CopyAboveStandard(err);
  if (!chosen.Input.Valid() || !chosen.Output.Valid() || !chosen.Error.Valid()) {
    return std::string("Cannot start program: ") + std::strerror(errno);
  }
  return std::nullopt;
}

struct Launch {
  std::string Program;  // host path
  std::vector<std::string> Arguments;
  const ChildDescriptors& Descriptors;
  int Tty;
  TerminalMode Mode;
};

// A started program, until it has been reaped.
struct Child {
  pid_t Pid = -1;
  UniqueFd PidFd;
  int Tty = -1;
  TerminalMode Mode = TerminalMode::None;
  int GroupHandle = -1;  // in the crash handler's table of groups (child_groups.h)
};

// Between fork and exec only async-signal-safe calls are made.
[[noreturn]] void ChildAfterFork(const Launch& launch, char* const* argv, int errorPipe) {
  if (launch.Mode == TerminalMode::OwnSession) {
    setsid();
    ioctl(launch.Tty, TIOCSCTTY, 0);  // fails harmlessly when another session owns it
  } else {
    setpgid(0, 0);
    if (launch.Mode == TerminalMode::Foreground) tcsetpgrp(launch.Tty, getpid());
  }
  dup2(launch.Descriptors.Input.Get(), STDIN_FILENO);
  dup2(launch.Descriptors.Output.Get(), STDOUT_FILENO);
  dup2(launch.Descriptors.Error.Get(), STDERR_FILENO);

  // The program starts with the signals a program expects, whatever the door changed.
  RestoreDefaultSignals();

  // The door's own descriptors (the caller's line, open files) stay with the door.
  MarkDescriptorsCloseOnExec();

  execv(launch.Program.c_str(), argv);
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = write(errorPipe, &error, sizeof error);
  _exit(127);
}

// The errno of a failed exec, or 0 once the program runs: the pipe closes at exec.
int ExecError(int errorRead) {
  int execError = 0;
  for (;;) {
    const ssize_t got = read(errorRead, &execError, sizeof execError);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof execError)) execError = 0;
    return execError;
  }
}

// What the wait for a program watches: its time limit, the carrier of the lines it was
// given (through Tend, else their hang-up), and an end asked for from outside.
Watch WatchFor(const CommandOptions& options, const PosixCommandInterpreter::Lines& lines,
               const PosixCommandInterpreter::EndRequest& endRequest,
               const std::vector<int>& programLines) {
  Watch watch;
  if (options.TimeoutSeconds > 0) watch.Deadline = MonotonicSeconds() + options.TimeoutSeconds;
  watch.CarrierPresent = options.CarrierPresent;
  watch.CarrierLossEnds = options.CarrierLossEndsProgram;
  if (!programLines.empty()) {
    if (lines.Tend) {
      watch.Tend = lines.Tend;
    } else {
      watch.Lines = programLines;
    }
  }
  watch.WakeFd = endRequest.WakeFd;
  watch.EndRequested = endRequest.Requested;
  return watch;
}

// Forks and runs the program; the parent's copies of its descriptors are closed. On a
// failure nothing runs any more and the terminal is the door's again; reason then says
// why, for the sysop.
Problem Spawn(Launch& launch, ChildDescriptors& descriptors, Child& child, std::string& reason) {
  std::vector<char*> argv;
  for (std::string& word : launch.Arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    reason = std::string("Cannot start program: ") + std::strerror(errno);
    return reason;
  }
  UniqueFd errorRead(pipeFds[0]), errorWrite(pipeFds[1]);

  // SIGTTOU stays blocked from before the fork until the child has taken the terminal.
  sigset_t ttou, oldMask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &oldMask);
  const pid_t pid = fork();
  if (pid == 0) ChildAfterFork(launch, argv.data(), errorWrite.Get());
  const int forkError = errno;
  if (pid > 0 && launch.Mode != TerminalMode::OwnSession) {
    // Both sides set the group, so neither a kill nor the terminal hand-over depends on
    // which of them runs first.
    setpgid(pid, pid);
    if (launch.Mode == TerminalMode::Foreground) tcsetpgrp(launch.Tty, pid);
  }
  // In a session of its own the child leads a group of the same number.
  const int groupHandle = pid > 0 ? KeepChildGroup(pid) : -1;
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  errorWrite.Reset();
  descriptors = ChildDescriptors{};
  if (pid < 0) {
    reason = std::string("Cannot start program: ") + std::strerror(forkError);
    return reason;
  }

  if (const int execError = ExecError(errorRead.Get()); execError != 0) {
    ReapChild(pid);
    ForgetChildGroup(groupHandle);
    if (launch.Mode == TerminalMode::Foreground) SetForeground(launch.Tty, getpgrp());
    reason = launch.Arguments.front() + ": " + std::strerror(execError);
    return "Bad command or file name";
  }
  child.GroupHandle = groupHandle;
  child.Pid = pid;
  child.PidFd = UniqueFd(OpenPidFd(pid));
  child.Tty = launch.Tty;
  child.Mode = launch.Mode;
  return std::nullopt;
}

}  // namespace

PosixCommandInterpreter::PosixCommandInterpreter(Console& console, int consoleInput,
                                                 int consoleOutput, FileSystem& files)
    : console_(console),
      consoleInput_(consoleInput),
      consoleOutput_(consoleOutput),
      files_(files) {}

CommandResult PosixCommandInterpreter::Refuse(const std::string& message,
                                              const std::string& reason) {
  console_.Write(message + "\r\n");
  console_.Flush();
  CommandResult result;
  result.ExitCode = 1;
  result.Started = false;
  result.Reason = reason.empty() ? message : reason;
  return result;
}

CommandResult PosixCommandInterpreter::Delete(const std::vector<std::string>& words) {
  if (words.size() < 2) return Refuse("Required parameter missing");
  CommandResult result;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A missing file is no error; one that is there and stays is.
    if (files_.Resolve(words[i]).Status != PathStatus::Found) continue;
    if (!files_.Delete(words[i])) {
      console_.Write("Access denied - " + words[i] + "\r\n");
      console_.Flush();
      result.ExitCode = 1;
    }
  }
  return result;
}

CommandResult PosixCommandInterpreter::Run(std::string_view commandLine,
                                           const CommandOptions& options) {
  const ParsedCommand parsed = SplitCommandLine(commandLine);
  if (parsed.MissingTarget) return Refuse("Syntax error");
  Redirections redirections;
  if (Problem problem = OpenRedirections(parsed.Redirects, files_, lines_, redirections)) {
    return Refuse(*problem);
  }
  // Only redirections: the files are made and nothing runs.
  if (parsed.Words.empty() && !parsed.Redirects.empty()) return {};
  if (IsBuiltInDelete(parsed.Words)) return Delete(parsed.Words);

  std::string program;
  std::string reason;
  if (Problem problem = FindProgram(parsed.Words, files_, searchPath_, program, reason)) {
    return Refuse(*problem, reason);
  }
  const bool interactiveShell = parsed.Words.empty();
  std::vector<std::string> arguments =
      interactiveShell ? std::vector<std::string>{program} : HostArguments(files_, parsed.Words);
  // The sysop's shell keeps the console as its standard error; every other program's is
  // taken for the sysop, and passed on to the console.
  std::optional<ErrorCapture> errors;
  if (!interactiveShell) errors.emplace(consoleOutput_);
  const bool capturing = errors.has_value() && errors->Valid();
  ChildDescriptors descriptors;
  if (Problem problem = ChooseDescriptors(redirections, consoleInput_, consoleOutput_,
                                          capturing ? errors->WriteEnd() : -1, descriptors)) {
    return Refuse(*problem);
  }
  if (errors) errors->CloseWriteEnd();
  const auto [tty, mode] = ConsoleTerminal(consoleInput_, consoleOutput_);
  Launch launch{program, std::move(arguments), descriptors, tty, mode};

  HandOverTerminal();
  Child child;
  if (Problem problem = Spawn(launch, descriptors, child, reason)) {
    console_.Resume();
    return Refuse(*problem, reason);
  }
  // The time limit counts from the start of the program.
  Watch watch = WatchFor(options, lines_, endRequest_, redirections.Lines);
  const CommandResult result = AwaitProgram({child.Pid, child.PidFd.Get(), child.GroupHandle},
                                            watch, capturing ? &*errors : nullptr);
  if (child.Mode == TerminalMode::Foreground) SetForeground(child.Tty, getpgrp());
  console_.Resume();
  if (!redirections.Lines.empty() && lines_.Release) lines_.Release();
  return result;
}

std::optional<std::string> PosixCommandInterpreter::Locate(std::string_view word) {
  std::string program;
  std::string reason;
  if (word.empty() || FindProgram({std::string(word)}, files_, searchPath_, program, reason)) {
    return std::nullopt;
  }
  return program;
}

void PosixCommandInterpreter::HandOverTerminal() {
  console_.Flush();
  if (lines_.Flush) lines_.Flush();
  console_.Suspend();
}

}  // namespace quorl::platform
