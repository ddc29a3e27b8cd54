#pragma once
// The PC services behind the serial drivers: software interrupts (INT 14h serial drivers,
// INT 15h time slice), I/O ports (the 8250 UART, the 8259 interrupt controller) and
// interrupt vectors with interrupt enable/disable, and where the node's UART is wired.
//
// Interrupts are delivered on the door's single thread, only at defined points: when
// interrupts are enabled again, at every port access, and at Poll (the door's polling
// steps). A handler never runs in the middle of door code between those points.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/uart_registers.h"

namespace quorl::platform {

// The software-interrupt register block. A call loads the CPU registers from it and
// stores them all back, so the block holds the driver's answer afterwards.
struct Registers {
  uint16_t AX = 0;
  uint16_t BX = 0;
  uint16_t CX = 0;
  uint16_t DX = 0;
  uint16_t BP = 0;
  uint16_t SI = 0;
  uint16_t DI = 0;
  uint16_t FLAGS = 0;
  uint16_t DS = 0;
  uint16_t ES = 0;
  // The bytes that ES:BX addresses for a block write (host memory has no segments).
  std::string_view Far;
};

class SoftwareInterrupts {
 public:
  virtual ~SoftwareInterrupts() = default;
  virtual void Int14(Registers& r) = 0;
  virtual void Int15(Registers& r) = 0;
};

// What a polled send of a run of bytes did: how many bytes went to THR, and when it
// stopped short, the LSR and MSR values of the look that stopped it.
struct PolledSendResult {
  std::size_t Sent = 0;
  uint8_t LineStatus = 0;
  uint8_t ModemStatus = 0;
};

class PortBus {
 public:
  virtual ~PortBus() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;

  // Sends bytes to the 8250 at base as a polling driver does, byte by byte: read LSR; if
  // the transmit register is not empty, read MSR and stop; with ctsWait read MSR and stop
  // unless CTS is up; else write the byte to THR. It stops at the first byte whose look
  // finds the line not ready and never waits. A bus may carry out the same accesses in
  // fewer steps, as long as every answer, every byte and every interrupt delivery is the
  // one the loop below would give.
  virtual PolledSendResult SendPolled(uint16_t base, std::string_view bytes, bool ctsWait) {
    return SendPolledByteByByte(base, bytes, ctsWait);
  }

 protected:
  // The send as a loop of In and Out.
  PolledSendResult SendPolledByteByByte(uint16_t base, std::string_view bytes, bool ctsWait) {
    namespace reg = uart;
    const auto lineStatus = static_cast<uint16_t>(base + reg::kLineStatus);
    const auto modemStatus = static_cast<uint16_t>(base + reg::kModemStatus);
    const auto data = static_cast<uint16_t>(base + reg::kData);
    PolledSendResult result;
    for (const char byte : bytes) {
      const uint8_t lsr = In(lineStatus);
      if ((lsr & reg::kLsrThrEmpty) == 0) return Stopped(result, lsr, In(modemStatus));
      if (ctsWait) {
        const uint8_t msr = In(modemStatus);
        if ((msr & reg::kMsrCts) == 0) return Stopped(result, lsr, msr);
      }
      Out(data, static_cast<uint8_t>(byte));
      ++result.Sent;
    }
    return result;
  }

 private:
  static PolledSendResult Stopped(PolledSendResult result, uint8_t lsr, uint8_t msr) {
    result.LineStatus = lsr;
    result.ModemStatus = msr;
    return result;
  }
};

using InterruptHandler = std::function<void()>;

class InterruptSystem {
 public:
  virtual ~InterruptSystem() = default;
  // DOS INT 21h AH=35h and AH=25h.
  virtual InterruptHandler GetVector(uint8_t vector) = 0;
  virtual void SetVector(uint8_t vector, InterruptHandler handler) = 0;
  virtual void Disable() = 0;
  virtual void Enable() = 0;
  // A polling step: pending interrupts are delivered.
  virtual void Poll() = 0;
};

// Where the host wires the node's UART: the host's half of the channel configuration,
// which a PC has in its hardware. The door names it each time it reads its channel
// record, before it opens a driver.
class UartWiring {
 public:
  virtual ~UartWiring() = default;
  // From now on the UART answers at ports base..base+7, requests interrupt line irq and
  // reaches serial port `port` (1 = COM1).
  virtual void WireUart(uint16_t base, uint16_t irq, int port) = 0;
};

}  // namespace quorl::platform
