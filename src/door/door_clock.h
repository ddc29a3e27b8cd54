#pragma once
// The door's clock: readings of the host clock in whole seconds and minutes of the day
// and with their fraction, differences between two readings across midnight, and
// waiting whole seconds.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

// Clock readings: whole seconds (rounded, ties to even) and minute of the day.
int32_t WholeSecondReading(DoorState& s);
int16_t MinuteOfDayReading(DoorState& s);
// The reading as the host gives it, with its fraction: the start of a duration the event
// log reports.
double ClockReading(DoorState& s);

// From an earlier reading to a later one; a later reading below the earlier one is on the
// next day.
int16_t ElapsedMinutes(int16_t later, int16_t earlier);
int32_t ElapsedSeconds(int32_t later, int32_t earlier);
// Seconds, with their fraction, from a ClockReading to now.
double SecondsSince(DoorState& s, double start);

// Waits until the whole-second reading has moved on n seconds; the output sent before
// goes out first.
void WaitSeconds(DoorState& s, int16_t n);

}  // namespace quorl
