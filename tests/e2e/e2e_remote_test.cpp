// Whole remote visits with the real program, once for each serial driver: the caller is
// the test, on the other side of a pseudo-terminal; file transfers are received by a real
// rz, as the caller's terminal program would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/case_name.h"
#include "support/fakes.h"
#include "support/remote_door.h"
#include "support/remote_door_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

using RemoteVisit = RemoteDoorTest<::testing::TestWithParam<NodeLine>>;

constexpr const char* kMainPrompt = "Please Select your choice";
constexpr const char* kVolumePrompt = "Please Select a volume ";

TEST_P(RemoteVisit, WalksTheMenusAndSaysGoodbye) {
  RemoteBbs bbs(GetParam());
  DoorProcess door(bbs, run);

  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("l");
  ASSERT_TRUE(door.WaitFor("QUORL List Menu")) << Seen(door);
  ASSERT_TRUE(door.WaitFor("Test volume")) << Seen(door);
  ASSERT_TRUE(door.WaitFor(kVolumePrompt)) << Seen(door);
  door.Type("1");
  ASSERT_TRUE(door.WaitFor("FILE.BIN     the one file of the volume")) << Seen(door);
  ASSERT_TRUE(door.WaitFor("Press any key")) << Seen(door);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("R");
  ASSERT_TRUE(door.WaitFor("QUORL Restore Menu")) << Seen(door);
  ASSERT_TRUE(door.WaitFor(kVolumePrompt)) << Seen(door);
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS")) << Seen(door);
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
  EXPECT_EQ(CountLines(bbs.Read("DATA/bbs.log"), "Carrier Lost!"), 0);
}

TEST_P(RemoteVisit, CarrierDropAtAPromptEndsTheVisitQuietly) {
  RemoteBbs bbs(GetParam());
  run.WatchConsole = true;
  DoorProcess door(bbs, run);

  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("R");
  ASSERT_TRUE(door.WaitFor(kVolumePrompt)) << Seen(door);
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
  EXPECT_EQ(CountLines(bbs.Read("DATA/bbs.log"), "Carrier Lost!"), 1) << bbs.Read("DATA/bbs.log");
  // The sysop's console mirrors everything; the goodbye line never came.
  const std::string console = door.Console();
  EXPECT_NE(console.find("QUORL Restore Menu"), std::string::npos) << Visible(console);
  EXPECT_EQ(console.find("Returning you to"), std::string::npos) << Visible(console);
}

TEST_P(RemoteVisit, RestoredFileIsReceivedByRzAndTheCopyRemoved) {
  RemoteBbs bbs(GetParam());
  DoorProcess door(bbs, run);
  const fs::path inbox = bbs.Path("INBOX");
  fs::create_directories(inbox);

  ASSERT_NO_FATAL_FAILURE(RestoreAndReceive(door, inbox));
  EXPECT_TRUE(HoldsTheMember(inbox / "FILE.BIN"));

  ASSERT_TRUE(door.WaitFor(kMainPrompt, 30)) << Seen(door);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy()));
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS")) << Seen(door);
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteVisit,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine), CaseName());

}  // namespace
}  // namespace quorl::testing
