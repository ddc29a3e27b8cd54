#pragma once
// The wait for a program the door runs, from its start to its reaping: its end, its time
// limit, the carrier of the caller's line, an end asked for from outside the door, and
// its standard error read as it comes, all in one poll loop that never spins. A program
// ended for any of these is ended with its process group (SIGTERM, then SIGKILL after
// the grace). Touches only the child and the descriptors it is given.
#include <sys/types.h>

#include <functional>
#include <vector>

#include "platform/commands.h"
#include "platform/posix/child_groups.h"
#include "platform/posix/commands/error_capture.h"

namespace quorl::platform {

// How long a program that is ended has between SIGTERM and SIGKILL.
constexpr int kAwaitGraceMilliseconds = kChildGraceMilliseconds;
// The longest a wait for a program blocks before it looks again.
constexpr int kAwaitStepMilliseconds = 50;

// What a wait watches besides the child's end.
struct Watch {
  double Deadline = 0;  // monotonic seconds; 0 for none
  // Serves the program's lines and tells whether their carrier is still there.
  std::function<bool(int wakeFd, int maxMilliseconds)> Tend;
  std::vector<int> Lines;  // without Tend: the lines whose hang-up is the carrier gone
  int WakeFd = -1;
  std::function<bool()> EndRequested;
  // The caller's carrier, asked at every step until it is first seen gone (CarrierGone);
  // the program is then ended, or only noted when CarrierLossEnds is false.
  std::function<bool()> CarrierPresent;
  bool CarrierLossEnds = true;
  bool CarrierGone = false;
  // The program's standard error, read as it comes (may be null).
  ErrorCapture* Errors = nullptr;
  // For Tend, which waits on one descriptor: the child's pidfd and the error pipe as one
  // (an epoll set), or -1 to give the pidfd alone.
  int WakeSet = -1;
};

enum class Ending { Exited, TimedOut, CarrierLost, Interrupted };

// The child the wait is for: its process (leader of its group), a pidfd for it (or -1),
// and its entry in the crash handler's table of groups (child_groups.h).
struct AwaitedChild {
  pid_t Pid = -1;
  int PidFd = -1;
  int GroupHandle = -1;
};

// Reaps the child, blocking, and continues it whenever it stops. -1 when it cannot be
// reaped (SIGCHLD ignored by the door).
int ReapChild(pid_t pid);

// Waits for the program's end, ends it with its group when a watched reason comes up
// first, and reaps it; its entry in the table of groups is forgotten then. errors may be
// null; otherwise the result's Reason is the last line the program wrote there.
CommandResult AwaitProgram(const AwaitedChild& child, Watch& watch, ErrorCapture* errors);

}  // namespace quorl::platform
