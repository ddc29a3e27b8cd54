#pragma once
// Waiting for input without spinning (platform::InputWait): flush everything, then block
// in poll on the console's keyboard, the registered descriptors (the caller's line) and
// the wake descriptor (a signal that asks the visit to end) for at most the time given. Touches
// only the descriptors it is given.
#include <functional>
#include <utility>
#include <vector>

#include "platform/posix/console/posix_console.h"
#include "platform/wait.h"

namespace quorl::platform {

class PosixInputWait : public InputWait {
 public:
  // console may be null (no local keyboard to watch or flush).
  explicit PosixInputWait(PosixConsole* console);

  // Adding a descriptor again (after a hang-up) watches it again. Removing one ends the
  // next wait at once: a line closed since (a hang-up of the door's own) is for the caller
  // to look at first. A line whose carrier is seen only by asking (DCD of a serial port:
  // carrierMustBeAsked) makes a wait while it is watched last at most
  // kCarrierAskMilliseconds.
  void AddDescriptor(int fd, bool carrierMustBeAsked = false);
  void RemoveDescriptor(int fd);
  static constexpr int kCarrierAskMilliseconds = 50;

  // Output that must reach its device before every wait (the caller's line). Returns a
  // handle for RemoveFlush.
  int AddFlush(std::function<void()> flush);
  void RemoveFlush(int handle);

  // A descriptor whose input only ends a wait early (the signal pipe); drain empties it
  // then, so that it wakes one wait per event. -1 for none.
  void SetWake(int fd, std::function<void()> drain);
  // Tells whether an end of the visit has been asked for (by a signal), for the waits
  // that block elsewhere (the caller's line taking output); unset: never.
  void SetEndRequest(std::function<bool()> requested) { endRequested_ = std::move(requested); }
  bool EndRequested() const { return endRequested_ && endRequested_(); }

  // Returns when a watched descriptor has input, when the console's keyboard decoder can
  // give a key it holds (at once for a whole key, when the escape time runs out for a
  // partial sequence), or after maxMilliseconds. A descriptor that reports a hang-up or
  // an error ends this wait and is left out of later ones, so that a dead line cannot
  // make the waits spin; one that is no longer open is dropped.
  void WaitForInput(int maxMilliseconds) override;
  // sched_yield.
  void GiveUpTimeSlice() override;

 private:
  struct Watched {
    int Fd;
    bool HungUp;
    bool CarrierMustBeAsked;
  };
  bool removed_ = false;
  PosixConsole* console_;
  bool consoleHungUp_ = false;
  std::vector<Watched> descriptors_;
  std::vector<std::pair<int, std::function<void()>>> flushes_;
  int nextHandle_ = 1;
  int wakeFd_ = -1;
  std::function<void()> drainWake_;
  std::function<bool()> endRequested_;
};

}  // namespace quorl::platform
