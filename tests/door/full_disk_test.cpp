// A disk that fills up: a bbs.log line that cannot be written costs the caller nothing and
// is reported once, and control.dat is initialised with whole records or none. Faults
// come from the fake file system, from /dev/full, and (as root) from a small tmpfs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "door/activity_log.h"
#include "door/node_control.h"
#include "support/bbs_fixture.h"
#include "support/fakes.h"
#include "terminal/text_file.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kNodeSize = records::NodeRecord::Size;

// DataDir DATA\ and NodeDir NODES\, four nodes in MAIN.CFG; reports land in Reports.
class FullDiskTest : public ::testing::Test {
 protected:
  FullDiskTest() {
    f.Dir.Write("DATA/placeholder", "");
    f.Dir.Write("NODES/placeholder", "");
    s.DataDir = "DATA\\";
    s.NodeDir = "NODES\\";
    s.NodeNumber = 1;
    f.Main.NodeCount = 4;
    s.MainConfig = bbswriter::MakeMainConfig(f.Main);
  }

  // Existing control.dat records of nodes in use, as the BBS wrote them.
  std::string BusyControl(int records) const {
    std::vector<records::NodeRecord> list;
    for (int n = 0; n < records; ++n) {
      bbswriter::NodeSpec node;
      node.NodeSpeed = 2400;
      node.CallerNumber = n + 1;
      node.CallerName = "CALLER " + std::to_string(n);
      list.push_back(bbswriter::MakeNode(node));
    }
    return bbswriter::RecordBytes(list);
  }

  BbsFixture f;
  DoorState& s = f.State;
  std::vector<std::string>& Reports = f.Diagnostics.Reports;
};

// ---- bbs.log

TEST_F(FullDiskTest, LogLinesThatCannotBeWrittenAreReportedOnceAndTheVisitGoesOn) {
  FullDiskFiles disk(f.Files);
  s.host.Files = &disk;
  disk.AppendsFail = true;

  EXPECT_NO_THROW(WriteLog(s, "Carrier Lost!"));
  EXPECT_NO_THROW(WriteLog(s, "File: X missing. "));
  EXPECT_EQ(disk.FailedAppends, 2);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("DATA\\bbs.log"), std::string::npos) << Reports[0];
  EXPECT_NE(Reports[0].find("No space left on device"), std::string::npos) << Reports[0];
  EXPECT_NE(Reports[0].find("CH 1 Carrier Lost!"), std::string::npos) << Reports[0];
  EXPECT_EQ(Reports[0].find('\r'), std::string::npos);

  // Room again: the log is written again, with no more reports.
  disk.AppendsFail = false;
  WriteLog(s, "Carrier Lost!");
  EXPECT_EQ(f.Dir.Read("DATA/bbs.log"), "CH 1 Carrier Lost!\r\n");
  EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(FullDiskTest, MissingTextFileOnAFullDiskIsStillShownAsMissing) {
  FullDiskFiles disk(f.Files);
  s.host.Files = &disk;
  disk.AppendsFail = true;
  s.GraphicsMode = 0;
  f.Dir.Write("TEXT/placeholder", "");
  ShowTextFile(s, "TEXT\\NONE.TXT");
  EXPECT_EQ(f.TakeOutput(), "File: TEXT\\NONE.TXT missing. \r\n");
  EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(FullDiskTest, LogOnDevFullIsReportedOnceAndTheVisitGoesOn) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", f.HostPath("DATA/bbs.log"));
  EXPECT_NO_THROW(WriteLog(s, "Carrier Lost!"));
  EXPECT_NO_THROW(WriteLog(s, "Carrier Lost!"));
  ASSERT_EQ(Reports.size(), 1u);
  // A device is no log file: refused before any write, as a FIFO is, so none can hold
  // the visit.
  EXPECT_NE(Reports[0].find("not a regular file"), std::string::npos) << Reports[0];
}

// ---- control.dat initialisation

struct InitCase {
  const char* Name;
  int Records;     // whole records the file holds
  int ExtraBytes;  // a partial record after them
  int Room;        // bytes the disk takes before it is full
};

