#pragma once
// One field of typed text with line editing and colour codes; mode "W" is the chat line.
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void FieldInput(DoorState& s, std::string& text, std::string_view mode);

}  // namespace quorl
