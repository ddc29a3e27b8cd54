#pragma once
// FOSSIL mode: the FOSSIL at port ComPort - 1 receives and opens and closes the port;
// sending, carrier and DTR go straight to the UART, set up by the door's own driver and
// left without its interrupt.
#include <cstdint>

#include "door/door_state.h"

namespace quorl::terminal {

// Sets the UART up (UartInit, then UartShutdown), initialises the FOSSIL, sets its flow
// control and raises RTS, and leaves the driver in DoorState::Driver. False, with no
// driver opened, when no FOSSIL answers the initialisation.
bool OpenFossilDriver(DoorState& s, int16_t flow, uint16_t irq, uint16_t base);

}  // namespace quorl::terminal
