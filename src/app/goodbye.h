#pragma once
// The door's goodbye: the normal end of a visit, from the main sequence or from a start-up
// that finds nothing to serve.
#include "door/door_state.h"

namespace quorl {

// Says goodbye, closes the serial driver if one was opened, and ends the visit.
[[noreturn]] void ReturnToBbs(DoorState& s);

}  // namespace quorl
