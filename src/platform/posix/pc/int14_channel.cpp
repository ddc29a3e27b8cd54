/*
 * Serves INT 14h as the channel driver: the function number in AH picks the action, and DX picks
 * the line anew at each call. Status and receive share the FOSSIL's answers. A channel without a
 * line still gets an answer, so each case allows for a null line.
 */
#include "platform/posix/pc/int14_channel.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/posix/pc/int14_fossil.h"

namespace quorl::platform {

namespace {

uint8_t High(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}

uint16_t FreeSpace(HostLine* line) {
  if (line == nullptr) return 0;
  // A buffer more than half full goes into transmission first, as the driver's
  // transmitter would have drained it meanwhile.
  line->MakeRoom();
  // Capping Buffered at kHighWater keeps the unsigned subtraction from wrapping: an overfull
  // buffer gives 0.
  const std::size_t free = HostLine::kHighWater - std::min(line->Buffered(), HostLine::kHighWater);
  return static_cast<uint16_t>(std::min<std::size_t>(free, 0xFFFF));
}

}  // namespace

void Int14Channel::Initialise(Registers& r) {
  r.AX = LineOf(r) != nullptr ? 0x0000 : 0xFFFF;
}

void Int14Channel::Serve(Registers& r) {
  HostLine* line = LineOf(r);
  switch (High(r.AX)) {
    case 0x03:
      AnswerStatus(line, r, 0x00);
      return;
    case 0x02:
      AnswerReceive(line, r);
      return;
    case 0x12:
      r.AX = FreeSpace(line);
      return;
    case 0x0E: {
      // CX of 100 with 40 bytes in Far writes and reports 40; the count is the same without a
      // line.
      const std::size_t count = std::min<std::size_t>(r.CX, r.Far.size());
      if (line != nullptr) line->Write(std::string_view(r.Far.data(), count));
      r.AX = static_cast<uint16_t>(count);
      return;
    }
    case 0x13:
      if (line != nullptr) line->SetDtr(true);
      return;
    case 0x0B:
      if (line != nullptr) line->SetDtr(false);
      return;
    default:
      return;
  }
}

}  // namespace quorl::platform
