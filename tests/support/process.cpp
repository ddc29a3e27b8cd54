/*
 * Forks child programs, gathers their output through non-blocking descriptors and turns the way
 * they ended into one number. RunProgram does this in a single call over two pipes, while
 * PtyProcess spreads it over several calls on a terminal: its longer waits go round Pump, which
 * adds what arrived to the stored output, and Reap, which fetches the exit status once. A
 * descriptor of -1 marks a stream that has ended and a set exitCode_ a child already reaped, and
 * the other methods go by these marks.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace quorl::testing {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Never negative, because poll takes a negative time-out as no limit. Part milliseconds are
// dropped, so 0.7 ms left gives 0, which the callers treat as time run out.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// In the child, after its descriptors are set: never returns.
[[noreturn]] void ExecChild(const ExecArguments& exec, const std::filesystem::path& dir) {
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    const std::string message = "cannot enter " + dir.string() + "\n";
    (void)!write(STDERR_FILENO, message.data(), message.size());
    // _exit leaves out the exit handlers and stdio buffers that fork copied from the test. A bad
    // directory and a program that cannot run both give 127; the message on standard error tells
    // them apart.
    _exit(127);
  }
  execvpe(exec.ArgvPointers[0], exec.ArgvPointers.data(), exec.EnvPointers.data());
  const std::string message = "cannot run " + exec.Argv[0] + ": " + std::strerror(errno) + "\n";
  (void)!write(STDERR_FILENO, message.data(), message.size());
  _exit(127);
}

// Signals are moved above 128 so that they stand apart from small exit codes: death by SIGKILL (9)
// gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Appends what the descriptor has; false once it is at its end (or failed).
bool ReadInto(int fd, std::string& into) {
  char buffer[4096];
  // Reads until nothing is left, so the descriptor must be non-blocking; on a blocking one this
  // would wait for the stream's end.
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // 0: end; EIO: the terminal's other side is closed everywhere
  }
}

}  // namespace

ExecArguments::ExecArguments(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment)
    : Argv(argv), Environment(environment) {
  // The pointers lead into this object's own strings, so it must outlive their use, and a copy's
  // pointers would still lead into the source. They are taken once the vectors have their final
  // size.
  for (std::string& a : Argv) ArgvPointers.push_back(a.data());
  ArgvPointers.push_back(nullptr);
  for (std::string& e : Environment) EnvPointers.push_back(e.data());
  EnvPointers.push_back(nullptr);
}

bool Installed(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void DetachForDoor(const char* dir, const char* errors) {
  setsid();
  if (chdir(dir) != 0) _exit(126);
  const int null = open("/dev/null", O_RDWR);
  const int err = open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
}

void InheritAs(int fd, int number) {
  // dup2 onto the same number does nothing and would leave close-on-exec set; onto another number,
  // it makes a copy without that flag.
  if (fd == number) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, number);
  }
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (StartsWith(entry, "QUORL_") || StartsWith(entry, "DSZLOG=") || StartsWith(entry, "TMUX=") ||
        StartsWith(entry, "TMUX_PANE=")) {
      continue;
    }
    bool replaced = false;
    for (const std::string& s : settings) {
      const std::size_t equals = s.find('=');
      // The prefix compared includes the '=', so "PATH=/x" replaces "PATH=/bin" but not "PATHS=1".
      // Each setting must hold an '=': without one the prefix would be empty and match every
      // entry.
      replaced = replaced || StartsWith(entry, s.substr(0, equals + 1));
    }
    if (!replaced) environment.emplace_back(entry);
  }
  // Added after the filter, so a QUORL_ setting given by the test does reach the child.
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const std::vector<std::string>& environment, double seconds) {
  ProgramResult result;
  if (argv.empty()) return result;
  const ExecArguments exec(argv, environment);
  int out[2];
  int err[2];
  // Close-on-exec drops the original pipe ends at exec, while the copies made by dup2 stay open as
  // the standard streams.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no orphan when the test itself dies
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    ExecChild(exec, dir);
  }
  // With the parent's write ends left open, the pipes would never read as ended.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    result.Err = "fork failed";
    return result;
  }
  // Set in the child and here too, so that the group exists before kill(-pid) whichever process
  // runs first.
  setpgid(pid, pid);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);

  const auto deadline = Deadline(seconds);
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    // poll passes over a descriptor of -1, so a stream that has ended no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      result.TimedOut = true;
      break;
    }
    if (poll(fds, 2, left) < 0 && errno != EINTR) break;
    if (outOpen && fds[0].revents != 0) outOpen = ReadInto(out[0], result.Out);
    if (errOpen && fds[1].revents != 0) errOpen = ReadInto(err[0], result.Err);
  }
  close(out[0]);
  close(err[0]);
  if (result.TimedOut) kill(-pid, SIGKILL);
  int status = 0;
  // The pipes are closed: the program has ended or closed them; give it the rest of its
  // time to exit.
  for (;;) {
    // After a time-out the group has been sent SIGKILL, so this wait may block; otherwise it looks
    // every 2 ms until the deadline and then kills.
    const pid_t done = waitpid(pid, &status, result.TimedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (done == 0) {
      if (MillisecondsLeft(deadline) == 0) {
        result.TimedOut = true;
        kill(-pid, SIGKILL);
      } else {
        usleep(2000);
      }
    }
  }
  result.ExitCode = DecodeStatus(status);
  return result;
}

PtyProcess::~PtyProcess() {
  Kill();
  if (master_ >= 0) close(master_);
  if (errPipe_ >= 0) close(errPipe_);
}

bool PtyProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                       const std::vector<std::string>& environment, int rows, int columns) {
  if (argv.empty()) {
    error_ = "no program";
    return false;
  }
  const ExecArguments exec(argv, environment);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    close(slave);
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no orphan when the test itself dies
    // A new session has no controlling terminal, which TIOCSCTTY requires. It also makes the child
    // leader of a group numbered pid_, the one Kill signals.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // A slave numbered 0 to 2 is itself a standard stream by now and must stay open.
    if (slave > STDERR_FILENO) close(slave);
    close(master_);
    ExecChild(exec, dir);
  }
  // The master reads as ended only once no process holds the slave, so the parent gives up its
  // copy.
  close(slave);
  close(err[1]);
  errPipe_ = err[0];
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, O_NONBLOCK);
  fcntl(errPipe_, F_SETFL, O_NONBLOCK);
  return true;
}

bool PtyProcess::Write(std::string_view bytes) {
  // Pump may find the terminal closed and set master_ to -1; the loop then stops with bytes left
  // over and the result is false.
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      Pump(5);  // the program is not reading: keep its output flowing meanwhile
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return bytes.empty();
}

void PtyProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {errPipe_, POLLIN, 0}};
  if (master_ < 0 && errPipe_ < 0) {
    // With both streams ended there is nothing to poll, so it sleeps the time out and keeps the
    // callers' loops from spinning.
    if (timeoutMs > 0) usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  if (poll(fds, 2, timeoutMs) <= 0) return;
  if (master_ >= 0 && fds[0].revents != 0 && !ReadInto(master_, output_)) {
    close(master_);
    master_ = -1;
  }
  if (errPipe_ >= 0 && fds[1].revents != 0 && !ReadInto(errPipe_, errors_)) {
    close(errPipe_);
    errPipe_ = -1;
  }
}

void PtyProcess::Reap(bool block) {
  // Once the child is reaped its number may belong to another process, so it is not waited for
  // again.
  if (pid_ <= 0 || exitCode_) return;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) exitCode_ = DecodeStatus(status);
}

std::string PtyProcess::ReadFor(double seconds) {
  const std::size_t before = output_.size();
  const auto deadline = Deadline(seconds);
  // A single Pump: bytes on standard error end the wait as well, so the result can be empty before
  // the time is up.
  Pump(MillisecondsLeft(deadline));
  return output_.substr(before);
}

bool PtyProcess::WaitForOutput(std::string_view text, double seconds, std::size_t from) {
  const auto deadline = Deadline(seconds);
  for (;;) {
    // Looked at before the clock, so text already there is found even with no time left. The
    // search starts at from each round and so finds text split between two reads.
    if (output_.size() > from && output_.find(text, from) != std::string::npos) return true;
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || (master_ < 0 && errPipe_ < 0)) return false;
    Pump(left < 50 ? left : 50);
    if (master_ < 0) Reap(false);
  }
}

std::optional<int> PtyProcess::WaitForExit(double seconds) {
  const auto deadline = Deadline(seconds);
  while (!exitCode_) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return std::nullopt;
    Pump(left < 20 ? left : 20);
    Reap(false);
  }
  // What the program wrote just before it ended is still in the terminal.
  while (master_ >= 0 || errPipe_ >= 0) {
    const std::size_t before = output_.size() + errors_.size();
    Pump(20);
    // A descendant may still hold the streams open, so one quiet round of 20 ms ends the loop
    // without waiting for their end.
    if (output_.size() + errors_.size() == before) break;
  }
  return exitCode_;
}

void PtyProcess::Kill() {
  if (pid_ <= 0 || exitCode_) return;
  kill(-pid_, SIGKILL);
  // Reaches a child that has not yet run setsid, when the group of that number does not exist.
  kill(pid_, SIGKILL);
  Reap(true);
}

bool IsGoneOrZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which is in parentheses and may hold any byte.
  const std::size_t close = line.rfind(')');
  // In "12 (a) b) Z 1" the last ')' is followed by a space and then the state, here 'Z'.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace quorl::testing
