#pragma once
// The process groups of the programs the door is running (the tape program, a transfer,
// the sysop's shell), kept where a crash handler can reach them. The ordinary ends of a
// visit end a program through the command interpreter; a fault (SIGSEGV, SIGABRT, ...)
// gives no such chance, and without this table the program would run on after the door.
// Async-signal-safe where it says so: a fixed table of pids, no allocation.
#include <sys/types.h>

namespace quorl::platform {

// How long a program the door ends has between SIGTERM and SIGKILL, however it is ended:
// a tape program removes its partial file on SIGTERM.
constexpr int kChildGraceMilliseconds = 2000;

// Notes a running program's group (its leader's pid); a handle for Forget, or -1 when the
// table is full.
int KeepChildGroup(pid_t group);
// The program has been reaped: its group is no longer the door's to end.
void ForgetChildGroup(int handle);

// From a crash handler, async-signal-safe: SIGTERM (and SIGCONT, for a stopped one) to
// every group kept by this process, at most graceMilliseconds for them to end (a tape
// program removes its partial file on SIGTERM), then SIGKILL to what is left. Does
// nothing when no group is kept.
void EndChildGroupsAfterCrash(int graceMilliseconds);

}  // namespace quorl::platform
