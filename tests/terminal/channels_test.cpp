// channels.cfg: node 0 reads nothing; node n reads record n for its port and flow
// control.
#include "terminal/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "bbs_writer/bbs_writer.h"
#include "door/lifecycle.h"
#include "support/bbs_fixture.h"
#include "support/line_fixture.h"
#include "terminal/serial/serial.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kChannelSize = records::ChannelRecord::Size;

TEST(LoadChannelsTest, NodeZeroIsLocalAndReadsNothing) {
  BbsFixture f;  // no channels.cfg at all: opening it would fail
  f.State.NodeNumber = 0;
  f.State.LocalMode = 0;
  f.State.ComPort = 5;
  f.State.CommDriver = 1;
  f.State.FlowControlText = "on";
  f.State.Channel.Bytes.fill('#');

  LoadChannels(f.State);

  EXPECT_EQ(f.State.LocalMode, 1);
  EXPECT_EQ(f.State.ComPort, 0);
  EXPECT_EQ(f.State.CommDriver, 1);
  EXPECT_EQ(f.State.FlowControlText, "on");
  EXPECT_EQ(f.State.Channel.Bytes[0], '#');
}

class ChannelRecordTest : public ::testing::Test {
 protected:
  void Write(const std::vector<bbswriter::ChannelSpec>& channels, std::size_t extraBytes = 0) {
    bbswriter::WriteChannels(f.HostPath("channels.cfg"), channels);
    std::string bytes = f.Dir.Read("channels.cfg") + std::string(extraBytes, '\x09');
    bbswriter::WriteFileBytes(f.HostPath("channels.cfg"), bytes);
  }
  BbsFixture f;
};

// Record n, not n + 1: node 3 reads bytes 128 to 191.
TEST_F(ChannelRecordTest, NodeThreeReadsRecordThree) {
  std::vector<bbswriter::ChannelSpec> channels(5);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    channels[i].PortNumber = static_cast<int16_t>(i + 1);
    channels[i].PortSpeed = 1000 * static_cast<int32_t>(i + 1);
    channels[i].UartBase = static_cast<uint16_t>(0x100 * (i + 1));
  }
  Write(channels);
  const std::string file = f.Dir.Read("channels.cfg");
  f.State.NodeNumber = 3;

  ReadChannelRecord(f.State);

  EXPECT_EQ(std::string(f.State.Channel.Bytes.data(), kChannelSize), file.substr(128, 64));
  EXPECT_EQ(f.State.ComPort, 3);
}

struct ChannelCase {
  int16_t PortNumber;
  int16_t FlowControl;
  int16_t CommDriverBefore;
  const char* FlowTextBefore;
  int16_t CommDriver;
  const char* FlowText;
};

std::ostream& operator<<(std::ostream& out, const ChannelCase& c) {
  return out << "port " << c.PortNumber << ", flow " << c.FlowControl << ", driver "
             << c.CommDriverBefore;
}

class ChannelSettingsTest : public ChannelRecordTest,
                            public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelSettingsTest, PortAndFlowControlSetTheDriverAndText) {
  const ChannelCase& c = GetParam();
  std::vector<bbswriter::ChannelSpec> channels(2);
  channels[1].PortNumber = c.PortNumber;
  channels[1].FlowControl = c.FlowControl;
  Write(channels);
  f.State.NodeNumber = 2;
  f.State.CommDriver = c.CommDriverBefore;
  f.State.FlowControlText = c.FlowTextBefore;

  ReadChannelRecord(f.State);

  EXPECT_EQ(f.State.ComPort, c.PortNumber);
  EXPECT_EQ(f.State.CommDriver, c.CommDriver);
  EXPECT_EQ(f.State.FlowControlText, c.FlowText);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ChannelSettingsTest,
    ::testing::Values(ChannelCase{2, 0, 1, "", 1, "off"}, ChannelCase{2, 1, 1, "", 1, "on"},
                      ChannelCase{2, 2, 0, "", 0, "slow"},
                      ChannelCase{2, 5, 1, "", 1, ""},  // unknown setting: text as it was
                      ChannelCase{2, -1, 1, "on", 1, "on"}, ChannelCase{8, 1, 1, "", 1, "on"},
                      ChannelCase{9, 1, 1, "", 2, "on"},  // above 8: channel driver
                      ChannelCase{64, 2, 3, "", 2, "slow"}));

