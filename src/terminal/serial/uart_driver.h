#pragma once
// The door's own driver for an 8250-compatible UART behind the 8259 interrupt controller:
// received bytes arrive by interrupt into a ring, sending polls the line status. The
// FOSSIL mode uses the same routines for sending, carrier and DTR. Touches only the UART's
// ports, ports 20h/21h and the UART's interrupt vector, through s.host.Ports and
// s.host.Interrupts.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "door/door_state.h"
#include "platform/pc.h"

namespace quorl::terminal {

// The ring keeps one slot free, so 1151 bytes can wait unread. A byte that arrives while
// the ring is full is read from the UART (the interrupt is answered) and dropped, so the
// bytes already waiting are never overwritten.
constexpr std::size_t kReceiveRingSize = 1152;

// Interrupt lines 0 to 7 are the first 8259's; the driver lives on one of them.
constexpr uint16_t kFirstControllerLines = 8;

// The driver reaches the registers from the base up to the modem status register at base
// + 6. A base above this one would wrap them round the 16-bit port space, onto ports of
// other devices (the modem status of FFFCh, say, is read at port 2).
constexpr uint16_t kHighestUartBase = 0xFFFF - 6;

struct UartState {
  uint16_t Base = 0;
  uint16_t Irq = 0;
  int16_t Port = 0;  // stored for completeness; the UART is reached through Base
  uint8_t Vector = 0;
  uint8_t Mask = 0xFF;  // every bit set except the line's
  bool CtsWait = false;
  // False for an interrupt line above 7, which the first controller does not have: then
  // no vector and no mask bit are touched.
  bool HasInterrupt = false;
  platform::InterruptHandler SavedVector;

  std::array<uint8_t, kReceiveRingSize> ReceiveRing{};
  uint16_t Head = 0;  // written only by the receive handler
  uint16_t Tail = 0;  // written only by the reader

  // Set when sending made no progress for the whole send limit: the line is treated as
  // gone from then on, and nothing more is sent.
  bool Stalled = false;
};

// Settings from flow (CTS wait unless its low byte is 0), irq, base and port; installs the
// receive handler at vector irq + 8, enables the receive interrupt, raises DTR, RTS and
// OUT2 and unmasks the line. Speed and data format stay as the BBS set them.
void UartInit(DoorState& s, const std::shared_ptr<UartState>& uart, uint16_t flow, uint16_t irq,
              uint16_t base, int16_t port);
// Disables the UART's interrupts, masks the line and restores the saved vector. DTR and
// RTS stay as they are.
void UartShutdown(DoorState& s, UartState& uart);
// The next received byte, or 0 when none waits.
uint8_t UartReadByte(DoorState& s, UartState& uart);
int16_t UartDataWaiting(DoorState& s, UartState& uart);
int16_t UartCarrier(DoorState& s, UartState& uart);
void UartSetDtr(DoorState& s, UartState& uart, int16_t value);  // 0 low, else high
void UartSetRts(DoorState& s, UartState& uart, int16_t value);  // 0 low, else high
// Sends byte by byte, each after the transmit register is empty and (with CTS wait) CTS
// is up. Returns early, dropping the rest, when the carrier is gone or when the line took
// nothing for the send limit (then Stalled is set).
void UartSendString(DoorState& s, UartState& uart, std::string_view bytes);

// Sets the UART up with UartInit, raises RTS and leaves the door's own driver in
// DoorState::Driver. The interrupt line must be below kFirstControllerLines.
void OpenUartDriver(DoorState& s, int16_t flow, uint16_t irq, uint16_t base);

}  // namespace quorl::terminal
