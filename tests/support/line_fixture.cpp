/*
 * Writes a line setup to channels.cfg and has LoadChannels open the matching driver, with the fake
 * PC attached beforehand so that the driver finds the fake line.
 */
#include "support/line_fixture.h"

#include "terminal/channels.h"

namespace quorl::testing {

std::ostream& operator<<(std::ostream& out, const LineSetup& setup) {
  return out << setup.Name << " (driver " << setup.CommDriver << ", port " << setup.PortNumber
             << ", flow " << setup.FlowControl << ")";
}

LineNodeFixture::LineNodeFixture(const LineSetup& setup) : Setup(setup) {
  // The empty file is there to create the DATA directory.
  Dir.Write("DATA/keep", "");
  State.DataDir = "DATA\\";
  State.NodeNumber = 1;
}

void LineNodeFixture::Load() {
  Channels[0].PortNumber = Setup.PortNumber;
  Channels[0].FlowControl = Setup.FlowControl;
  Channels[0].UartBase = Setup.UartBase;
  Channels[0].UartIrq = Setup.UartIrq;
  // The file and CommDriver must both be in place before LoadChannels runs.
  bbswriter::WriteChannels(HostPath("channels.cfg"), Channels);
  State.CommDriver = Setup.CommDriver;
  LoadChannels(State);
}

LineFixture::LineFixture(const LineSetup& setup)
    : LineNodeFixture(setup), Line(Pc, setup.UartBase, setup.UartIrq) {
  Pc.Attach(State);
  // The line as the BBS left it: divisor latch on, speed and format set.
  Pc.PortValue[static_cast<uint16_t>(setup.UartBase + 3)] = 0x83;
}

void LineFixture::Open() {
  Load();
  State.Online = 1;
  // Drops what opening the driver recorded, so tests see only later calls.
  Pc.TakeTrace();
  Line.TakeSent();
}

std::string LineNodeFixture::Log() const {
  return Dir.Exists("DATA/bbs.log") ? Dir.Read("DATA/bbs.log") : "";
}

}  // namespace quorl::testing