struct ShortCase {
  int16_t Node;
  std::size_t Records;
  std::size_t ExtraBytes;
  int16_t NodeCount;   // MAIN.CFG's, as corrected at start-up
  const char* Reason;  // the error's
};

std::ostream& operator<<(std::ostream& out, const ShortCase& c) {
  return out << "node " << c.Node << " in " << c.Records << " records + " << c.ExtraBytes;
}

class ChannelMissingTest : public ChannelRecordTest,
                           public ::testing::WithParamInterface<ShortCase> {};

// A record cut short would read as zeros and name port 0; it counts as missing.
TEST_P(ChannelMissingTest, NoWholeRecordForTheNodeIsAFileError) {
  const ShortCase& c = GetParam();
  Write(std::vector<bbswriter::ChannelSpec>(c.Records), c.ExtraBytes);
  f.State.NodeNumber = c.Node;
  records::Set(f.State.MainConfig, records::mainconfig::NodeCount, c.NodeCount);
  try {
    ReadChannelRecord(f.State);
    ADD_FAILURE() << "a missing record was read";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.HostPath, f.HostPath("channels.cfg").string());
    EXPECT_EQ(e.Reason, c.Reason);
  }
}

// A node above NodeCount is named as such: the channel record is read first, so this is
// where such a node ends when the BBS gave it no channel.
INSTANTIATE_TEST_SUITE_P(
    Files, ChannelMissingTest,
    ::testing::Values(ShortCase{3, 2, 63, 4, "no record for node 3"},
                      ShortCase{1, 0, 0, 4, "no record for node 1"},
                      ShortCase{5, 4, 0, 4, "no record for node 5 (NodeCount in MAIN.CFG is 4)"}));

TEST_F(ChannelRecordTest, MissingFileIsAFileError) {
  f.State.NodeNumber = 1;
  EXPECT_THROW(ReadChannelRecord(f.State), platform::FileError);
  EXPECT_FALSE(fs::exists(f.HostPath("channels.cfg")));
}

// ---- opening the driver

using Trace = std::vector<std::string>;

std::string Int14(const std::string& ax, const std::string& bx, const std::string& dx) {
  return "INT14 AX=" + ax + " BX=" + bx + " CX=0000 DX=" + dx;
}

// UartInit at 2F8h on IRQ 3, then UartShutdown at once: the settings stay, the handler
// does not.
const Trace kFossilUartSetup{"CLI",        "GETVEC 0B",  "SETVEC 0B",  "IN 2FB=83",
                             "OUT 2FB 03", "OUT 2F9 01", "OUT 2FC 0B", "IN 21=B8",
                             "OUT 21 B0",  "STI",        "CLI",        "OUT 2F9 00",
                             "IN 21=B0",   "OUT 21 B8",  "SETVEC 0B",  "STI"};

Trace FossilOpen(const std::string& flowAx) {
  Trace calls = kFossilUartSetup;
  calls.push_back(Int14("0400", "0000", "0001"));
  calls.push_back(Int14(flowAx, "0000", "0001"));
  calls.insert(calls.end(), {"IN 2FC=0B", "OUT 2FC 0B"});  // RTS on
  return calls;
}

struct OpenCase {
  const char* Name;
  int16_t CommDriver;  // from MAIN.CFG
  int16_t Port;
  int16_t Flow;
  int16_t UsedDriver;
  const char* FlowText;
  Trace Calls;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
  return out << c.Name << " (flow " << c.Flow << ")";
}

class OpenDriverTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenDriverTest, DriverIsOpenedWithExactlyTheseCalls) {
  const OpenCase& c = GetParam();
  LineFixture f(LineSetup{c.Name, c.CommDriver, c.Port, 0x2F8, 3, c.Flow});

  f.Load();

