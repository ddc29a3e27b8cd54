#include "terminal/serial/uart_driver.h"

#include <utility>

#include "terminal/serial/bios_calls.h"
#include "terminal/serial/send_wait.h"
#include "terminal/serial/serial_driver.h"

namespace quorl::terminal {

namespace {

// The 8250's and the 8259's registers and bits, under the names this driver gives them.
using platform::uart::kData;
using platform::uart::kEndOfInterrupt;
using platform::uart::kInterruptEnable;
using platform::uart::kLineControl;
using platform::uart::kLineStatus;
using platform::uart::kModemControl;
using platform::uart::kModemStatus;
using platform::uart::kPicCommand;
using platform::uart::kPicMask;
static_assert(kHighestUartBase + kModemStatus == 0xFFFF);

constexpr uint8_t kDivisorLatch = platform::uart::kDlab;
constexpr uint8_t kReceiveInterrupt = platform::uart::kIerReceive;  // received data only
constexpr uint8_t kDtr = platform::uart::kMcrDtr;
constexpr uint8_t kRts = platform::uart::kMcrRts;
constexpr uint8_t kDtrRtsOut2 = kDtr | kRts | platform::uart::kMcrOut2;
constexpr uint8_t kTransmitEmpty = platform::uart::kLsrThrEmpty;
constexpr uint8_t kClearToSend = platform::uart::kMsrCts;
constexpr uint8_t kCarrierDetect = platform::uart::kMsrDcd;

constexpr int16_t kRtsOn = 2;

uint16_t Advance(uint16_t index) {
  return static_cast<uint16_t>((index + 1) % kReceiveRingSize);
}

// The handler holds the state weakly: should the driver go away with its vector still
// installed, the interrupt is still answered and the byte dropped.
platform::InterruptHandler MakeReceiveHandler(platform::PortBus* ports, uint16_t base,
                                              std::weak_ptr<UartState> state) {
  return [ports, base, state = std::move(state)] {
    const uint8_t byte = ports->In(static_cast<uint16_t>(base + kData));
    if (auto uart = state.lock()) {
      // One slot stays free, so that a full ring can be told from an empty one.
      const uint16_t next = Advance(uart->Head);
      if (next != uart->Tail) {
        uart->ReceiveRing[uart->Head] = byte;
        uart->Head = next;
      }
    }
    ports->Out(kPicCommand, kEndOfInterrupt);
  };
}

uint8_t ReadRegister(DoorState& s, const UartState& uart, uint16_t offset) {
  return s.host.Ports->In(static_cast<uint16_t>(uart.Base + offset));
}

void WriteRegister(DoorState& s, const UartState& uart, uint16_t offset, uint8_t value) {
  s.host.Ports->Out(static_cast<uint16_t>(uart.Base + offset), value);
}

void ReplaceModemControlBit(DoorState& s, const UartState& uart, uint8_t bit, bool on) {
  const uint8_t old = ReadRegister(s, uart, kModemControl);
  WriteRegister(s, uart, kModemControl, static_cast<uint8_t>((old & ~bit) | (on ? bit : 0)));
}

enum class SendReadiness { Ready, Busy, CarrierGone };

// A line found not ready, by its modem status: busy, or the carrier gone.
SendReadiness NotReady(uint8_t modemStatus) {
  return (modemStatus & kCarrierDetect) != 0 ? SendReadiness::Busy : SendReadiness::CarrierGone;
}

// What the look that stopped a polled send found.
SendReadiness ReadinessOfStop(const platform::PolledSendResult& stop) {
  return NotReady(stop.ModemStatus);
}

// One look at the line before a byte goes out. The carrier is read only when the line is
// not ready, so that a free line costs one or two port reads per byte.
SendReadiness CheckSendReadiness(platform::PortBus& ports, uint16_t base, bool ctsWait) {
  const auto lineStatus = static_cast<uint16_t>(base + kLineStatus);
  const auto modemStatus = static_cast<uint16_t>(base + kModemStatus);
  if ((ports.In(lineStatus) & kTransmitEmpty) == 0) return NotReady(ports.In(modemStatus));
  if (!ctsWait) return SendReadiness::Ready;
  const uint8_t status = ports.In(modemStatus);
  if ((status & kClearToSend) != 0) return SendReadiness::Ready;
  return NotReady(status);
}

// The rest of a byte's wait, from a look that found the line not ready: pauses and looks
// again until it is. False when the send ends: the carrier is gone, or the send limit
// passed (then Stalled is set).
[[gnu::noinline]] bool AwaitReadiness(platform::PortBus& ports, UartState& uart, SendWait& wait,
                                      SendReadiness readiness) {
  for (;;) {
    if (readiness == SendReadiness::CarrierGone) return false;
    if (!wait.Pause()) {
      uart.Stalled = true;
      return false;
    }
    readiness = CheckSendReadiness(ports, uart.Base, uart.CtsWait);
    if (readiness == SendReadiness::Ready) {
      wait.Progress();
      return true;
    }
  }
}

class UartDriver final : public SerialDriver {
 public:
  explicit UartDriver(std::shared_ptr<UartState> uart) : uart_(std::move(uart)) {}
  void Send(DoorState& s, std::string_view bytes) override { UartSendString(s, *uart_, bytes); }
  int16_t KeyReady(DoorState& s) override { return UartDataWaiting(s, *uart_); }
  int16_t GetKey(DoorState& s) override { return UartReadByte(s, *uart_); }
  int16_t Carrier(DoorState& s) override { return uart_->Stalled ? 0 : UartCarrier(s, *uart_); }
  void SetDtr(DoorState& s, int16_t value) override { UartSetDtr(s, *uart_, value); }
  void Close(DoorState& s) override { UartShutdown(s, *uart_); }
  void ReleaseTimeSlice(DoorState& s) override { GiveUpTimeSlice(s); }

