#pragma once
// The 8250 UART the door's own driver and the FOSSIL's sending reach: its registers at
// the placement's base (base+0..base+7, any base), on the host line of the placement's
// port.
//
// Registers: RBR/THR, IER (bit 0 received-data interrupt), IIR, LCR (bit 7 DLAB, which
// maps base+0/1 to the divisor latch; the divisor is stored, not applied: the BBS owns
// the speed), MCR (bit 0 DTR, worked on the line; bit 3 OUT2 gates the interrupt), LSR
// (bit 0 data ready, bits 5/6 always set: the transmit path never holds the door up, a
// full line makes the write itself wait), MSR (bit 4 CTS, bit 5 DSR, bit 7 DCD),
// scratch. A port without a host line reads as a UART with nothing connected (no DCD, no
// CTS). Bytes wait on the host side until RBR is read, so none is overrun. At power-on
// MCR is 0Bh (the BBS handed over a connected line), IER 0, LCR 03h.
//
// The interrupt request is high while IER bit 0 is set, received data is waiting and OUT2
// is on; reading RBR withdraws it until it is looked at again.
#include <cstdint>

#include "platform/posix/line/host_line.h"
#include "platform/uart_registers.h"

namespace quorl::platform {

// Where the door's own UART is: the channel configuration's base address and IRQ line,
// and the serial port (1 = COM1) whose host line it reaches. Port 0 reaches no line.
struct UartPlacement {
  uint16_t Base = 0x3F8;
  uint16_t Irq = 4;
  int Port = 1;
};

// The register map is the platform's (platform/uart_registers.h), shared with the door's
// driver and the tests' fake PC.
namespace uart {
// The modem lines in MSR's bits (the FOSSIL's status shows them the same way).
inline uint8_t ModemStatusBits(const HostLine::ModemLines& modem) {
  return static_cast<uint8_t>((modem.Carrier ? kMsrDcd : 0) | (modem.ClearToSend ? kMsrCts : 0) |
                              (modem.Alive ? kMsrDsr : 0));
}
inline uint8_t ModemStatusOf(HostLine* line) {
  return line != nullptr ? ModemStatusBits(line->Modem()) : 0;
}
}  // namespace uart

class Uart8250 {
 public:
  // Moves the UART; line is the placement port's host line (null for none).
  void Place(const UartPlacement& at, HostLine* line) {
    placed_ = at;
    line_ = line;
  }
  const UartPlacement& Placement() const { return placed_; }
  HostLine* Line() const { return line_; }
  // The register a port address selects, when it is one of the UART's.
  bool Decodes(uint16_t port, uint16_t& reg) const {
    // Below the base the difference wraps past the UART's registers.
    const auto offset = static_cast<unsigned>(port - placed_.Base);
    if (offset > uart::kScratch) return false;
    reg = static_cast<uint16_t>(offset);
    return true;
  }

  uint8_t Read(uint16_t reg);
  void Write(uint16_t reg, uint8_t value);

  bool DivisorLatched() const { return (lcr_ & uart::kDlab) != 0; }
  // The request as last looked at.
  bool RequestLevel() const { return requestLevel_; }
  // Whether a look at the request could find it high: the received-data interrupt is
  // enabled and something is waiting (which asks the line).
  bool CouldRequest() const {
    return (ier_ & uart::kIerReceive) != 0 && line_ != nullptr && line_->Available() > 0;
  }
  // Looks at the request now; the level found.
  bool LookAtRequest() {
    requestLevel_ = (mcr_ & uart::kMcrOut2) != 0 && CouldRequest();
    return requestLevel_;
  }

 private:
  UartPlacement placed_;
  HostLine* line_ = nullptr;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;
  uint8_t mcr_ = 0x0B;
  uint8_t scratch_ = 0;
  uint8_t divisorLow_ = 0x0C;
  uint8_t divisorHigh_ = 0;
  uint8_t lastReceived_ = 0;
  bool requestLevel_ = false;
};

}  // namespace quorl::platform
