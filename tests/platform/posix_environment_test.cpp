// The door's environment on Linux: set, empty and unset names.
#include "platform/posix/posix_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace quorl::platform {
namespace {

// Scratch name shared by both tests, which set and unset it in the process's real environment.
constexpr const char* kName = "QUORL_ENVIRONMENT_TEST";

class PosixEnvironmentTest : public ::testing::Test {
 protected:
  // Runs after each test, so a value set in one doesn't reach the next.
  ~PosixEnvironmentTest() override { unsetenv(kName); }
  PosixEnvironment environment;
};

TEST_F(PosixEnvironmentTest, GivesTheValueOfASetName) {
  setenv(kName, "LOGS/DSZ.LOG", 1);
  EXPECT_EQ(environment.Get(kName), std::optional<std::string>("LOGS/DSZ.LOG"));
}

TEST_F(PosixEnvironmentTest, TellsAnEmptyValueFromAnUnsetName) {
  // A set but empty variable must give an engaged optional holding "", not nullopt.
  setenv(kName, "", 1);
  EXPECT_EQ(environment.Get(kName), std::optional<std::string>(""));
  unsetenv(kName);
  EXPECT_EQ(environment.Get(kName), std::nullopt);
}

}  // namespace
}  // namespace quorl::platform
