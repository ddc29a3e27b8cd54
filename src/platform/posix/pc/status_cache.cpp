#include "platform/posix/pc/status_cache.h"

#include "platform/posix/pc/uart8250.h"

namespace quorl::platform {

void StatusCache::Open(uint16_t base, bool divisorLatched, HostLine* line) {
  Invalidate();
  // Only what is known without a look at the line: a look belongs to the long way.
  if (line == nullptr || !line->QuietlyEmpty()) return;
  HostLine::ModemLines modem;
  if (!line->QuietModem(modem)) return;
  line_ = line;
  modemStatus_ = uart::ModemStatusBits(modem);
  lineStatusPort_ = base + uart::kLineStatus;
  modemStatusPort_ = base + uart::kModemStatus;
  transmitPort_ = divisorLatched ? -1 : base + uart::kData;
  lineStatusLeft_ = kAccesses;
  modemStatusLeft_ = kAccesses;
  transmitLeft_ = kAccesses;
}

}  // namespace quorl::platform