std::ostream& operator<<(std::ostream& out, const InitCase& c) {
  return out << c.Name;
}

class NodeFileOnAFullDisk : public FullDiskTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(NodeFileOnAFullDisk, GetsWholeRecordsOrNoneAndItsOldLengthBack) {
  const InitCase& c = GetParam();
  const std::string existing =
      BusyControl(c.Records) + std::string(static_cast<std::size_t>(c.ExtraBytes), 'p');
  bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kControlFile), existing);
  FullDiskFiles disk(f.Files);
  disk.RecordBytesLeft = c.Room;
  s.host.Files = &disk;

  EXPECT_THROW(OpenNodeFile(s), platform::FileError);
  CloseNodeFile(s);

  const std::string after = f.Dir.Read(BbsFixture::kControlFile);
  EXPECT_EQ(after.size(), existing.size());
  const std::size_t whole = static_cast<std::size_t>(c.Records) * kNodeSize;
  EXPECT_EQ(Visible(after.substr(0, whole)), Visible(existing.substr(0, whole)));
  EXPECT_EQ(disk.FailedRecordWrites, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, NodeFileOnAFullDisk,
                         ::testing::Values(InitCase{"EmptyFileNoRoom", 0, 0, 0},
                                           InitCase{"EmptyFileRoomForPartOfARecord", 0, 0, 50},
                                           InitCase{"EmptyFileRoomForTwoAndAHalf", 0, 0,
                                                    2 * 106 + 53},
                                           InitCase{"ThreeRecordsRoomForOne", 3, 0, 106},
                                           InitCase{"PartialRecordAtTheEnd", 3, 40, 120},
                                           InitCase{"RoomForAllButOneByte", 2, 0, 3 * 106 - 1}),
                         [](const ::testing::TestParamInfo<InitCase>& p) { return p.param.Name; });

TEST_F(FullDiskTest, NodeFileWithRoomEnoughIsInitialisedInOneWrite) {
  bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kControlFile), BusyControl(2));
  FullDiskFiles disk(f.Files);
  disk.RecordBytesLeft = 3 * kNodeSize;
  s.host.Files = &disk;
  EXPECT_EQ(OpenNodeFile(s), 5);
  CloseNodeFile(s);
  EXPECT_EQ(f.Dir.Read(BbsFixture::kControlFile).size(), 5 * kNodeSize);
}

// ---- a real file system that fills up

// A tmpfs of a few pages mounted over a directory, filled to the last byte. Only root
// can mount one.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(fs::path where) : where_(std::move(where)) {
    fs::create_directories(where_);
    if (geteuid() != 0) {
      problem_ = "needs root to mount a tmpfs";
    } else if (mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=16k") != 0) {
      problem_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  const std::string& Problem() const { return problem_; }

  // Takes every byte that is left.
  void Fill() const {
    std::ofstream filler(where_ / "filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string problem_;
};

TEST_F(FullDiskTest, FullTmpfsLogIsReportedOnceAndNodeFileGetsItsOldLengthBack) {
  SmallTmpfs data(f.HostPath("FULL"));
  if (!data.Problem().empty()) GTEST_SKIP() << data.Problem();
  s.DataDir = "FULL\\";
  s.NodeDir = "FULL\\";
  f.Main.NodeCount = 100;  // 101 records: more than a page, so the write runs out midway
  s.MainConfig = bbswriter::MakeMainConfig(f.Main);
  const std::string existing = BusyControl(2);
  bbswriter::WriteFileBytes(f.HostPath("FULL/control.dat"), existing);
  data.Fill();

  EXPECT_NO_THROW(WriteLog(s, "Carrier Lost!"));
  EXPECT_NO_THROW(WriteLog(s, "Carrier Lost!"));
  EXPECT_EQ(Reports.size(), 1u);

  EXPECT_THROW(OpenNodeFile(s), platform::FileError);
  CloseNodeFile(s);
  EXPECT_EQ(Visible(f.Dir.Read("FULL/control.dat")), Visible(existing));
}

}  // namespace
}  // namespace quorl::testing
