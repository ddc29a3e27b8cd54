#pragma once
// The sysop's status line on row 1 of the local screen: the caller's number, name, info,
// level, daily and remaining minutes, the connect speed and the host's memory figures.
// Part of terminal's re-entrant core (see terminal/output.h): prompts and field input
// redraw it, and it recomputes the caller's time through keys.
#include "door/door_state.h"

namespace quorl {

// Redraws the sysop's status line on row 1 of the local screen only, after recomputing
// the caller's time; its last three fields are the host's memory figures (Host::Memory).
// The cursor and the caller's screen are left as they were.
void ShowStatusLine(DoorState& s);

}  // namespace quorl
