#pragma once
// bbs.log, the activity log the BBS keeps for all its nodes.
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message);

}  // namespace quorl
