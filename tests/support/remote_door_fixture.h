#pragma once
// A test of the real door program on a remote node: the run comes from the test
// environment (the test is skipped without one), and a failed expectation shows what the
// caller received and what the program wrote on standard error.
#include <gtest/gtest.h>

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

  DoorRun run;
};

}  // namespace quorl::testing
