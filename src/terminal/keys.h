#pragma once
// Key input from both keyboards and the caller's time limits.
// Key codes: -1 no key yet, 0 the visit has ended, 1-255 a byte or local character, and
// the translated local cursor and editing keys.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

constexpr int16_t kNoKey = -1;  // no key yet

void GetKey(DoorState& s, int16_t& key);
void PollInput(DoorState& s, int16_t& key);
void PollOutputKeys(DoorState& s);
void UpdateTimeLeft(DoorState& s);
// A hang-up asked for from outside the door (a signal) is answered once as the sysop's
// hang-up key is; from then on the visit stays ended, on a local visit too. True when it
// was asked. Every wait of the door looks at it, as it looks at the carrier.
bool AnswerOutsideHangUp(DoorState& s);

}  // namespace quorl
