#pragma once
// The door's only link to the remote caller: a small set of line operations carried out
// by the serial driver that LoadChannels opened.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void RemoteSend(DoorState& s, std::string_view bytes);
int16_t RemoteKeyReady(DoorState& s);
int16_t RemoteGetKey(DoorState& s);
void CheckCarrier(DoorState& s);
// CheckCarrier for a program the door waits for (the tape program, the sysop's shell),
// asked between the program's own waits: the host is first told that time has passed in
// a wait, so that it looks at the line afresh rather than answer from an earlier look.
// True while the carrier is there.
bool CarrierStillPresent(DoorState& s);
void SetDtr(DoorState& s, int16_t value);
void CloseComm(DoorState& s);
void ReleaseTimeSlice(DoorState& s);

}  // namespace quorl
