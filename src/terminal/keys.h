#pragma once
// Key input from both keyboards, the caller's clock and time limits.
// Key codes: -1 no key yet, 0 the visit has ended, 1-255 a byte or local character, and
// the translated local cursor and editing keys.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

void GetKey(DoorState& s, int16_t& key);
void PollInput(DoorState& s, int16_t& key);
void PollOutputKeys(DoorState& s);
void UpdateTimeLeft(DoorState& s);
int16_t ElapsedMinutes(int16_t later, int16_t earlier);
int32_t ElapsedSeconds(int32_t later, int32_t earlier);
void WaitSeconds(DoorState& s, int16_t n);

// Clock readings: whole seconds (rounded, ties to even) and minute of the day.
int32_t WholeSecondReading(DoorState& s);
int16_t MinuteOfDayReading(DoorState& s);

}  // namespace quorl
