#include "door/door_clock.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/wait.h"

namespace quorl {

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kMinutesPerDay = 1440;

// A little past the rounding boundary, so that a tie (which rounds to even) cannot leave
// the reading unchanged after the sleep.
constexpr double kSleepMargin = 0.001;

// The rounded clock value before it is folded into the day. A reading just below midnight
// (86399.6) rounds to 86400, which is the same moment as 0.
int32_t RoundedSeconds(double seconds) {
  return static_cast<int32_t>(std::nearbyint(seconds));
}

int32_t FoldIntoDay(int32_t seconds) {
  int32_t folded = seconds % kSecondsPerDay;
  return folded < 0 ? folded + kSecondsPerDay : folded;
}

}  // namespace

// Whole seconds of the day, 0..86399. The rounding can give 86400 in the last half
// second before midnight; it is folded to 0 so that the minute of the day stays 0..1439.
int32_t WholeSecondReading(DoorState& s) {
  return FoldIntoDay(RoundedSeconds(s.host.Clock->SecondsSinceMidnight()));
}

int16_t MinuteOfDayReading(DoorState& s) {
  return static_cast<int16_t>(WholeSecondReading(s) / 60);
}

double ClockReading(DoorState& s) {
  return s.host.Clock->SecondsSinceMidnight();
}

int16_t ElapsedMinutes(int16_t later, int16_t earlier) {
  int difference = later - earlier;
  if (later < earlier) difference += kMinutesPerDay;
  return static_cast<int16_t>(difference);
}

int32_t ElapsedSeconds(int32_t later, int32_t earlier) {
  // In 64 bits, so that readings far outside the day cannot overflow; the result wraps to
  // 32 bits as the door's arithmetic does.
  int64_t difference = static_cast<int64_t>(later) - earlier;
  if (later < earlier) difference += kSecondsPerDay;
  return static_cast<int32_t>(static_cast<uint32_t>(difference));
}

double SecondsSince(DoorState& s, double start) {
  double elapsed = ClockReading(s) - start;
  if (elapsed < 0) elapsed += kSecondsPerDay;
  return elapsed;
}

void WaitSeconds(DoorState& s, int16_t n) {
  // What was sent before the wait must reach the caller before it: a hang-up that
  // follows the wait would otherwise cut it off. A wait of 0 ms only flushes.
  s.host.Wait->WaitForInput(0);
  const int32_t start = WholeSecondReading(s);
  int32_t reading = start;
  while (ElapsedSeconds(reading, start) < n) {
    // Sleep until the rounded reading can next change (half a second past the whole
    // second it now shows), then look again; an early wake-up just sleeps once more.
    double now = s.host.Clock->SecondsSinceMidnight();
    double untilChange = (RoundedSeconds(now) + 0.5) - now;
    if (untilChange < 0) untilChange = 0;
    s.host.Clock->Sleep(untilChange + kSleepMargin);
    reading = WholeSecondReading(s);
  }
}

}  // namespace quorl
