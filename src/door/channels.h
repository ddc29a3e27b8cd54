#pragma once
// How this node's serial line is reached, and opening its driver.
#include "door/door_state.h"

namespace quorl {

void LoadChannels(DoorState& s);

}  // namespace quorl
