#include "platform/posix/posix_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include "platform/posix/command_line.h"
#include "platform/posix/dos_names.h"

namespace quorl::platform {

namespace {

bool IsNulDevice(std::string_view target) {
  return EqualIgnoringAsciiCase(target, "NUL") || EqualIgnoringAsciiCase(target, "NUL:");
}

// The port number of a COM1..COM64 device name (with or without ":"), or 0.
int ComPortOf(std::string_view target) {
  if (!target.empty() && target.back() == ':') target.remove_suffix(1);
  if (target.size() < 4 || target.size() > 5) return 0;
  if (!EqualIgnoringAsciiCase(target.substr(0, 3), "COM")) return 0;
  int port = 0;
  for (char c : target.substr(3)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  if (target[3] == '0' || port < 1 || port > 64) return 0;
  return port;
}

// ---------------------------------------------------------------------------------------
// Descriptors

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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

// ---------------------------------------------------------------------------------------
// Running and waiting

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

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// The program runs in a process group of its own with the terminal's job-control keys
// live, but the door offers no job control: a Ctrl-Z (or a program stopping itself) would
// leave the door waiting for ever. A stopped program is therefore continued at once,
// together with its group.
void ContinueStopped(pid_t pid) {
  kill(-pid, SIGCONT);
  kill(pid, SIGCONT);  // a leader that moved to a group of its own
}

// Continues the child if it has stopped since the last look; the stop is consumed.
void ContinueIfStopped(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid) {
    ContinueStopped(pid);
  }
}

// Reaps the child, blocking, and continues it whenever it stops. -1 when it cannot be
// reaped (SIGCHLD ignored by the door).
int ReapChild(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WUNTRACED) == pid) {
      if (!WIFSTOPPED(status)) return ExitCodeOf(status);
      ContinueStopped(pid);
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// How often a timed wait looks for a stopped child: the pidfd tells only of its end.
constexpr int kStopCheckMilliseconds = 100;

// Waits until the child has ended (without reaping it) or the time is up; true when it
// ended. A child that stops meanwhile is continued. With a pidfd the wait blocks in poll;
// a kernel without pidfds gets a timed sleep between checks instead.
bool WaitForExit(pid_t pid, int pidfd, double seconds) {
  const double deadline = MonotonicSeconds() + seconds;
  for (;;) {
    ContinueIfStopped(pid);
    const double left = deadline - MonotonicSeconds();
    if (pidfd >= 0) {
      const int ms = left <= 0 ? 0 : static_cast<int>(std::min(left * 1000.0 + 1.0, 3.6e6));
      pollfd pfd{pidfd, POLLIN, 0};
      const int ready = poll(&pfd, 1, std::min(ms, kStopCheckMilliseconds));
      if (ready > 0) return true;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
    } else {
      siginfo_t info{};
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
      if (left > 0) {
        timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
    if (left <= 0) return false;
  }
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

struct Launch {
  std::string Program;  // host path
  std::vector<std::string> Arguments;
  int Input;  // descriptors at 3 or above for the child's 0, 1 and 2
  int Output;
  int Error;
  int Tty;
  TerminalMode Mode;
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
  dup2(launch.Input, STDIN_FILENO);
  dup2(launch.Output, STDOUT_FILENO);
  dup2(launch.Error, STDERR_FILENO);

  // The program starts with the signals a program expects, whatever the door changed.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGTERM, SIGHUP,
                  SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // The door's own descriptors (the caller's line, open files) stay with the door.
  MarkDescriptorsCloseOnExec();

  execv(launch.Program.c_str(), argv);
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = write(errorPipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

PosixCommandInterpreter::PosixCommandInterpreter(Console& console, int consoleInput,
                                                 int consoleOutput, FileSystem& files)
    : console_(console),
      consoleInput_(consoleInput),
      consoleOutput_(consoleOutput),
      files_(files) {}

CommandResult PosixCommandInterpreter::Run(std::string_view commandLine,
                                           const CommandOptions& options) {
  auto refuse = [this](const std::string& message) {
    console_.Write(message + "\r\n");
    console_.Flush();
    CommandResult result;
    result.ExitCode = 1;
    result.Started = false;
    return result;
  };

  const ParsedCommand parsed = SplitCommandLine(commandLine);
  if (parsed.MissingTarget) return refuse("Syntax error");

  // Redirections are opened first, as DOS does: an output file is created even when the
  // program then turns out to be missing. The last one of each direction counts.
  UniqueFd input, output;
  for (const Redirect& redirect : parsed.Redirects) {
    const bool reading = redirect.Kind == RedirectKind::Input;
    UniqueFd opened;
    if (IsNulDevice(redirect.Target)) {
      opened = OpenDevNull(reading ? O_RDONLY : O_WRONLY);
    } else if (const int port = ComPortOf(redirect.Target); port != 0) {
      const int line = lines_.Descriptor ? lines_.Descriptor(port) : -1;
      if (line < 0) return refuse("COM" + std::to_string(port) + ": no serial line is available");
      opened = CopyAboveStandard(line);
    } else {
      const ResolvedPath path = files_.Resolve(redirect.Target);
      if (path.Status == PathStatus::PathNotFound) {
        return refuse("Path not found - " + redirect.Target);
      }
      if (reading && path.Status == PathStatus::FileNotFound) {
        return refuse("File not found - " + redirect.Target);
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
      if (!opened.Valid()) return refuse(ReasonFor(errno) + " - " + redirect.Target);
    }
    if (!opened.Valid()) return refuse(ReasonFor(errno) + " - " + redirect.Target);
    (reading ? input : output) = std::move(opened);
  }

  std::vector<std::string> arguments = parsed.Words;
  std::string program;
  if (arguments.empty()) {
    // Only redirections: the files are made and nothing runs.
    if (!parsed.Redirects.empty()) return {};
    const char* shell = std::getenv("SHELL");
    program = (shell != nullptr && *shell != '\0') ? shell : "/bin/sh";
    arguments.push_back(program);
  } else if (EqualIgnoringAsciiCase(arguments[0], "del") ||
             EqualIgnoringAsciiCase(arguments[0], "erase")) {
    if (arguments.size() < 2) return refuse("Required parameter missing");
    CommandResult result;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      // A missing file is no error; one that is there and stays is.
      if (files_.Resolve(arguments[i]).Status != PathStatus::Found) continue;
      if (!files_.Delete(arguments[i])) {
        console_.Write("Access denied - " + arguments[i] + "\r\n");
        console_.Flush();
        result.ExitCode = 1;
      }
    }
    return result;
  } else if (IsExplicitPath(arguments[0])) {
    const ResolvedPath path = files_.Resolve(arguments[0]);
    if (path.Status != PathStatus::Found || !IsExecutableFile(path.Host)) {
      return refuse("Bad command or file name");
    }
    program = path.Host;
  } else {
    std::string search;
    if (searchPath_) {
      search = *searchPath_;
    } else if (const char* env = std::getenv("PATH"); env != nullptr) {
      search = env;
    } else {
      search = "/usr/local/bin:/usr/bin:/bin";
    }
    // Empty entries would mean the working directory; DOS-like lookup names PATH only.
    std::size_t start = 0;
    while (program.empty() && start <= search.size()) {
      std::size_t end = search.find(':', start);
      if (end == std::string::npos) end = search.size();
      if (end > start) {
        if (auto found = FindInDirectory(search.substr(start, end - start), arguments[0])) {
          program = *found;
        }
      }
      start = end + 1;
    }
    if (program.empty()) return refuse("Bad command or file name");
  }

  // The three standard descriptors of the child.
  UniqueFd devNullIn, devNullOut;
  auto consoleOr = [](int fd, UniqueFd& fallback, int flags) {
    if (fd >= 0) return fd;
    if (!fallback.Valid()) fallback = OpenDevNull(flags);
    return fallback.Get();
  };
  const int in = input.Valid() ? input.Get() : consoleOr(consoleInput_, devNullIn, O_RDONLY);
  const int out = output.Valid() ? output.Get() : consoleOr(consoleOutput_, devNullOut, O_WRONLY);
  const int err = consoleOr(consoleOutput_, devNullOut, O_WRONLY);
  UniqueFd childIn = CopyAboveStandard(in);
  UniqueFd childOut = CopyAboveStandard(out);
  UniqueFd childErr = CopyAboveStandard(err);
  if (!childIn.Valid() || !childOut.Valid() || !childErr.Valid()) {
    return refuse(std::string("Cannot start program: ") + std::strerror(errno));
  }

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    return refuse(std::string("Cannot start program: ") + std::strerror(errno));
  }
  UniqueFd errorRead(pipeFds[0]), errorWrite(pipeFds[1]);

  const auto [tty, mode] = ConsoleTerminal(consoleInput_, consoleOutput_);
  Launch launch{program, arguments, childIn.Get(), childOut.Get(), childErr.Get(), tty, mode};
  std::vector<char*> argv;
  for (std::string& word : launch.Arguments) argv.push_back(word.data());
  argv.push_back(nullptr);

  console_.Flush();
  if (lines_.Flush) lines_.Flush();
  console_.Suspend();

  // SIGTTOU stays blocked from before the fork until the child has taken the terminal.
  sigset_t ttou, oldMask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &oldMask);
  const pid_t pid = fork();
  if (pid == 0) ChildAfterFork(launch, argv.data(), errorWrite.Get());
  const int forkError = errno;
  if (pid > 0 && mode != TerminalMode::OwnSession) {
    // Both sides set the group, so neither the kill below nor the terminal hand-over
    // depends on which of them runs first.
    setpgid(pid, pid);
    if (mode == TerminalMode::Foreground) tcsetpgrp(tty, pid);
  }
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  errorWrite.Reset();
  childIn.Reset();
  childOut.Reset();
  childErr.Reset();

  if (pid < 0) {
    console_.Resume();
    return refuse(std::string("Cannot start program: ") + std::strerror(forkError));
  }

  // The pipe closes at exec; a failed exec sends its errno first.
  int execError = 0;
  for (;;) {
    const ssize_t got = read(errorRead.Get(), &execError, sizeof execError);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof execError)) execError = 0;
    break;
  }

  CommandResult result;
  if (execError != 0) {
    ReapChild(pid);
    if (mode == TerminalMode::Foreground) SetForeground(tty, getpgrp());
    console_.Resume();
    return refuse("Bad command or file name");
  }

  UniqueFd pidfd(OpenPidFd(pid));
  if (options.TimeoutSeconds > 0 &&
      !WaitForExit(pid, pidfd.Get(), static_cast<double>(options.TimeoutSeconds))) {
    result.TimedOut = true;
    kill(-pid, SIGTERM);
    // A stopped program could not act on SIGTERM within the grace.
    ContinueStopped(pid);
    WaitForExit(pid, pidfd.Get(), kGraceMilliseconds / 1000.0);
    // The leader is not reaped yet, so its group id cannot have gone to anyone else; this
    // also ends children that ignored SIGTERM or outlived the leader.
    kill(-pid, SIGKILL);
  }
  result.ExitCode = ReapChild(pid);

  if (mode == TerminalMode::Foreground) SetForeground(tty, getpgrp());
  console_.Resume();
  return result;
}

}  // namespace quorl::platform
