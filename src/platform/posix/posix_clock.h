#pragma once
// The host's clocks: the local time of day for the door, and a monotonic clock for the
// host layer's own short timeouts (the keyboard's escape time).
#include "platform/clock.h"

namespace quorl::platform {

class PosixClock : public Clock {
 public:
  // Local time (CLOCK_REALTIME, the time zone of TZ) with the fraction of the second.
  // A leap second is counted into 86399.x, so the value stays below 86400.
  double SecondsSinceMidnight() override;
  // Sleeps the whole time even when signals interrupt it; nothing for 0 or less.
  void Sleep(double seconds) override;
};

// Seconds on CLOCK_MONOTONIC.
double MonotonicSeconds();

}  // namespace quorl::platform
