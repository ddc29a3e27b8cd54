/*
 * RunChild finds the program, prepares pipes and argument arrays, and forks; ExecChild then
 * replaces the forked copy with the program. The parent drains standard error, and standard output
 * unless the caller supplied a descriptor for it, until the pipes close, and only then waits for
 * the exit status. SetRunningChild shares the child's id with the signal handler from just after
 * the fork until the wait is over.
 */
#include "child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "failure.h"
#include "pending_file.h"

namespace quorl::tape {
namespace {

std::string ValueOf(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment) {
    // The "=" must follow the name directly: "PATH" matches "PATH=/bin" but not "PATHEXT=x". The
    // first match wins.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::string();
}

// Reads what is there; false once the writer has closed.
bool Drain(int fd, std::string& into) {
  std::array<char, 64 * 1024> buffer;
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  if (got > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }
  // An interrupted or not yet ready read keeps the stream open; end of file or another error ends
  // it.
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

[[noreturn]] void ExecChild(const std::string& path, char* const* argv, char* const* envp,
                            const std::vector<int>& passFds, int out, int err) {
  // Only async-signal-safe calls from here on.
  sigset_t none;
  // The mask set before the fork survives execve, so without this the program would start with its
  // signals blocked.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  for (int fd : passFds) {
    const int flags = fcntl(fd, F_GETFD);
    // Cleared in the child alone; the parent's descriptor keeps its close-on-exec flag.
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  execve(path.c_str(), argv, envp);
  // Reached only when execve fails; _exit leaves the stdio buffers copied from the parent
  // unflushed.
  _exit(127);
}

}  // namespace

std::string ChildResult::LastErrorLine() const {
  std::size_t end = Errors.size();
  while (end > 0) {
    while (end > 0 &&
           (Errors[end - 1] == '\n' || Errors[end - 1] == '\r' || Errors[end - 1] == ' '))
      --end;
    const std::size_t start = Errors.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (end > from) return Errors.substr(from, end - from);
    end = from;
  }
  return std::string();
}

std::string FindProgram(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const std::string path = ValueOf(environment, "PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    // An empty element means the current directory: "/bin:" tries /bin, then ".".
    const std::size_t stop = std::min(path.find(':', start), path.size());
    const std::string dir = stop > start ? path.substr(start, stop - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = stop + 1;
  }
  return std::string();
}

ChildResult RunChild(const ChildRun& run) {
  const std::string path = FindProgram(run.Program, run.Environment);
  if (path.empty()) {
    throw Failure{run.Program + " is not installed (not found on PATH " +
                  ValueOf(run.Environment, "PATH") + ")"};
  }
  std::array<int, 2> outPipe{-1, -1}, errPipe{-1, -1};
  if (pipe2(errPipe.data(), O_CLOEXEC) != 0 ||
      (run.OutputFd < 0 && pipe2(outPipe.data(), O_CLOEXEC) != 0)) {
    throw Failure{std::string("cannot start ") + run.Program + ": " + std::strerror(errno)};
  }
  const int childOut = run.OutputFd >= 0 ? run.OutputFd : outPipe[1];
  // Both arrays point into run's strings and are built before the fork, as the child must not
  // allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.Program.c_str()));
  for (const std::string& a : run.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : run.Environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child's id is known to the signal handler from the moment it exists.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(path, argv.data(), envp.data(), run.PassFds, childOut, errPipe[1]);
  const int forkError = errno;
  if (pid > 0) SetRunningChild(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);

  // While the parent held a write end, its reads would never see end of file.
  close(errPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (pid < 0) {
    close(errPipe[0]);
    if (outPipe[0] >= 0) close(outPipe[0]);
    throw Failure{std::string("cannot start ") + run.Program + ": " + std::strerror(forkError)};
  }

  ChildResult result;
  bool outOpen = outPipe[0] >= 0, errOpen = true;
  while (outOpen || errOpen) {
    // Both pipes are polled together, so a child filling one cannot stall while the other is read.
    // poll skips an entry of -1.
    std::array<pollfd, 2> fds{
        {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
    if (outOpen && fds[0].revents != 0) outOpen = Drain(outPipe[0], result.Output);
    if (errOpen && fds[1].revents != 0) errOpen = Drain(errPipe[0], result.Errors);
  }
  if (outPipe[0] >= 0) close(outPipe[0]);
  close(errPipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared once the child is reaped, since the system may reuse its id.
  SetRunningChild(0);
  // Exit 2 gives 2; death by signal 9 gives 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quorl::tape
