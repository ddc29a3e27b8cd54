// FOSSIL mode: the FOSSIL receives and opens and closes the port; sending, carrier and DTR
// go straight to the UART, whose settings UartInit left in place.
#include <utility>

#include "terminal/bios_calls.h"
#include "terminal/serial_drivers.h"

namespace quorl::terminal {

namespace {

constexpr uint16_t kReceive = 0x0200;
constexpr uint16_t kDeinitialise = 0x0500;
constexpr uint16_t kPeek = 0x0C00;
constexpr uint16_t kNothingWaiting = 0xFFFF;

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

std::shared_ptr<SerialDriver> MakeFossilDriver(std::shared_ptr<UartState> uart) {
  return std::make_shared<FossilDriver>(std::move(uart));
}

}  // namespace quorl::terminal
