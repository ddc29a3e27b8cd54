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
void SetDtr(DoorState& s, int16_t value);
void CloseComm(DoorState& s);
void ReleaseTimeSlice(DoorState& s);

}  // namespace quorl
