#include "terminal/serial/channel_driver.h"

#include <memory>
#include <string_view>

#include "door/door_clock.h"
#include "terminal/serial/bios_calls.h"
#include "terminal/serial/send_wait.h"
#include "terminal/serial/serial.h"
#include "terminal/serial/serial_driver.h"

namespace quorl::terminal {

namespace {

constexpr uint16_t kReceive = 0x0200;
constexpr uint16_t kStatus = 0x0300;
constexpr uint16_t kLowerDtr = 0x0B00;
constexpr uint16_t kBlockWrite = 0x0E00;
constexpr uint16_t kOutputFree = 0x1200;
constexpr uint16_t kRaiseDtr = 0x1300;
constexpr uint16_t kInitialise = 0x1E00;

constexpr uint16_t kDataReady = 0x0100;      // status AH bit 0
constexpr uint16_t kCarrierDetect = 0x0080;  // status AL bit 7

// A text longer than any free space the driver has ever reported goes in parts once the
// free space has not grown for this long (whole second readings, so at least one full
// second): until then the buffer may still be draining towards a size that holds it.
constexpr int32_t kDrainedSeconds = 2;

uint16_t Channel(const DoorState& s) {
  return static_cast<uint16_t>(s.ComPort - 8);
}

void CallChannel(DoorState& s, uint16_t function) {
  s.Regs.AX = function;
  s.Regs.DX = Channel(s);
  CallInt14(s);
}

// ES:BX is the host's view of the bytes; the view is not left behind in the block.
void BlockWrite(DoorState& s, std::string_view bytes) {
  s.Regs.AX = kBlockWrite;
  s.Regs.CX = static_cast<uint16_t>(bytes.size());
  s.Regs.DX = Channel(s);
  s.Regs.Far = bytes;
  CallInt14(s);
  s.Regs.Far = {};
}

// Output goes as one block write per text.
class ChannelDriver final : public SerialDriver {
 public:
  void Send(DoorState& s, std::string_view bytes) override;
  int16_t KeyReady(DoorState& s) override {
    CallChannel(s, kStatus);
    return (s.Regs.AX & kDataReady) != 0 ? 1 : 0;
  }
  int16_t GetKey(DoorState& s) override {
    CallChannel(s, kReceive);
    return static_cast<int16_t>(s.Regs.AX & 0xFF);
  }
  int16_t Carrier(DoorState& s) override {
    if (stalled_) return 0;
    CallChannel(s, kStatus);
    return (s.Regs.AX & kCarrierDetect) != 0 ? 1 : 0;
  }
  void SetDtr(DoorState& s, int16_t value) override {
    CallChannel(s, value != 0 ? kRaiseDtr : kLowerDtr);
  }
  void Close(DoorState&) override {}  // the driver stays as the BBS left it
  void ReleaseTimeSlice(DoorState& s) override { GiveUpTimeSlice(s); }

 private:
  bool stalled_ = false;  // the line took nothing for the send limit: treated as gone
  // The most the buffer has ever had free: a text up to this long fits whole once the
  // line drains, however long the buffer stalls first.
  uint16_t largestEverFree_ = 0;
};

// The whole text goes in one block write as soon as the buffer has room for it, checking
// the carrier while it waits. Only a text the buffer can never hold (longer than any free
// space it has reported) goes in parts, once the free space stops growing; a buffer that
// takes nothing for the send limit ends the wait.
void ChannelDriver::Send(DoorState& s, std::string_view bytes) {
  if (stalled_) return;
  SendWait wait(s);
  std::string_view rest = bytes;
  bool watching = false;     // whether largestFree and grewAt describe this wait
  uint16_t largestFree = 0;  // during this wait
  int32_t grewAt = 0;
  while (!rest.empty()) {
    CallChannel(s, kOutputFree);
    const uint16_t free = s.Regs.AX;
    if (free > largestEverFree_) largestEverFree_ = free;
    if (rest.size() <= free) {
      BlockWrite(s, rest);
      return;
    }
    CheckCarrier(s);
    if (s.Online == 0) return;

    const int32_t now = WholeSecondReading(s);
    if (!watching || free > largestFree) {
      if (watching) wait.RestartLimit();  // the buffer is draining: the line is alive
      watching = true;
      largestFree = free;
      grewAt = now;
    } else if (free > 0 && rest.size() > largestEverFree_ &&
               ElapsedSeconds(now, grewAt) >= kDrainedSeconds) {
      BlockWrite(s, rest.substr(0, free));
      rest.remove_prefix(free);
      watching = false;
      wait.Progress();
      continue;
    }
    if (!wait.Pause()) {
      stalled_ = true;
      return;
    }
  }
}

}  // namespace

void OpenChannelDriver(DoorState& s, int16_t flow) {
  s.Regs.AX = kInitialise;
  s.Regs.BX = static_cast<uint16_t>(10 * flow);
  s.Regs.DX = Channel(s);
  CallInt14(s);
  s.Driver = std::make_shared<ChannelDriver>();
}

}  // namespace quorl::terminal