 private:
  std::shared_ptr<UartState> uart_;
};

}  // namespace

void UartInit(DoorState& s, const std::shared_ptr<UartState>& uart, uint16_t flow, uint16_t irq,
              uint16_t base, int16_t port) {
  UartState& u = *uart;
  // The setting is a byte: only its low byte counts (256 is off, like 0).
  u.CtsWait = (flow & 0xFF) != 0;
  u.Irq = irq;
  u.Base = base;
  u.Port = port;
  u.Stalled = false;
  // A line the first controller does not have would name a vector that is not the
  // UART's (irq 8 is the BIOS video service) and a mask bit that does not exist.
  u.HasInterrupt = irq < kFirstControllerLines;
  u.Vector = static_cast<uint8_t>(irq + 8);
  u.Mask = u.HasInterrupt ? static_cast<uint8_t>(~(1u << irq)) : uint8_t{0xFF};

  platform::InterruptSystem& interrupts = *s.host.Interrupts;
  platform::PortBus& ports = *s.host.Ports;
  interrupts.Disable();
  if (u.HasInterrupt) u.SavedVector = interrupts.GetVector(u.Vector);
  u.Head = 0;
  u.Tail = 0;
  if (u.HasInterrupt) interrupts.SetVector(u.Vector, MakeReceiveHandler(&ports, base, uart));
  WriteRegister(s, u, kLineControl,
                static_cast<uint8_t>(ReadRegister(s, u, kLineControl) & ~kDivisorLatch));
  WriteRegister(s, u, kInterruptEnable, kReceiveInterrupt);
  WriteRegister(s, u, kModemControl, kDtrRtsOut2);
  if (u.HasInterrupt) ports.Out(kPicMask, static_cast<uint8_t>(ports.In(kPicMask) & u.Mask));
  interrupts.Enable();
}

void UartShutdown(DoorState& s, UartState& uart) {
  platform::InterruptSystem& interrupts = *s.host.Interrupts;
  platform::PortBus& ports = *s.host.Ports;
  interrupts.Disable();
  WriteRegister(s, uart, kInterruptEnable, 0);
  if (uart.HasInterrupt) {
    ports.Out(kPicMask, static_cast<uint8_t>(ports.In(kPicMask) | ~uart.Mask));
    interrupts.SetVector(uart.Vector, std::exchange(uart.SavedVector, nullptr));
  }
  interrupts.Enable();
}

uint8_t UartReadByte(DoorState& s, UartState& uart) {
  platform::InterruptSystem& interrupts = *s.host.Interrupts;
  interrupts.Disable();
  uint8_t byte = 0;
  if (uart.Head != uart.Tail) {
    byte = uart.ReceiveRing[uart.Tail];
    uart.Tail = Advance(uart.Tail);
  }
  interrupts.Enable();
  return byte;
}

int16_t UartDataWaiting(DoorState& s, UartState& uart) {
  platform::InterruptSystem& interrupts = *s.host.Interrupts;
  // A polling step: bytes the line holds reach the ring before it is looked at.
  interrupts.Poll();
  interrupts.Disable();
  const bool waiting = uart.Head != uart.Tail;
  interrupts.Enable();
  return waiting ? 1 : 0;
}

int16_t UartCarrier(DoorState& s, UartState& uart) {
  return (ReadRegister(s, uart, kModemStatus) & kCarrierDetect) != 0 ? 1 : 0;
}

void UartSetDtr(DoorState& s, UartState& uart, int16_t value) {
  ReplaceModemControlBit(s, uart, kDtr, value != 0);
}

void UartSetRts(DoorState& s, UartState& uart, int16_t value) {
  ReplaceModemControlBit(s, uart, kRts, value != 0);
}

void UartSendString(DoorState& s, UartState& uart, std::string_view bytes) {
  if (uart.Stalled) return;
  SendWait wait(s);
  // The bus sends the run for as long as the line is ready; each byte it stops at waits
  // here until the line is ready for it, goes out, and the run goes on behind it.
  platform::PortBus& ports = *s.host.Ports;
  const uint16_t base = uart.Base;
  const bool ctsWait = uart.CtsWait;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const platform::PolledSendResult sent = ports.SendPolled(base, rest, ctsWait);
    rest.remove_prefix(sent.Sent);
    if (rest.empty()) return;
    if (!AwaitReadiness(ports, uart, wait, ReadinessOfStop(sent))) return;
    ports.Out(static_cast<uint16_t>(base + kData), static_cast<uint8_t>(rest.front()));
    rest.remove_prefix(1);
  }
}

void OpenUartDriver(DoorState& s, int16_t flow, uint16_t irq, uint16_t base) {
  auto uart = std::make_shared<UartState>();
  UartInit(s, uart, static_cast<uint16_t>(flow), irq, base, s.ComPort);
  UartSetRts(s, *uart, kRtsOn);
  s.Driver = std::make_shared<UartDriver>(std::move(uart));
}

}  // namespace quorl::terminal
