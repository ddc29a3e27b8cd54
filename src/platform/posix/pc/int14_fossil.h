#pragma once
// INT 14h as a FOSSIL, DX = port - 1:
//   04h init     AX=1954h, BX=050Fh (revision 5, functions up to 0Fh) for a port with a
//                host line; otherwise nothing changes (the door's "not found" path)
//   05h deinit   DTR unchanged
//   0Fh flow     AL kept as the flow setting; the host line's own flow control is the
//                BBS's (termios), so nothing else changes
//   0Ch peek     AX=FFFFh when nothing is waiting, else AH=0, AL=the byte (not taken)
//   02h receive  waits for a byte (AH=0, AL=byte); a line that is gone gives AH bit 7
//   03h status   AH: bit 0 data ready, bits 5/6 output buffer has room / is empty;
//                AL: bit 3 always, bit 4 CTS, bit 5 DSR, bit 7 DCD
// Other functions leave the registers as they were.
#include <cstdint>

#include "platform/pc.h"
#include "platform/posix/line/line_registry.h"

namespace quorl::platform {

// The status and receive answers, which the channel driver gives the same way.
// alwaysSet is ORed into AL.
void AnswerStatus(HostLine* line, Registers& r, uint8_t alwaysSet);
void AnswerReceive(HostLine* line, Registers& r);

class Int14Fossil {
 public:
  explicit Int14Fossil(LineRegistry& lines) : lines_(lines) {}

  // Function 04h; true when the port has a line and the FOSSIL now answers for it.
  bool Initialise(Registers& r);
  // Every other function, once initialised; out of line, so that the host reaches it by a jump.
  [[gnu::noinline]] void Serve(Registers& r);

 private:
  LineRegistry& lines_;
  uint8_t flow_ = 0;
};

}  // namespace quorl::platform
