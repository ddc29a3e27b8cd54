/*
 * Reads the host's wall and monotonic clocks and sleeps. The time of day can jump when the wall
 * clock is set, so intervals are taken as the difference of two MonotonicSeconds readings.
 */
#include "platform/posix/posix_clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace quorl::platform {

double PosixClock::SecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + second +
                   static_cast<double>(now.tv_nsec) / 1e9;
  return seconds < 86400.0 ? seconds : std::nextafter(86400.0, 0.0);
}

void PosixClock::Sleep(double seconds) {
  if (!(seconds > 0)) return;  // also refuses NaN
  timespec left{};
  double whole = std::floor(seconds);
  left.tv_sec = static_cast<time_t>(whole);
  left.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  if (left.tv_nsec >= 1000000000L) left.tv_nsec = 999999999L;
  // nanosleep writes the unslept rest back into left, so a 5 s sleep interrupted after 2 s goes on
  // with 3 s.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace quorl::platform
