#pragma once
// The pacing of a send that has to wait for the line, shared by the drivers that send
// through a buffer or a register that can be busy.
#include <cstdint>

#include "door/door_state.h"

namespace quorl::terminal {

// A send that takes nothing from the door for this long treats the line as gone.
constexpr int32_t kSendLimitSeconds = 60;
// Once an end of the visit is asked for (a signal), a send waits at most this long more.
constexpr int32_t kEndGraceSeconds = 1;

// Paces the checks of a send that found the line not ready: each pause flushes the
// door's output and blocks a little (longer the longer the line stays busy), so waiting
// never spins; the send limit counts from the first pause after the last progress, and
// an end asked for cuts it to kEndGraceSeconds.
class SendWait {
 public:
  explicit SendWait(DoorState& s) : s_(s) {}
  // False, without blocking, once the send limit has passed since the wait began, or the
  // grace since an end of the visit was asked for.
  bool Pause();
  // The line took bytes: the next pause starts a new wait at the shortest pace.
  void Progress();
  // The line shows it is alive without taking bytes: the limit counts from now, the pace
  // stays.
  void RestartLimit();

 private:
  bool EndRequested() const;

  DoorState& s_;
  bool ending_ = false;
  int32_t endSince_ = 0;
  bool waiting_ = false;
  int32_t since_ = 0;
  double delay_ = 0;
};

}  // namespace quorl::terminal
