#pragma once
// The visit's top level: the main sequence from start-up to the goodbye.
#include "door/door_state.h"

namespace quorl {

// The main sequence: start-up, tape configuration, main menu, goodbye. Returns the
// exit code. BBS file errors (platform::FileError) are not caught here.
int RunVisit(DoorState& s);

}  // namespace quorl
