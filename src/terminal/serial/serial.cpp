#include "terminal/serial/serial.h"

#include "door/activity_log.h"
#include "door/door_event_log.h"
#include "door/records.h"
#include "platform/end_requests.h"
#include "platform/wait.h"
#include "terminal/serial/bios_calls.h"
#include "terminal/serial/serial_driver.h"

namespace quorl {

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

bool CarrierStillPresent(DoorState& s) {
  if (s.host.Wait != nullptr) s.host.Wait->WaitForInput(0);
  CheckCarrier(s);
  return s.Online != 0;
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
