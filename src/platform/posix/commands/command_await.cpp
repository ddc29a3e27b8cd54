// The wait for a program the door runs: its end, its time limit, the caller's carrier, an
// end asked for from outside, and its standard error taken as it comes.
#include "platform/posix/commands/command_await.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "platform/posix/child_groups.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/unique_fd.h"

namespace quorl::platform {

namespace {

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

// True once the child has ended; it is not reaped, so its group id stays its own. A
// child that cannot be waited for (SIGCHLD ignored) counts as ended.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  const int got = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  return (got == 0 && info.si_pid == pid) || (got < 0 && errno == ECHILD);
}

// Events, not readable input, are asked of the lines: the program reads them itself.
bool LineHungUp(short revents) {
  return (revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// One wait of at most ms without Tend; true when a line has hung up.
bool PollOnce(int pidfd, const Watch& watch, int ms) {
  std::vector<pollfd> fds;
  if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
  if (watch.WakeFd >= 0) fds.push_back({watch.WakeFd, POLLIN, 0});
  if (watch.Errors != nullptr && watch.Errors->ReadEnd() >= 0) {
    fds.push_back({watch.Errors->ReadEnd(), POLLIN, 0});
  }
  const std::size_t firstLine = fds.size();
  for (int line : watch.Lines) fds.push_back({line, POLLRDHUP, 0});
  if (poll(fds.data(), fds.size(), ms) <= 0) return false;
  for (std::size_t i = firstLine; i < fds.size(); ++i) {
    if (LineHungUp(fds[i].revents)) return true;
  }
  return false;
}

// True when the carrier has just been seen gone and that ends the program.
bool CarrierEndsProgram(Watch& watch) {
  if (!watch.CarrierPresent || watch.CarrierGone || watch.CarrierPresent()) return false;
  watch.CarrierGone = true;
  return watch.CarrierLossEnds;
}

// Blocks in steps of at most kStepMilliseconds until the child has ended (not reaped) or
// one of the watched reasons to end it comes up. A child that stops meanwhile is
// continued. What the program writes on its standard error is taken at every step, and
// the wait wakes for it, so that the program never waits for room in the pipe.
Ending AwaitEnding(pid_t pid, int pidfd, Watch& watch) {
  for (;;) {
    if (watch.Errors != nullptr) watch.Errors->ReadAvailable();
    ContinueIfStopped(pid);
    if (HasEnded(pid)) return Ending::Exited;
    if (watch.EndRequested && watch.EndRequested()) return Ending::Interrupted;
    if (CarrierEndsProgram(watch)) return Ending::CarrierLost;
    int ms = kAwaitStepMilliseconds;
    if (watch.Deadline > 0) {
      const double left = watch.Deadline - MonotonicSeconds();
      if (left <= 0) return Ending::TimedOut;
      ms = std::min(ms, static_cast<int>(std::ceil(left * 1000.0)));
    }
    if (watch.Tend) {
      if (!watch.Tend(watch.WakeSet >= 0 ? watch.WakeSet : pidfd, ms)) return Ending::CarrierLost;
    } else if (PollOnce(pidfd, watch, ms)) {
      return Ending::CarrierLost;
    }
  }
}

// SIGTERM to the program's group, SIGKILL to what is left after the grace. The leader is
// not reaped yet, so its group id cannot have gone to anyone else; the SIGKILL also ends
// children that ignored SIGTERM or outlived the leader.
void EndProgramGroup(pid_t pid, int pidfd, ErrorCapture* errors) {
  kill(-pid, SIGTERM);
  // A stopped program could not act on SIGTERM within the grace.
  ContinueStopped(pid);
  Watch grace;
  grace.Errors = errors;  // its last words, and no program held up writing them
  grace.Deadline = MonotonicSeconds() + kAwaitGraceMilliseconds / 1000.0;
  AwaitEnding(pid, pidfd, grace);
  kill(-pid, SIGKILL);
}

void NoteEnding(Ending ending, CommandResult& result) {
  switch (ending) {
    case Ending::Exited:
      break;
    case Ending::TimedOut:
      result.TimedOut = true;
      break;
    case Ending::CarrierLost:
      result.CarrierLost = true;
      break;
    case Ending::Interrupted:
      result.Interrupted = true;
      break;
  }
}

// The child's end and its error output as one descriptor, for a Tend that waits on one;
// -1 when there is no error pipe (the pidfd alone then serves).
UniqueFd WakeSetFor(int pidfd, const ErrorCapture* errors) {
  if (errors == nullptr || errors->ReadEnd() < 0) return UniqueFd();
  UniqueFd set(epoll_create1(EPOLL_CLOEXEC));
  if (!set.Valid()) return set;
  for (const int fd : {pidfd, errors->ReadEnd()}) {
    if (fd < 0) continue;
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    wanted.data.fd = fd;
    epoll_ctl(set.Get(), EPOLL_CTL_ADD, fd, &wanted);
  }
  return set;
}

}  // namespace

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

// Waits for the program's end, ends it with its group when a watched reason comes up
// first, and reaps it. What it wrote on standard error is all taken by then; what a child
// left behind still writes there is not waited for.
CommandResult AwaitProgram(const AwaitedChild& child, Watch& watch, ErrorCapture* errors) {
  CommandResult result;
  watch.Errors = errors;
  // Closing the pipe's read end at its end takes it out of the set by itself.
  const UniqueFd wakeSet = WakeSetFor(child.PidFd, errors);
  watch.WakeSet = wakeSet.Get();
  const Ending ending = AwaitEnding(child.Pid, child.PidFd, watch);
  if (ending != Ending::Exited) EndProgramGroup(child.Pid, child.PidFd, errors);
  NoteEnding(ending, result);
  if (watch.CarrierGone) result.CarrierLost = true;
  result.ExitCode = ReapChild(child.Pid);
  ForgetChildGroup(child.GroupHandle);
  if (errors != nullptr) {
    errors->ReadAvailable();
    result.Reason = errors->LastLine();
  }
  return result;
}

}  // namespace quorl::platform
