#pragma once
// The visit's top level: the main sequence and the ways the program ends.
// The door's own ends unwind the stack with VisitEnd, which the program entry catches;
// so tests can run whole visits in-process.
#include "door/door_state.h"

namespace quorl {

struct VisitEnd {
  int ExitCode = 0;
};

// Flushes all output and ends the program with the exit code, without a goodbye.
[[noreturn]] void EndProgram(DoorState& s, int exitCode);

// Says goodbye, closes the serial driver if one was opened, and ends the visit.
[[noreturn]] void ReturnToBbs(DoorState& s);

// The main sequence: start-up, tape configuration, main menu, goodbye. Returns the
// exit code. BBS file errors (platform::FileError) are not caught here.
int RunVisit(DoorState& s);

}  // namespace quorl
