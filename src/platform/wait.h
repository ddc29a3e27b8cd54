#pragma once
// Waiting for input without spinning. A polling step that found nothing calls this; the
// host flushes all output, then blocks until the keyboard or the caller's line has input
// or the time is up.
namespace quorl::platform {

class InputWait {
 public:
  virtual ~InputWait() = default;
  virtual void WaitForInput(int maxMilliseconds) = 0;
};

}  // namespace quorl::platform
