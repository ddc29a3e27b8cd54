#include "platform/posix/pc/pic8259.h"

namespace quorl::platform {

uint8_t Pic8259::Read(uint16_t port) const {
  if (port == kMaskPort) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == kMaskPort) {
    imr_ = value;
  } else {
    Command(value);
  }
}

void Pic8259::Command(uint8_t value) {
  if ((value & 0x18) == 0x08) {  // OCW3
    if ((value & 0x02) != 0) readIsr_ = (value & 0x01) != 0;
    return;
  }
  if ((value & 0x10) != 0) return;  // ICW1
  const uint8_t command = value & 0xE0;
  if (command == 0x20) {  // non-specific EOI: the highest priority in service
    for (int line = 0; line < kLines; ++line) {
      if ((isr_ & Bit(line)) != 0) {
        isr_ = static_cast<uint8_t>(isr_ & ~Bit(line));
        break;
      }
    }
  } else if (command == 0x60) {  // specific EOI
    isr_ = static_cast<uint8_t>(isr_ & ~Bit(value & 0x07));
  }
}

int Pic8259::Next() const {
  const auto pending = static_cast<uint8_t>(irr_ & ~imr_);
  if (pending == 0) return -1;
  int line = 0;
  while ((pending & Bit(line)) == 0) ++line;
  // Anything in service at this priority or above holds the request back.
  if ((isr_ & ((2 << line) - 1)) != 0) return -1;
  return line;
}

}  // namespace quorl::platform
