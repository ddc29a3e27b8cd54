#pragma once
// The 8259 interrupt controller at ports 20h/21h: IMR at 21h (read/write, 0B8h at
// power-on: only the timer, keyboard, cascade and floppy lines enabled), commands at 20h:
// 20h non-specific EOI, 60h+n specific EOI, 0Ah/0Bh select IRR/ISR for reads of 20h.
// Initialisation words are not taken: the BIOS's set-up stays.
//
// A device raises a request on its rising edge and withdraws it when its level falls (a
// request withdrawn before it was served is gone, as on the real controller). The request
// put through is the highest-priority one that is unmasked and not held back by one in
// service at that priority or above.
#include <cstdint>

namespace quorl::platform {

class Pic8259 {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;
  static constexpr uint8_t kPowerOnMask = 0xB8;
  static constexpr int kLines = 8;

  static bool Decodes(uint16_t port) { return port == kCommandPort || port == kMaskPort; }
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  void Raise(int line) { irr_ = static_cast<uint8_t>(irr_ | Bit(line)); }
  void Withdraw(int line) { irr_ = static_cast<uint8_t>(irr_ & ~Bit(line)); }
  bool AnyRequest() const { return irr_ != 0; }
  bool AnyUnmaskedRequest() const { return (irr_ & ~imr_) != 0; }
  // The line whose request goes through now, or -1.
  int Next() const;
  // The processor takes line's request: from requested to in service.
  void Acknowledge(int line) {
    Withdraw(line);
    isr_ = static_cast<uint8_t>(isr_ | Bit(line));
  }

 private:
  static uint8_t Bit(int line) { return static_cast<uint8_t>(1 << line); }
  void Command(uint8_t value);

  uint8_t imr_ = kPowerOnMask;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  bool readIsr_ = false;
};

}  // namespace quorl::platform
