#pragma once
// Prepared screen files from the BBS's text directory (.MNU, .ANS, .ASC).
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void ShowScreen(DoorState& s, std::string_view baseName);

}  // namespace quorl
