#pragma once
// The three serial drivers behind terminal::SerialDriver. LoadChannels opens a driver and
// hands it to DoorState::Driver.
#include <cstdint>
#include <memory>

#include "door/door_state.h"
#include "terminal/serial_driver.h"
#include "terminal/uart_driver.h"

namespace quorl::terminal {

// FOSSIL: receiving, opening and closing through INT 14h at port ComPort - 1; sending,
// carrier and DTR straight on the UART that uart describes (set up by UartInit and left
// without its interrupt by UartShutdown).
std::shared_ptr<SerialDriver> MakeFossilDriver(std::shared_ptr<UartState> uart);
// The channel-numbered INT 14h driver at channel ComPort - 8, for everything.
std::shared_ptr<SerialDriver> MakeChannelDriver();
// The door's own interrupt-driven UART driver, opened by UartInit.
std::shared_ptr<SerialDriver> MakeUartDriver(std::shared_ptr<UartState> uart);

}  // namespace quorl::terminal
