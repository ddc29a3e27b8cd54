#pragma once
// The visit's top level: the main sequence from start-up to the goodbye.
#include "door/door_state.h"

namespace quorl {

// Says goodbye, closes the serial driver if one was opened, and ends the visit.
[[noreturn]] void ReturnToBbs(DoorState& s);

// The main sequence: start-up, tape configuration, main menu, goodbye. Returns the
// exit code. BBS file errors (platform::FileError) are not caught here.
int RunVisit(DoorState& s);

}  // namespace quorl
