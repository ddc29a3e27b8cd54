#pragma once
// Waiting for input without spinning. A polling step that found nothing calls this; the
// host flushes all output, then blocks until the keyboard or the caller's line has input
// or the time is up. Between polls the door may also give up the rest of its time slice.
namespace quorl::platform {

class InputWait {
 public:
  virtual ~InputWait() = default;
  virtual void WaitForInput(int maxMilliseconds) = 0;
  // Lets other processes run before the door polls again; a host with nothing to give
  // the time to does nothing.
  virtual void GiveUpTimeSlice() {}
};

}  // namespace quorl::platform
