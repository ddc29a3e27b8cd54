#pragma once
// The serial driver interface: the small set of line operations every driver (FOSSIL,
// the channel driver, the door's own UART driver) carries out. DoorState::Driver holds
// the open one; the door reaches it only through terminal/serial.h.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl::terminal {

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

}  // namespace quorl::terminal
