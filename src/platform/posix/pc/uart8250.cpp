/*
 * Turns register accesses into stored values or calls on the host line, which may be null. DLAB is
 * tested first, since it decides whether offsets 0 and 1 reach the divisor or the data and
 * interrupt-enable registers. A read of RBR only lowers the request level; LookAtRequest works it
 * out again.
 */
#include "platform/posix/pc/uart8250.h"

namespace quorl::platform {

using namespace uart;

uint8_t Uart8250::Read(uint16_t reg) {
  const bool dlab = DivisorLatched();
  switch (reg) {
    case kData: {
      if (dlab) return divisorLow_;
      const int byte = line_ != nullptr ? line_->TakeByte() : -1;
      // With nothing waiting the previous byte is read again, or 0 before the first one.
      if (byte >= 0) lastReceived_ = static_cast<uint8_t>(byte);
      // Reading the buffer withdraws the request; a further byte raises it anew.
      requestLevel_ = false;
      return lastReceived_;
    }
    case kInterruptEnable:
      return dlab ? divisorHigh_ : ier_;
    case kLineStatus: {
      uint8_t status = kLsrTransmitEmpty;
      if (line_ != nullptr && line_->Available() > 0) status |= kLsrDataReady;
      return status;
    }
    case kModemStatus:
      return ModemStatusOf(line_);
    case kInterruptId: {
      const bool dataReady = line_ != nullptr && line_->Available() > 0;
      // OUT2 is not consulted, so this can give 0x04 while LookAtRequest finds the request low.
      return (ier_ & kIerReceive) != 0 && dataReady ? 0x04 : 0x01;
    }
    case kLineControl:
      return lcr_;
    case kModemControl:
      return mcr_;
    case kScratch:
      return scratch_;
    default:
      return 0xFF;
  }
}

void Uart8250::Write(uint16_t reg, uint8_t value) {
  const bool dlab = DivisorLatched();
  switch (reg) {
    case kData:
      if (dlab) {
        divisorLow_ = value;
      } else if (line_ != nullptr) {
        line_->WriteByte(static_cast<char>(value));
      }
      return;
    case kInterruptEnable:
      if (dlab) {
        divisorHigh_ = value;
      } else {
        ier_ = value & 0x0F;
      }
      return;
    case kLineControl:
      lcr_ = value;
      return;
    case kModemControl: {
      mcr_ = value & 0x1F;
      const bool dtr = (value & kMcrDtr) != 0;
      // Only a change reaches the line: with DTR already up, going from 0x0B to 0x03 drops OUT2
      // without a SetDtr call.
      if (line_ != nullptr && line_->Dtr() != dtr) line_->SetDtr(dtr);
      return;
    }
    case kScratch:
      scratch_ = value;
      return;
    default:
      return;  // FIFO control (an 8250 has none), and the read-only status registers
  }
}

}  // namespace quorl::platform
