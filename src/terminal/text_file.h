#pragma once
// A text file shown to the caller line by line, as plain output with its page pauses; a
// missing or empty one is named to the caller and in bbs.log.
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void ShowTextFile(DoorState& s, std::string_view fileName);

}  // namespace quorl
