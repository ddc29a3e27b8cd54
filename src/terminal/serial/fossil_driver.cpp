#include "terminal/serial/fossil_driver.h"

#include <memory>
#include <utility>

#include "terminal/serial/bios_calls.h"
#include "terminal/serial/serial_driver.h"
#include "terminal/serial/uart_driver.h"

namespace quorl::terminal {

namespace {

constexpr uint16_t kReceive = 0x0200;
constexpr uint16_t kInitialise = 0x0400;
constexpr uint16_t kDeinitialise = 0x0500;
constexpr uint16_t kPeek = 0x0C00;
constexpr uint16_t kFlowControl = 0x0F00;
constexpr uint16_t kNothingWaiting = 0xFFFF;
constexpr uint16_t kPresent = 0x1954;  // AX after the initialisation when a FOSSIL answers
constexpr int16_t kRtsOn = 2;

// The FOSSIL counts ports from 0: COM1 is 0.
uint16_t FossilPort(const DoorState& s) {
  return static_cast<uint16_t>(s.ComPort - 1);
}

void CallFossil(DoorState& s, uint16_t function) {
  s.Regs.AX = function;
  s.Regs.DX = FossilPort(s);
  CallInt14(s);
}

class FossilDriver final : public SerialDriver {
 public:
  explicit FossilDriver(std::shared_ptr<UartState> uart) : uart_(std::move(uart)) {}
  void Send(DoorState& s, std::string_view bytes) override { UartSendString(s, *uart_, bytes); }
  int16_t KeyReady(DoorState& s) override {
    CallFossil(s, kPeek);
    return s.Regs.AX == kNothingWaiting ? 0 : 1;
  }
  // Function 02h waits for a byte; callers ask KeyReady first.
  int16_t GetKey(DoorState& s) override {
    CallFossil(s, kReceive);
    return static_cast<int16_t>(s.Regs.AX & 0xFF);
  }
  int16_t Carrier(DoorState& s) override { return uart_->Stalled ? 0 : UartCarrier(s, *uart_); }
  void SetDtr(DoorState& s, int16_t value) override { UartSetDtr(s, *uart_, value); }
  void Close(DoorState& s) override { CallFossil(s, kDeinitialise); }
  void ReleaseTimeSlice(DoorState& s) override { GiveUpTimeSlice(s); }

 private:
  std::shared_ptr<UartState> uart_;
};

}  // namespace

bool OpenFossilDriver(DoorState& s, int16_t flow, uint16_t irq, uint16_t base) {
  // The own driver's settings stay for the direct UART accesses of FOSSIL mode; its
  // interrupt handler does not.
  auto uart = std::make_shared<UartState>();
  UartInit(s, uart, static_cast<uint16_t>(flow), irq, base, s.ComPort);
  UartShutdown(s, *uart);

  CallFossil(s, kInitialise);
  if (s.Regs.AX != kPresent) return false;
  // AL is 0, 2 or 4 for off, on and slow. An out-of-range setting must not carry into
  // AH, which would call another function of the FOSSIL.
  CallFossil(s, static_cast<uint16_t>(kFlowControl | ((2 * flow) & 0xFF)));
  UartSetRts(s, *uart, kRtsOn);
  s.Driver = std::make_shared<FossilDriver>(std::move(uart));
  return true;
}

}  // namespace quorl::terminal
