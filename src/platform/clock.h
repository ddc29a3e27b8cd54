#pragma once
// The time of day, as the PC's clock gives it, and sleeping. Nothing of the clock is
// stored across visits.
namespace quorl::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since local midnight, with fractions (0 <= value < 86400).
  virtual double SecondsSinceMidnight() = 0;

  // Blocks for about the given number of seconds; never spins.
  virtual void Sleep(double seconds) = 0;
};

}  // namespace quorl::platform
