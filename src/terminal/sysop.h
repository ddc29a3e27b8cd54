#pragma once
// The sysop's function keys at the local console: time and security-level changes, the
// line chat and the split-screen chat, the DOS shell and the three hang-up keys (the
// status line they redraw is terminal/status_line.h). Reached only from PollInput, which hands
// over every local extended key that is not a cursor or editing key.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

// What PollInput does after HandleSysopKey.
enum class SysopKeyOutcome {
  Done,     // the step is over; PollInput returns the key left in `key`
  Refused,  // the key had no effect: PollInput reads the local keyboard again at once
};

// Acts on one local extended key given by its scan code and leaves in `key` the value
// PollInput returns: -1 for every key but the F1 that ends a line chat (13, so the chat
// line being typed ends as on Enter). Keys without a sysop function do nothing.
SysopKeyOutcome HandleSysopKey(DoorState& s, int16_t scanCode, int16_t& key);

// F1: a chat that both sides type into through FieldInput in the chat mode. Runs nested
// inside the polling step that received F1 and returns when the chat is over.
void LineChat(DoorState& s);

// Shift-F1: the screen split into the sysop's window (rows 2-11) and the caller's (rows
// 13-22); runs until the sysop presses ESC. The caller must be remote and no chat on.
void SplitScreenChat(DoorState& s);

// The hang-up key's action (F10), for a hang-up asked for from outside the door.
void SysopHangUp(DoorState& s);

}  // namespace quorl
