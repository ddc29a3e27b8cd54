#pragma once
// A remote node on a fake PC: channels.cfg is written for node 1 from a line setup, and
// LoadChannels opens the driver that setup selects onto a FakeLine.
#include <cstdint>
#include <ostream>
#include <string>

#include "support/bbs_fixture.h"
#include "support/fake_pc.h"

namespace quorl::testing {

struct LineSetup {
  const char* Name;
  int16_t CommDriver;  // as MAIN.CFG gives it
  int16_t PortNumber;
  uint16_t UartBase;
  uint16_t UartIrq;
  int16_t FlowControl;
};

std::ostream& operator<<(std::ostream& out, const LineSetup& setup);

// The three drivers, each on port number 1 of its own kind (FOSSIL COM2, channel 1 as
// port 9, own UART at 3F8h on IRQ 4), without flow control.
inline constexpr LineSetup kFossilLine{"FOSSIL", 1, 2, 0x2F8, 3, 0};
inline constexpr LineSetup kChannelLine{"channel", 2, 9, 0x3E8, 5, 0};
inline constexpr LineSetup kUartLine{"UART", 0, 1, 0x3F8, 4, 0};

// Node 1 of a small BBS whose line record comes from a line setup: what the fake PC's and
// the real PC host's line fixtures share.
class LineNodeFixture : public BbsFixture {
 public:
  explicit LineNodeFixture(const LineSetup& setup);

  LineSetup Setup;

  // Writes channels.cfg with the setup as node 1's record and runs LoadChannels.
  void Load();
  // bbs.log as written so far.
  std::string Log() const;
};

class LineFixture : public LineNodeFixture {
 public:
  explicit LineFixture(const LineSetup& setup);

  FakePc Pc;
  FakeLine Line;

  // Load, then the caller on line; the trace and the sent bytes so far are dropped.
  void Open();
};

}  // namespace quorl::testing
