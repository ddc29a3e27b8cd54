#include "terminal/serial/send_wait.h"

#include <algorithm>

#include "door/door_clock.h"
#include "platform/clock.h"
#include "platform/end_requests.h"
#include "platform/wait.h"

namespace quorl::terminal {

namespace {

// The pace of a send that waits: short at first, since a busy transmitter is usually
// free again within a character time, then longer up to a bound.
constexpr double kFirstPauseSeconds = 0.001;
constexpr double kLongestPauseSeconds = 0.016;

}  // namespace

bool SendWait::Pause() {
  const int32_t now = WholeSecondReading(s_);
  if (EndRequested()) {
    // A caller who reads nothing cannot hold a door that is asked to end; one who reads
    // still gets what the line takes within the second.
    if (!ending_) {
      ending_ = true;
      endSince_ = now;
    } else if (ElapsedSeconds(now, endSince_) >= kEndGraceSeconds) {
      return false;
    }
  }
  if (!waiting_) {
    waiting_ = true;
    since_ = now;
    if (delay_ == 0) delay_ = kFirstPauseSeconds;
  } else if (ElapsedSeconds(now, since_) >= kSendLimitSeconds) {
    return false;
  }
  // The output waiting in the host's buffers goes out first: it may be what the line is
  // busy with. The sleep is what keeps the wait from spinning.
  if (s_.host.Wait != nullptr) s_.host.Wait->WaitForInput(0);
  s_.host.Clock->Sleep(delay_);
  delay_ = std::min(delay_ * 2, kLongestPauseSeconds);
  return true;
}

bool SendWait::EndRequested() const {
  return s_.host.Ends != nullptr && s_.host.Ends->Requested() != platform::OutsideEnd::None;
}

void SendWait::Progress() {
  waiting_ = false;
  delay_ = 0;
}

void SendWait::RestartLimit() {
  waiting_ = false;
}

}  // namespace quorl::terminal
