#pragma once
// Signals on a POSIX host, turned into ends of the visit (platform::EndRequests) that the
// door sees at its next polling step and the command interpreter sees while a program
// runs, so every end unwinds through the door's own carrier-loss or hang-up path and
// both terminals get their modes back on the way out:
//   SIGHUP                           a carrier loss
//   SIGTERM, SIGINT, SIGQUIT, SIGXCPU  the sysop's hang-up (SIGXCPU: the soft CPU limit,
//                                    before the kernel's SIGKILL)
//   SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
//   SIGXFSZ and the real-time signals  caught and dropped (a failed write reports EPIPE
//                                    or EFBIG instead)
// Crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) cannot unwind: their
// handler ends the running programs' process groups (child_groups.h: SIGTERM, at most two
// seconds, SIGKILL), then hands the signal to the handler found before it (the console's,
// which restores the terminals) and lets the default action end the program. It runs on
// a stack of its own, so a stack overflow is handled too. The restored copy such a crash
// leaves is removed at the node's next start (restore_notes.h).
// The handler only records the first end and writes a byte to a pipe; the pipe's read end
// wakes a wait that blocks in poll. Handlers are reset to the default by exec, so
// programs the door runs start with the standard dispositions.
#include "platform/end_requests.h"

namespace quorl::platform {

class PosixSignals : public EndRequests {
 public:
  // Installs the handlers, with nothing requested yet; one object at a time.
  PosixSignals();
  // Puts back the dispositions that were found.
  ~PosixSignals() override;
  PosixSignals(const PosixSignals&) = delete;
  PosixSignals& operator=(const PosixSignals&) = delete;

  OutsideEnd Requested() const override;
  // Readable once a handled signal has arrived, until Drain.
  int WakeFd() const;
  // Empties the wake pipe, so that a wait is woken once per signal; the end requested
  // stays.
  void Drain() const;
};

// Gives every signal the door handles its default disposition and unblocks all signals.
// Async-signal-safe: for a child between fork and exec.
void RestoreDefaultSignals();

}  // namespace quorl::platform
