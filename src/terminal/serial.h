#pragma once
// The door's only link to the remote caller: a small set of line operations carried out
// by the serial driver that LoadChannels opened.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

namespace terminal {
// One open serial driver. The door's line operations reach the line only through it.
class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  virtual void Send(DoorState& s, std::string_view bytes) = 0;
  virtual int16_t KeyReady(DoorState& s) = 0;
  virtual int16_t GetKey(DoorState& s) = 0;
  virtual int16_t Carrier(DoorState& s) = 0;
  virtual void SetDtr(DoorState& s, int16_t value) = 0;
  virtual void Close(DoorState& s) = 0;
  virtual void ReleaseTimeSlice(DoorState& s) = 0;
};
}  // namespace terminal

void RemoteSend(DoorState& s, std::string_view bytes);
int16_t RemoteKeyReady(DoorState& s);
int16_t RemoteGetKey(DoorState& s);
void CheckCarrier(DoorState& s);
void SetDtr(DoorState& s, int16_t value);
void CloseComm(DoorState& s);
void ReleaseTimeSlice(DoorState& s);

}  // namespace quorl
