#pragma once
// A test of the real door program on the demo BBS with its console on a pseudo-terminal:
// the tree is made before each test, and the door started in it and waited for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/demo_bbs.h"
#include "support/process.h"

namespace quorl::testing {

class DemoDoorTest : public ::testing::Test {
 protected:
  static constexpr double kDoorWait = 20;  // seconds; generous for the sanitizer build

  void SetUp() override { ASSERT_EQ(Bbs.Make(), ""); }

  // Starts `quorl <node>` in the tree with the settings ("NAME=value"); the test fails
  // when it cannot.
  void StartDoor(const std::string& node, const std::vector<std::string>& settings) {
    ASSERT_TRUE(Door.Start({DemoBbs::DoorBinary(), node}, Bbs.Root(), ChildEnvironment(settings)))
        << Door.Error();
  }

  // Waits for the end; the exit code, or -1 (with a failure) when it does not end.
  int Exit() {
    const std::optional<int> code = Door.WaitForExit(kDoorWait);
    EXPECT_TRUE(code.has_value()) << "the door did not end; it showed:\n" << Door.Output();
    return code.value_or(-1);
  }

  DemoBbs Bbs;
  PtyProcess Door;
};

}  // namespace quorl::testing
