// Whole remote visits with the real program, once for each serial driver: the caller is
// the test, on the other side of a pseudo-terminal; file transfers are received by a real
// rz, as the caller's terminal program would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// A caller who hangs up while a slow tape program runs: the node is free again at once,
// not when the tape program ends, whichever driver reads the carrier.
TEST_P(RemoteVisit, CallerWhoHangsUpDuringTheTapeRunFreesTheNode) {
  RemoteBbs bbs(GetParam());
  const fs::path slow = bbs.Path("SLOW");
  fs::create_directories(slow);
  bbs.Write("SLOW/TAPE",
            "#!/bin/sh\nprintf partial >\"${3}FILE.BIN\"\necho started >\"$0.ran\"\n"
            "exec sleep 300\n");
  fs::permissions(slow / "TAPE", fs::perms::owner_all);
  run.BinDirectory = slow.string() + ":" + run.BinDirectory;
  run.Environment.push_back("QUORL_LOG=" + bbs.Path("events.log").string());
  DoorProcess door(bbs, run);

  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("R");
  ASSERT_TRUE(door.WaitFor(kVolumePrompt)) << Seen(door);
  door.Type("1");
  ASSERT_TRUE(door.WaitFor("FILENAME")) << Seen(door);
  door.Type("FILE.BIN\r");
  ASSERT_TRUE(door.WaitFor("Please be Patient")) << Seen(door);
  for (int i = 0; i < 200 && !fs::exists(slow / "TAPE.ran"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(slow / "TAPE.ran"));

  door.HangUp();
  // Far below the tape program's 300 seconds and its 600-second limit.
  EXPECT_EQ(door.WaitForExit(10), 0) << Seen(door);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy())) << "the partial copy was left";
  const std::string events = bbs.Read("events.log");
  EXPECT_EQ(CountLines(events, "event=carrier-lost"), 1) << events;
  EXPECT_EQ(CountLines(events,
                       "event=restore volume=VOL1 file=FILE.BIN exit=\"carrier lost\" "
                       "restored=no"),
            1)
      << events;
  EXPECT_EQ(CountLines(bbs.Read("DATA/bbs.log"), "Carrier Lost!"), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteVisit,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine), CaseName());

}  // namespace
}  // namespace quorl::testing