  EXPECT_EQ(f.Pc.Trace, c.Calls);
  EXPECT_EQ(f.State.CommDriver, c.UsedDriver);
  EXPECT_EQ(f.State.FlowControlText, c.FlowText);
  EXPECT_EQ(f.State.LocalMode, 0);
  EXPECT_NE(f.State.Driver, nullptr);
  // Only the own driver keeps its receive handler; the FOSSIL's set-up removes it again.
  const bool ownDriver = c.UsedDriver != 1 && c.UsedDriver != 2;
  EXPECT_EQ(static_cast<bool>(f.Pc.Vectors[0x0B]), ownDriver);
}

const Trace kOwnUartOpen{"CLI",        "GETVEC 0B",  "SETVEC 0B",  "IN 2FB=83",
                         "OUT 2FB 03", "OUT 2F9 01", "OUT 2FC 0B", "IN 21=B8",
                         "OUT 21 B0",  "STI",        "IN 2FC=0B",  "OUT 2FC 0B"};

INSTANTIATE_TEST_SUITE_P(
    Drivers, OpenDriverTest,
    ::testing::Values(
        // The FOSSIL counts ports from 0: COM2 is 1. AL is twice the flow setting.
        OpenCase{"FOSSIL COM2", 1, 2, 0, 1, "off", FossilOpen("0F00")},
        OpenCase{"FOSSIL COM2", 1, 2, 1, 1, "on", FossilOpen("0F02")},
        OpenCase{"FOSSIL COM2", 1, 2, 2, 1, "slow", FossilOpen("0F04")},
        OpenCase{"FOSSIL COM2", 1, 2, 5, 1, "", FossilOpen("0F0A")},
        // Out of range: AL wraps, the function stays 0Fh.
        OpenCase{"FOSSIL COM2", 1, 2, -1, 1, "", FossilOpen("0FFE")},
        // A port above 8 is a channel of the channel driver, whatever MAIN.CFG says.
        OpenCase{"channel port 9", 1, 9, 0, 2, "off", {Int14("1E00", "0000", "0001")}},
        OpenCase{"channel port 9", 2, 9, 1, 2, "on", {Int14("1E00", "000A", "0001")}},
        OpenCase{"channel port 9", 0, 9, 2, 2, "slow", {Int14("1E00", "0014", "0001")}},
        OpenCase{"channel port 12", 1, 12, 5, 2, "", {Int14("1E00", "0032", "0004")}},
        OpenCase{"own UART", 0, 2, 2, 0, "slow", kOwnUartOpen},
        OpenCase{"own UART", 3, 8, 0, 3, "off", kOwnUartOpen}));

TEST(FossilOpenTest, MissingFossilIsReportedOnTheConsoleOnlyAndEndsTheDoor) {
  LineFixture f(kFossilLine);
  f.Line.FossilPresent = false;
  try {
    f.Load();
    ADD_FAILURE() << "the door went on without a FOSSIL";
  } catch (const VisitEnd& end) {
    EXPECT_EQ(end.ExitCode, 0);
  }
  EXPECT_EQ(f.Console.Output, "FOSSIL Driver not found. Aborting...\r\n");
  EXPECT_EQ(f.Line.Sent, "");
  Trace expected = kFossilUartSetup;
  expected.push_back(Int14("0400", "0000", "0001"));
  EXPECT_EQ(f.Pc.Trace, expected);
  EXPECT_EQ(f.State.Driver, nullptr);
}

// After an external transfer program, LoadChannels opens the same driver the same way.
class ReopenTest : public ::testing::TestWithParam<LineSetup> {};

TEST_P(ReopenTest, ReopeningAfterCloseRepeatsTheOpening) {
  LineFixture f(GetParam());
  f.Load();
  const Trace first = f.Pc.TakeTrace();
  CloseComm(f.State);
  f.Pc.TakeTrace();
  f.Pc.PortValue[static_cast<uint16_t>(GetParam().UartBase + 3)] = 0x83;  // as a program left it

  LoadChannels(f.State);

  EXPECT_EQ(f.Pc.Trace, first);
  f.State.Online = 1;
  RemoteSend(f.State, "again");
  EXPECT_EQ(f.Line.Sent, "again");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReopenTest,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine));

