#pragma once
// A test of the real door program on a remote node: the run comes from the test
// environment (the test is skipped without one), and a failed expectation shows what the
// caller received and what the program wrote on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fakes.h"
#include "support/remote_door.h"

namespace quorl::testing {

// Base is ::testing::Test, or ::testing::TestWithParam<...> for a table of cases.
template <class Base = ::testing::Test>
class RemoteDoorTest : public Base {
 protected:
  // A fixture with more to set up calls this first and stops when IsSkipped().
  void SetUp() override {
    run = DoorProcess::FromEnvironment();
    if (run.Binary.empty()) GTEST_SKIP() << "QUORL_BINARY is not set (run through ctest)";
  }

  static std::string Seen(DoorProcess& door) {
    return "\n--- caller received:\n" + Visible(door.Received()) + "\n--- stderr:\n" +
           door.Errors();
  }

  // From the main menu: restores FILE.BIN from volume 1, chooses the protocol "Z" and
  // receives the file with rz in `inbox`. Call it under ASSERT_NO_FATAL_FAILURE.
  static void RestoreAndReceive(DoorProcess& door, const std::filesystem::path& inbox) {
    ASSERT_TRUE(door.WaitFor("Please Select your choice")) << Seen(door);
    door.Type("R");
    ASSERT_TRUE(door.WaitFor("Please Select a volume ")) << Seen(door);
    door.Type("1");
    ASSERT_TRUE(door.WaitFor("FILENAME")) << Seen(door);
    door.Type("FILE.BIN\r");
    ASSERT_TRUE(door.WaitFor("has been restored prepare to download")) << Seen(door);
    ASSERT_TRUE(door.WaitFor("Protocol (? for list):")) << Seen(door);
    door.Type("Z");
    ASSERT_TRUE(door.WaitFor("Ready to Send File(s) (Ctrl-X to Cancel)")) << Seen(door);
    // The receiver starts once the sender has asked for it, as a terminal's automatic
    // download does; started earlier, its greeting would meet the sender's input flush.
    const std::string zmodemRequest =
        "**\x18"
        "B00";
    ASSERT_TRUE(door.WaitToSee(zmodemRequest)) << Seen(door);
    EXPECT_EQ(door.RunOnCallerSide({"rz", "-b", "-y"}, inbox), 0) << Seen(door);
  }

  // Whether the file holds the tape member's bytes and nothing else.
  static ::testing::AssertionResult HoldsTheMember(const std::filesystem::path& file) {
    std::ifstream got(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << got.rdbuf();
    if (bytes.str() == RemoteBbs::MemberBytes()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "received " << bytes.str().size() << " bytes of " << RemoteBbs::MemberBytes().size();
  }

  DoorRun run;
};

}  // namespace quorl::testing
