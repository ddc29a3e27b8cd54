#pragma once
// How the program ends. The door's own ends unwind the stack with VisitEnd, which the
// main sequence catches; so tests can run whole visits in-process.
#include "door/door_state.h"

namespace quorl {

struct VisitEnd {
  int ExitCode = 0;
};

// Flushes all output and ends the program with the exit code, without a goodbye.
[[noreturn]] void EndProgram(DoorState& s, int exitCode);

}  // namespace quorl
