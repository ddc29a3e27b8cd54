#pragma once
// The channel-numbered INT 14h driver: everything goes through INT 14h at channel
// ComPort - 8 (port 9 is channel 1).
#include <cstdint>

#include "door/door_state.h"

namespace quorl::terminal {

// Initialises the channel with its flow control and leaves the driver in
// DoorState::Driver.
void OpenChannelDriver(DoorState& s, int16_t flow);

}  // namespace quorl::terminal
