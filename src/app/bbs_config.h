#pragma once
// Start-up from the BBS's files: node number, paths, main configuration, node and caller
// records, time and colour settings.
#include "door/door_state.h"

namespace quorl {

void LoadBbsConfig(DoorState& s);

}  // namespace quorl
