#include "terminal/serial.h"

#include <sched.h>

#include <algorithm>

#include "door/activity_log.h"
#include "door/event_log.h"
#include "door/records.h"
#include "terminal/keys.h"
#include "terminal/serial_drivers.h"

namespace quorl {

namespace terminal {

namespace {

constexpr uint16_t kGiveUpTimeSlice = 0x1000;

// The pace of a send that waits: short at first, since a busy transmitter is usually
// free again within a character time, then longer up to a bound.
constexpr double kFirstPauseSeconds = 0.001;
constexpr double kLongestPauseSeconds = 0.016;

}  // namespace

void CallInt14(DoorState& s) {
  s.host.Bios->Int14(s.Regs);
}

void GiveUpTimeSlice(DoorState& s) {
  if (s.host.Bios == nullptr) {
    sched_yield();  // no PC services wired: the host's own way
    return;
  }
  s.Regs.AX = kGiveUpTimeSlice;
  s.host.Bios->Int15(s.Regs);
}

bool SendWait::Pause() {
  const int32_t now = WholeSecondReading(s_);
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

void SendWait::Progress() {
  waiting_ = false;
  delay_ = 0;
}

void SendWait::RestartLimit() {
  waiting_ = false;
}

}  // namespace terminal

namespace {

bool DriverOpen(const DoorState& s) {
  return s.Driver != nullptr;
}

// With no driver open the line counts as gone.
int16_t CarrierPresent(DoorState& s) {
  if (!DriverOpen(s)) return 0;
  return s.Driver->Carrier(s) != 0 ? 1 : 0;
}

}  // namespace

void RemoteSend(DoorState& s, std::string_view bytes) {
  if (!DriverOpen(s) || bytes.empty()) return;
  s.Driver->Send(s, bytes);
}

int16_t RemoteKeyReady(DoorState& s) {
  if (!DriverOpen(s)) return 0;
  return s.Driver->KeyReady(s) != 0 ? 1 : 0;
}

int16_t RemoteGetKey(DoorState& s) {
  if (!DriverOpen(s)) return 0;
  return s.Driver->GetKey(s);
}

void CheckCarrier(DoorState& s) {
  // A carrier loss asked for from outside (SIGHUP) stands for good, on a local visit too.
  const bool lostOnRequest =
      s.host.Ends != nullptr && s.host.Ends->Requested() == platform::OutsideEnd::CarrierLoss;
  if (s.LocalMode != 0 && !lostOnRequest) {
    s.Online = 1;
    return;
  }
  // Set from the line every time: an earlier 0 set elsewhere does not outlive a carrier.
  s.Online = lostOnRequest ? 0 : CarrierPresent(s);
  if (s.Online == 1) return;
  // Lowered at every sighting so that a modem that missed it still hangs up.
  SetDtr(s, 0);
  if (s.CarrierLostLogged == 0) {
    s.CarrierLostLogged = 1;
    WriteLog(s, "Carrier Lost!");
    LogEvent(s, "carrier-lost");
    NoteVisitEnd(s, "carrier lost");
  }
}

void SetDtr(DoorState& s, int16_t value) {
  if (s.LocalMode != 0 || !DriverOpen(s)) return;
  s.Driver->SetDtr(s, value);
}

void CloseComm(DoorState& s) {
  if (!DriverOpen(s)) return;
  s.Driver->Close(s);
  // A closed driver is no longer the open one: until LoadChannels opens the line again,
  // the line operations act as with no driver.
  s.Driver.reset();
}

void ReleaseTimeSlice(DoorState& s) {
  if (records::Get(s.MainConfig, records::mainconfig::ReleaseTimeSlices) == 0) return;
  if (DriverOpen(s)) {
    s.Driver->ReleaseTimeSlice(s);
    return;
  }
  terminal::GiveUpTimeSlice(s);  // a local visit gives up its time slice too
}

}  // namespace quorl
