// channels.cfg: node 0 reads nothing; node n reads record n for its port and flow
// control.
#include "door/channels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "door/bbs_writer.h"
#include "door/startup_steps.h"
#include "support/bbs_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
// NodeThreeReadsRecordThree compares this many bytes with 64 bytes of the file, so the record has
// to stay 64 bytes long.
constexpr std::size_t kChannelSize = records::ChannelRecord::Size;

TEST(LoadChannelsTest, NodeZeroIsLocalAndReadsNothing) {
  BbsFixture f;  // no channels.cfg at all: opening it would fail
  f.State.NodeNumber = 0;
  // Local mode starts at 0 and the port at 5, so the 1 and 0 expected below can only come from the
  // call. Driver, flow text and the '#' fill must survive, which shows that no record was decoded
  // over them.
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

// Until the serial drivers exist, a remote node is refused openly rather than run with
// a line that goes nowhere.
TEST(LoadChannelsTest, RemoteNodeIsRefusedAfterReadingItsRecord) {
  BbsFixture f;
  f.WriteBbs();
  f.State.NodeNumber = 2;
  // Starts at the opposite of the value expected afterwards, so a LoadChannels that threw before
  // touching local mode would be noticed.
  f.State.LocalMode = 1;
  // Caught by hand rather than with EXPECT_THROW because the path and the reason are both
  // compared.
  try {
    LoadChannels(f.State);
    ADD_FAILURE() << "a serial driver was claimed to be open";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.Reason, "no serial driver for COM2 in this build");
  }
  // The refusal comes after the state has changed: local mode is already off and the port is taken
  // from record 2, but no driver is installed.
  EXPECT_EQ(f.State.LocalMode, 0);
  EXPECT_EQ(f.State.ComPort, 2);
  EXPECT_EQ(f.State.Driver, nullptr);
}

class ChannelRecordTest : public ::testing::Test {
 protected:
  // Writes the records, then rewrites the file with a tail of extraBytes bytes. A tail shorter
  // than a record makes a cut-off last record, and its bytes are 0x09 so that they differ from
  // zero padding.
  void Write(const std::vector<bbswriter::ChannelSpec>& channels, std::size_t extraBytes = 0) {
    bbswriter::WriteChannels(f.HostPath("channels.cfg"), channels);
    std::string bytes = f.Dir.Read("channels.cfg") + std::string(extraBytes, '\x09');
    bbswriter::WriteFileBytes(f.HostPath("channels.cfg"), bytes);
  }
  BbsFixture f;
};

// Record n, not n + 1: node 3 reads bytes 128 to 191.
TEST_F(ChannelRecordTest, NodeThreeReadsRecordThree) {
  // Each record gets its own port, speed and base, so a read at the wrong offset shows up. Record
  // 3 (i = 2) has port 3, speed 3000 and base 0x300.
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

  // Node 3 starts at (3 - 1) * 64 = 128. The whole record is compared, not just the port.
  EXPECT_EQ(std::string(f.State.Channel.Bytes.data(), kChannelSize), file.substr(128, 64));
  EXPECT_EQ(f.State.ComPort, 3);
}

// The two Before fields are the state ahead of the read; CommDriver and FlowText are what must be
// there after it.
struct ChannelCase {
  int16_t PortNumber;
  int16_t FlowControl;
  int16_t CommDriverBefore;
  const char* FlowTextBefore;
  int16_t CommDriver;
  const char* FlowText;
};

// googletest prints a parameter through this operator, so a failing case is named by its inputs
// instead of by raw bytes.
std::ostream& operator<<(std::ostream& out, const ChannelCase& c) {
  return out << "port " << c.PortNumber << ", flow " << c.FlowControl << ", driver "
             << c.CommDriverBefore;
}

class ChannelSettingsTest : public ChannelRecordTest,
                            public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelSettingsTest, PortAndFlowControlSetTheDriverAndText) {
  const ChannelCase& c = GetParam();
  // Two records are enough: node 2 reads the second, at index 1.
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

// Flow control 0, 1 and 2 give "off", "on" and "slow"; 5 and -1 leave the text alone. The driver
// changes by port: 8 keeps driver 1, 9 turns 1 into 2, and 64 turns 3 into 2.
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
};

std::ostream& operator<<(std::ostream& out, const ShortCase& c) {
  return out << "node " << c.Node << " in " << c.Records << " records + " << c.ExtraBytes;
}

class ChannelMissingTest : public ChannelRecordTest,
                           public ::testing::WithParamInterface<ShortCase> {};

// A record cut short would read as zeros and name port 0; it counts as missing.
TEST_P(ChannelMissingTest, NoWholeRecordForTheNodeIsAFileError) {
  // The records hold default values, since only the file's length matters here.
  const ShortCase& c = GetParam();
  Write(std::vector<bbswriter::ChannelSpec>(c.Records), c.ExtraBytes);
  f.State.NodeNumber = c.Node;
  try {
    ReadChannelRecord(f.State);
    ADD_FAILURE() << "a missing record was read";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "channels.cfg");
    EXPECT_EQ(e.HostPath, f.HostPath("channels.cfg").string());
    EXPECT_EQ(e.Reason, "no record for node " + std::to_string(c.Node));
  }
}

// Node 3 needs 3 * 64 = 192 bytes and gets 2 * 64 + 63 = 191, one too few. The second file is
// empty, and the third ends exactly where record 5 would begin.
INSTANTIATE_TEST_SUITE_P(Files, ChannelMissingTest,
                         ::testing::Values(ShortCase{3, 2, 63}, ShortCase{1, 0, 0},
                                           ShortCase{5, 4, 0}));

TEST_F(ChannelRecordTest, MissingFileIsAFileError) {
  f.State.NodeNumber = 1;
  EXPECT_THROW(ReadChannelRecord(f.State), platform::FileError);
  // Opening for a read must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(f.HostPath("channels.cfg")));
}

}  // namespace
}  // namespace quorl::testing
