#pragma once
// bbs.log, and text files shown to the caller.
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message);
void ShowTextFile(DoorState& s, std::string_view fileName);

}  // namespace quorl
