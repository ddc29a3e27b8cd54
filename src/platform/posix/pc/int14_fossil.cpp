/*
 * Serves INT 14h as a FOSSIL and builds the status and receive answers that the channel driver
 * uses too. Initialise must find a line before it claims the signature; Serve looks the line up
 * again at each call and copes with null.
 */
#include "platform/posix/pc/int14_fossil.h"

#include "platform/posix/pc/uart8250.h"

namespace quorl::platform {

namespace {

constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kFossilInfo = 0x050F;  // revision 5, functions up to 0Fh
constexpr uint8_t kFossilStatusAlways = 0x08;

uint8_t High(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}

bool HasRoom(HostLine* line) {
  return line->Buffered() < HostLine::kHighWater;
}

}  // namespace

void AnswerStatus(HostLine* line, Registers& r, uint8_t alwaysSet) {
  uint8_t lineStatus = 0;
  uint8_t modemStatus = alwaysSet;
  if (line != nullptr) {
    if (line->Available() > 0) lineStatus |= 0x01;
    if (HasRoom(line)) lineStatus |= 0x20;
    if (line->Held() == 0) lineStatus |= 0x40;
    modemStatus |= uart::ModemStatusOf(line);
  }
  // Data waiting, room and nothing held make AH 61h; without a line AH is 0 and AL is just
  // alwaysSet.
  r.AX = static_cast<uint16_t>((lineStatus << 8) | modemStatus);
}

void AnswerReceive(HostLine* line, Registers& r) {
  // As the drivers do, the call waits for a byte; only a line that has gone ends it.
  while (line != nullptr && line->Alive() && !line->WaitForByte(1000)) {
  }
  // The line is asked even after it has gone; -1 then becomes 8000h, which no byte (0 to FFh) can
  // equal.
  const int byte = line != nullptr ? line->TakeByte() : -1;
  r.AX = byte >= 0 ? static_cast<uint16_t>(byte) : 0x8000;
}

bool Int14Fossil::Initialise(Registers& r) {
  HostLine* line = lines_.LineOf(r.DX + 1);
  // Leaving the registers untouched is how the caller learns that no FOSSIL answers here.
  if (line == nullptr) return false;
  line->SetDtr(true);
  r.AX = kFossilSignature;
  r.BX = kFossilInfo;
  return true;
}

void Int14Fossil::Serve(Registers& r) {
  HostLine* line = lines_.LineOf(r.DX + 1);
  switch (High(r.AX)) {
    case 0x05:
      return;
    case 0x0F:
      // The cast keeps AL and drops the function number in AH.
      flow_ = static_cast<uint8_t>(r.AX);
      return;
    case 0x0C: {
      const int byte = line != nullptr ? line->PeekByte() : -1;
      r.AX = byte >= 0 ? static_cast<uint16_t>(byte) : 0xFFFF;
      return;
    }
    case 0x02:
      AnswerReceive(line, r);
      return;
    case 0x03:
      AnswerStatus(line, r, kFossilStatusAlways);
      return;
    default:
      return;
  }
}

}  // namespace quorl::platform
