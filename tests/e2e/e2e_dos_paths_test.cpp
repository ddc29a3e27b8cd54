// A BBS moved from DOS: the restore directory written as a DOS path in QUORL1.CFG, on a
// drive or relative to the BBS directory, and the protocol line "sz -b %3 <COM%1 >COM%1".
// The reference TAPE restores into it and a real rz on the caller's side receives the
// file, with the real program on the FOSSIL line.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "support/fakes.h"
#include "support/remote_door.h"
#include "support/remote_door_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

struct RestoreDirCase {
  const char* Name;
  const char* RestoreDir;  // as QUORL1.CFG holds it
  bool DriveC;             // QUORL_DRIVE_C names the BBS directory
};

std::ostream& operator<<(std::ostream& os, const RestoreDirCase& c) {
  return os << c.Name;
}

using DosRestoreDir = RemoteDoorTest<::testing::TestWithParam<RestoreDirCase>>;

TEST_P(DosRestoreDir, RestoredFileReachesRzAndTheCopyIsRemoved) {
  RemoteBbs bbs(kFossilLine);
  bbs.Write("QUORL1.CFG", std::string("QUORLCFG_SYS1\r\n") + GetParam().RestoreDir + "\r\n1\r\n");
  if (GetParam().DriveC) run.Environment.push_back("QUORL_DRIVE_C=" + bbs.Root().string());
  DoorProcess door(bbs, run);
  const fs::path inbox = bbs.Path("INBOX");
  fs::create_directories(inbox);

  ASSERT_NO_FATAL_FAILURE(RestoreAndReceive(door, inbox));

  EXPECT_TRUE(HoldsTheMember(inbox / "FILE.BIN"));
  ASSERT_TRUE(door.WaitFor("Please Select your choice", 30)) << Seen(door);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy()));
  // Nothing of the DOS path was taken as a file name in the BBS directory.
  for (const auto& entry : fs::directory_iterator(bbs.Root())) {
    EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
  }
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS")) << Seen(door);
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
}

INSTANTIATE_TEST_SUITE_P(RestoreDirs, DosRestoreDir,
                         ::testing::Values(RestoreDirCase{"OnDriveC", "C:\\RESTORE\\", true},
                                           RestoreDirCase{"Relative", "RESTORE\\", false}),
                         CaseName());

}  // namespace
}  // namespace quorl::testing