TEST(OwnUartOpenTest, InterruptLineAboveSevenIsAConfigurationError) {
  LineSetup setup = kUartLine;
  setup.UartIrq = 10;
  LineFixture f(setup);
  try {
    f.Load();
    ADD_FAILURE() << "the driver opened on a line it cannot serve";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.Reason, "UART interrupt line 10 is not 0 to 7");
  }
  EXPECT_TRUE(f.Pc.Trace.empty());
  EXPECT_EQ(f.State.Driver, nullptr);
}

struct BaseCase {
  const char* Name;
  uint16_t Base;
  const char* Reason;  // nullptr: the driver opens
};

class OwnUartBaseTest : public ::testing::TestWithParam<BaseCase> {};

// The registers of a base near the top would wrap round to low ports, where the carrier
// is read from some other device.
TEST_P(OwnUartBaseTest, BaseWhoseRegistersWrapIsAConfigurationError) {
  LineSetup setup = kUartLine;
  setup.UartBase = GetParam().Base;
  LineFixture f(setup);
  if (GetParam().Reason == nullptr) {
    f.Load();
    EXPECT_NE(f.State.Driver, nullptr);
    return;
  }
  try {
    f.Load();
    ADD_FAILURE() << "the driver opened at a base it cannot reach";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.Reason, GetParam().Reason);
  }
  EXPECT_TRUE(f.Pc.Trace.empty());
  EXPECT_EQ(f.State.Driver, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, OwnUartBaseTest,
    ::testing::Values(BaseCase{"HighestThatFits", 0xFFF9, nullptr},
                      BaseCase{"LowestThatWraps", 0xFFFA,
                               "UART base address FFFAh is above FFF9h: its registers would wrap"},
                      BaseCase{"CarrierAtPortTwo", 0xFFFC,
                               "UART base address FFFCh is above FFF9h: its registers would wrap"},
                      BaseCase{"Top", 0xFFFF,
                               "UART base address FFFFh is above FFF9h: its registers would wrap"}),
    [](const ::testing::TestParamInfo<BaseCase>& p) { return p.param.Name; });

// A host that wired no PC services has no line to open: a clear error, not a crash.
class NoServicesTest : public ::testing::TestWithParam<int16_t> {};

TEST_P(NoServicesTest, HostWithoutPcServicesIsAnError) {
  BbsFixture f;
  f.WriteBbs();
  f.State.NodeNumber = 2;
  f.State.CommDriver = GetParam();
  try {
    LoadChannels(f.State);
    ADD_FAILURE() << "a driver opened without a line";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.Reason, "no serial line for COM2 on this host");
  }
  EXPECT_EQ(f.State.Driver, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NoServicesTest,
                         ::testing::Values(int16_t{0}, int16_t{1}, int16_t{2}));

// The host is told where the record puts the UART before the driver touches anything, and
// again each time the record is read.
class WiringRecorder : public platform::UartWiring {
 public:
  explicit WiringRecorder(Trace& trace) : trace_(trace) {}
  void WireUart(uint16_t base, uint16_t irq, int port) override {
    char text[40];
    std::snprintf(text, sizeof text, "WIRE %X %u COM%d", base, irq, port);
    trace_.push_back(text);
  }

 private:
  Trace& trace_;
};

class WiringTest : public ::testing::TestWithParam<LineSetup> {};

TEST_P(WiringTest, UartIsWiredFromTheRecordBeforeTheDriverOpens) {
  const LineSetup& setup = GetParam();
  LineFixture f(setup);
  WiringRecorder wiring(f.Pc.Trace);
  f.State.host.Wiring = &wiring;
  char want[40];
  std::snprintf(want, sizeof want, "WIRE %X %u COM%d", setup.UartBase, setup.UartIrq,
                setup.PortNumber);

  f.Load();
  ASSERT_FALSE(f.Pc.Trace.empty());
  EXPECT_EQ(f.Pc.Trace.front(), want);
  EXPECT_EQ(std::count(f.Pc.Trace.begin(), f.Pc.Trace.end(), want), 1);

  CloseComm(f.State);
  f.Pc.TakeTrace();
  LoadChannels(f.State);
  ASSERT_FALSE(f.Pc.Trace.empty());
  EXPECT_EQ(f.Pc.Trace.front(), want);
}

INSTANTIATE_TEST_SUITE_P(Drivers, WiringTest,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine));

}  // namespace
}  // namespace quorl::testing
