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

}  // namespace quorl
