#pragma once
// The 8250's status as a polled send sees it, answered without a look at the line. A
// polling driver sends with a read of LSR (and MSR, for CTS) and a write of THR for every
// byte; while nothing is latched and the line's last look (see HostLine) stands with
// nothing received, those answers are known: LSR has the transmitter free and no data,
// MSR has the modem lines of the last look, and THR goes into the line's buffer. Enable
// and Poll then have nothing to deliver either.
//
// The cache holds those answers for at most kAccesses accesses each, so that the line is
// looked at through the long way now and then: a byte received or a carrier drop is seen
// within the line's sample period plus that many accesses. LSR, MSR and THR count down
// on counters of their own, so the three accesses of a byte do not wait on one another;
// Enable counts with LSR, and Poll answers while LSR's count lasts. Everything else is a long way,
// and a long way invalidates the cache first and opens it again afterwards from what it left: a
// change of IER, MCR, LCR (the divisor latch) or the placement is therefore seen at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/posix/line/host_line.h"
#include "platform/posix/pc/uart8250.h"

namespace quorl::platform {

class StatusCache {
 public:
  static constexpr int kAccesses = 4096;

  // A read of LSR or MSR while its answer stands. Each answer counts down as it is
  // given; the one that finds its count spent goes the long way, which sets the counts
  // anew, so a count is tested by the decrement itself.
  bool Read(uint16_t port, uint8_t& value) {
    if (port == lineStatusPort_) {
      if (--lineStatusLeft_ < 0) return false;
      value = kLineStatusAnswer;
      return true;
    }
    if (port == modemStatusPort_) {
      if (--modemStatusLeft_ < 0) return false;
      value = modemStatus_;
      return true;
    }
    return false;
  }
  // A write of THR into the line's buffer, bounded by its room and by a count of its own.
  bool Write(uint16_t port, uint8_t value) {
    return port == transmitPort_ && --transmitLeft_ >= 0 &&
           line_->TryWriteByte(static_cast<char>(value));
  }
  // The accesses of a polled send (LSR, with ctsWait MSR, then THR for each byte) for as
  // many leading bytes as every answer stands and the line's buffer has room, each counted
  // as if made one by one; the count of bytes queued. A send whose first look would stop it
  // (CTS down) is left to the long way.
  std::size_t SendQuietly(uint16_t base, std::string_view bytes, bool ctsWait) {
    if (lineStatusPort_ != base + uart::kLineStatus || transmitPort_ != base + uart::kData)
      return 0;
    int most = std::min(lineStatusLeft_, transmitLeft_);
    if (ctsWait) {
      if (modemStatusPort_ != base + uart::kModemStatus || (modemStatus_ & uart::kMsrCts) == 0) {
        return 0;
      }
      most = std::min(most, modemStatusLeft_);
    }
    const std::size_t limit = std::min(bytes.size(), static_cast<std::size_t>(std::max(most, 0)));
    const std::size_t queued = line_->TryWriteBytes(bytes.data(), limit);
    const auto counted = static_cast<int>(queued);
    lineStatusLeft_ -= counted;
    transmitLeft_ -= counted;
    if (ctsWait) modemStatusLeft_ -= counted;
    return queued;
  }
  // Enable with nothing to deliver; it counts with LSR's reads, so that a loop of Disable
  // and Enable alone still looks again.
  bool Enable() { return --lineStatusLeft_ >= 0; }
  // Poll with nothing to deliver: nothing received since the last look.
  bool Poll() { return lineStatusLeft_ > 0 && line_->QuietlyEmpty(); }

  // Opens the answers for the UART at base on line (null: none) when the line's last look
  // stands with nothing received; the caller knows that nothing is latched. The divisor
  // latch takes THR's place while set.
  void Open(uint16_t base, bool divisorLatched, HostLine* line);
  void Invalidate() {
    lineStatusLeft_ = 0;
    modemStatusLeft_ = 0;
    transmitLeft_ = 0;
  }

  // What is left of the answers, to be kept at most after something else looked at the
  // line.
  struct Left {
    int LineStatus;
    int ModemStatus;
    int Transmit;
  };
  Left Remaining() const { return {lineStatusLeft_, modemStatusLeft_, transmitLeft_}; }
  bool IsOpen() const { return std::max({lineStatusLeft_, modemStatusLeft_, transmitLeft_}) > 0; }
  void KeepAtMost(const Left& left) {
    lineStatusLeft_ = std::min(lineStatusLeft_, left.LineStatus);
    modemStatusLeft_ = std::min(modemStatusLeft_, left.ModemStatus);
    transmitLeft_ = std::min(transmitLeft_, left.Transmit);
  }

 private:
  static constexpr uint8_t kLineStatusAnswer = 0x60;  // THRE and TEMT, no data

  int lineStatusPort_ = -1;
  int modemStatusPort_ = -1;
  int transmitPort_ = -1;
  int lineStatusLeft_ = 0;
  int modemStatusLeft_ = 0;
  int transmitLeft_ = 0;
  uint8_t modemStatus_ = 0;
  HostLine* line_ = nullptr;
};

}  // namespace quorl::platform
