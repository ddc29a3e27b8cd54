#include "terminal/serial/bios_calls.h"

#include "platform/wait.h"

namespace quorl::terminal {

namespace {

constexpr uint16_t kGiveUpTimeSlice = 0x1000;

}  // namespace

void CallInt14(DoorState& s) {
  s.host.Bios->Int14(s.Regs);
}

void GiveUpTimeSlice(DoorState& s) {
  if (s.host.Bios == nullptr) {
    // No PC services wired: the host's own way.
    if (s.host.Wait != nullptr) s.host.Wait->GiveUpTimeSlice();
    return;
  }
  s.Regs.AX = kGiveUpTimeSlice;
  s.host.Bios->Int15(s.Regs);
}

}  // namespace quorl::terminal
