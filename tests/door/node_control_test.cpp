// control.dat: initialisation of missing records, the node's own record, the action text.
#include "door/node_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "bbs_writer/bbs_writer.h"
#include "support/bbs_fixture.h"
#include "support/initial_node_record.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kNodeSize = records::NodeRecord::Size;

// Node n's record n + 1, distinct in every field, as a busy BBS would have it.
bbswriter::NodeSpec BusyNode(int n) {
  bbswriter::NodeSpec fields;
  fields.NodeSpeed = 2400 * (n + 1);
  fields.Action = "Reading mail " + std::to_string(n);
  fields.CallerNumber = 10 + n;
  fields.CallerName = "CALLER ON " + std::to_string(n);
  fields.LogonMinute = static_cast<int16_t>(600 + n);
  fields.Status = 1;
  fields.StartText = "BUSY";
  fields.RecordDate = "240315";
  fields.Flags = static_cast<int16_t>(n);
  return fields;
}

std::vector<bbswriter::NodeSpec> BusyNodes(int count) {
  std::vector<bbswriter::NodeSpec> nodes;
  for (int n = 0; n < count; ++n) nodes.push_back(BusyNode(n));
  return nodes;
}

std::string FileBytes(const std::vector<bbswriter::NodeSpec>& nodes) {
  std::vector<records::NodeRecord> list;
  for (const auto& fields : nodes) list.push_back(bbswriter::MakeNode(fields));
  return bbswriter::RecordBytes(list);
}

class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.State.NodeDir = "NODES\\";
    f.Main.NodeCount = 4;
    f.State.MainConfig = bbswriter::MakeMainConfig(f.Main);
  }
  void WriteControl(std::string_view bytes) {
    bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kControlFile), bytes);
  }
  std::string Control() const { return f.Dir.Read(BbsFixture::kControlFile); }
  BbsFixture f;
};

struct ExistingCase {
  int Records;
  int ExtraBytes;  // a partial record at the end
  int16_t Count;   // what OpenNodeFile returns
};

std::ostream& operator<<(std::ostream& out, const ExistingCase& c) {
  return out << c.Records << " records + " << c.ExtraBytes << " bytes";
}

class NodeFileInitTest : public NodeFileTest, public ::testing::WithParamInterface<ExistingCase> {};

// Records the file already holds are kept: they may describe callers on line now.
// Only the missing records up to NodeCount + 1 are added.
TEST_P(NodeFileInitTest, AddsOnlyTheMissingRecords) {
  const ExistingCase& c = GetParam();
  const std::string existing = FileBytes(BusyNodes(c.Records));
  WriteControl(existing + std::string(static_cast<std::size_t>(c.ExtraBytes), 'p'));

  EXPECT_EQ(OpenNodeFile(f.State), c.Count);
  CloseNodeFile(f.State);

  std::string expected = existing;
  for (int n = c.Records; n < 5; ++n) expected += InitialNodeRecordBytes();
  if (c.Records >= 5) expected += std::string(static_cast<std::size_t>(c.ExtraBytes), 'p');
  EXPECT_EQ(Visible(Control()), Visible(expected));
}

INSTANTIATE_TEST_SUITE_P(Files, NodeFileInitTest,
                         ::testing::Values(ExistingCase{0, 0, 5}, ExistingCase{3, 0, 5},
                                           ExistingCase{3, 50, 5}, ExistingCase{4, 105, 5},
                                           ExistingCase{5, 0, 5}, ExistingCase{7, 0, 7},
                                           ExistingCase{7, 30, 7}));

TEST_F(NodeFileTest, FileThatIsLongEnoughIsNotWritten) {
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), BusyNodes(7));
  f.Backdate(BbsFixture::kControlFile);
  EXPECT_EQ(OpenNodeFile(f.State), 7);
  CloseNodeFile(f.State);
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kControlFile));
}

TEST_F(NodeFileTest, MissingFileIsCreatedWithInitialRecords) {
  fs::create_directories(f.HostPath("NODES"));
  EXPECT_EQ(OpenNodeFile(f.State), 5);
  CloseNodeFile(f.State);
  std::string expected;
  for (int n = 0; n < 5; ++n) expected += InitialNodeRecordBytes();
  EXPECT_EQ(Control(), expected);
}

TEST_F(NodeFileTest, MissingDirectoryIsAFileError) {
  EXPECT_THROW(OpenNodeFile(f.State), platform::FileError);
}

// Node 2's record is record 3: bytes 212 to 317.
TEST_F(NodeFileTest, NodeTwoReadsAndWritesRecordThree) {
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), BusyNodes(5));
  const std::string before = Control();
  f.State.NodeNumber = 2;

  OpenNodeFile(f.State);
  ReadNodeRecord(f.State);
  EXPECT_EQ(std::string(f.State.Node.Bytes.data(), kNodeSize), before.substr(212, kNodeSize));
  CloseNodeFile(f.State);
  UpdateNodeRecord(f.State, [](records::NodeRecord& record) { record.Bytes.fill('#'); });

  std::string expected = before;
  expected.replace(212, kNodeSize, std::string(kNodeSize, '#'));
  EXPECT_EQ(Control(), expected);
}

struct ActionCase {
  const char* Action;
  const char* Stored;  // all 24 bytes of the field
};

std::ostream& operator<<(std::ostream& out, const ActionCase& c) {
  return out << '"' << c.Action << '"';
}

class NodeActionTest : public NodeFileTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(NodeActionTest, StoresTheTextCutOrPaddedToTwentyFourAndNothingElse) {
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), BusyNodes(5));
  const std::string before = Control();
  f.State.NodeNumber = 2;

  SetNodeAction(f.State, GetParam().Action);

  std::string expected = before;
  expected.replace(212 + 4, 24, GetParam().Stored);
  EXPECT_EQ(Visible(Control()), Visible(expected));
  EXPECT_EQ(f.State.NodeFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Texts, NodeActionTest,
                         ::testing::Values(ActionCase{"Downloading", "Downloading             "},
                                           ActionCase{"Restoring a file from tape!!",
                                                      "Restoring a file from ta"},
                                           ActionCase{"", "                        "}));

// The action is written into the record as the file holds it now, not into the copy
// read at start-up: what the BBS wrote meanwhile survives.
TEST_F(NodeFileTest, NodeActionKeepsWhatTheBbsWroteSinceStartUp) {
  auto nodes = BusyNodes(5);
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), nodes);
  f.State.NodeNumber = 1;
  OpenNodeFile(f.State);
  ReadNodeRecord(f.State);
  CloseNodeFile(f.State);

  nodes[1].Flags = 0x40;
  nodes[1].CallerName = "SOMEONE ELSE";
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), nodes);
  SetNodeAction(f.State, "Downloading");

  nodes[1].Action = "Downloading";
  EXPECT_EQ(Visible(Control()), Visible(FileBytes(nodes)));
}

}  // namespace
}  // namespace quorl::testing

namespace quorl::testing {
namespace {

// A node above the BBS's node count has no record the door initialises: its action is
// not written past the end of the file.
TEST_F(NodeFileTest, NodeActionOfANodeTheFileDoesNotHoldWritesNothing) {
  bbswriter::WriteControl(f.HostPath(BbsFixture::kControlFile), BusyNodes(5));
  f.State.NodeNumber = 9;
  const std::string before = Control();
  EXPECT_EQ(SetNodeAction(f.State, "Downloading"), RecordUpdate::Gone);
  EXPECT_EQ(Visible(Control()), Visible(before));
  EXPECT_EQ(f.State.NodeFile, nullptr);
}

}  // namespace
}  // namespace quorl::testing
