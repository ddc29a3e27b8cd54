#pragma once
// The 8250 UART's register map as the polled send sees it: the registers' offsets from
// the base and the status bits a sender looks at. Shared by the port bus's polled send
// and the door's own driver.
#include <cstdint>

namespace quorl::platform::uart_registers {

constexpr uint16_t kData = 0;  // receive buffer (read), transmit holding register (write)
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kTransmitEmpty = 0x20;  // LSR bit 5
constexpr uint8_t kClearToSend = 0x10;    // MSR bit 4
constexpr uint8_t kCarrierDetect = 0x80;  // MSR bit 7

}  // namespace quorl::platform::uart_registers
