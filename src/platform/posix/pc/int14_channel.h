#pragma once
// INT 14h as the channel-numbered driver, DX = channel, port = channel + 8 (16-bit
// arithmetic):
//   1Eh init     AX=0 for a port with a host line, FFFFh otherwise; BX (flow) kept
//   03h status   as the FOSSIL's (AH bit 0 data ready, AL bit 7 DCD)
//   02h receive  as the FOSSIL's
//   12h space    AX = free space of the output buffer (at most FFFFh)
//   0Eh write    takes CX bytes from Registers::Far (at most its size); AX = the count
//   13h / 0Bh    raise / lower DTR
// Other functions leave the registers as they were.
#include "platform/pc.h"
#include "platform/posix/line/line_registry.h"

namespace quorl::platform {

class Int14Channel {
 public:
  explicit Int14Channel(LineRegistry& lines) : lines_(lines) {}

  // Function 1Eh: the driver answers from now on, whether the port has a line or not.
  void Initialise(Registers& r);
  // Every other function, once initialised; out of line, so that the host reaches it by a jump.
  [[gnu::noinline]] void Serve(Registers& r);

 private:
  HostLine* LineOf(const Registers& r) { return lines_.LineOf(static_cast<uint16_t>(r.DX + 8)); }

  LineRegistry& lines_;
};

}  // namespace quorl::platform
