// The real program on node 0, a local visit, with local keyboards that give no keys: none
// at all, one at its end from the start, and a terminal that closes during the visit. A
// local visit has no idle limit, so each must end by itself, with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demo_bbs.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

constexpr double kWait = 20;  // seconds; generous for the sanitizer build
constexpr const char* kMainPrompt = "Please Select your choice";
constexpr const char* kNoKeyboard = "no keyboard";

struct NoKeyboardCase {
  const char* Name;
  const char* Console;  // QUORL_CONSOLE; null: unset (standard input is not a terminal)
};

std::ostream& operator<<(std::ostream& out, const NoKeyboardCase& c) {
  return out << c.Name;
}

class NoKeyboardTest : public ::testing::TestWithParam<NoKeyboardCase> {
 protected:
  void SetUp() override { ASSERT_EQ(Bbs.Make(), ""); }
  DemoBbs Bbs;
};

TEST_P(NoKeyboardTest, NodeZeroSaysSoOnStandardErrorAndEndsAtOnceWithExitZero) {
  std::vector<std::string> settings = Bbs.DoorSettings("utf8");
  if (GetParam().Console != nullptr)
    settings.push_back(std::string("QUORL_CONSOLE=") + GetParam().Console);
  const ProgramResult run =
      RunProgram({DemoBbs::DoorBinary(), "0"}, Bbs.Root(), ChildEnvironment(settings), kWait);
  ASSERT_FALSE(run.TimedOut) << "the visit waited for keys that can never come";
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line:\n" << run.Err;
  EXPECT_NE(run.Err.find(kNoKeyboard), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("node 0"), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Consoles, NoKeyboardTest,
                         ::testing::Values(NoKeyboardCase{"None", "none"},
                                           NoKeyboardCase{"DevNull", "/dev/null"},
                                           NoKeyboardCase{"UnsetWithoutATerminal", nullptr}),
                         CaseName());

// What the door wrote to the terminal, read until `text` shows or the time is up.
bool ReadUntil(int master, std::string& seen, const std::string& text, double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 50) {
    if (seen.find(text) != std::string::npos) return true;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

TEST(KeyboardThatCloses, ALocalVisitEndsWhenItsConsoleTerminalHangsUp) {
  DemoBbs bbs;
  ASSERT_EQ(bbs.Make(), "");
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The door must not inherit the test's sides, or the terminal could never hang up.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> settings = bbs.DoorSettings("utf8");
  settings.push_back(std::string("QUORL_CONSOLE=") + ttyname(slave));

  auto run = std::async(std::launch::async, [&] {
    return RunProgram({DemoBbs::DoorBinary(), "0"}, bbs.Root(), ChildEnvironment(settings),
                      kWait * 2);
  });
  std::string seen;
  const bool atMenu = ReadUntil(master, seen, kMainPrompt, kWait);
  close(master);  // the sysop's terminal goes: every open side of it is hung up
  close(slave);   // held until now, so that the master read nothing but the door's output
  const ProgramResult result = run.get();
  ASSERT_TRUE(atMenu) << Visible(seen);
  EXPECT_FALSE(result.TimedOut) << "the visit outlived its keyboard";
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // It started with a keyboard, so there is nothing to report.
  EXPECT_EQ(result.Err, "");
}

}  // namespace
}  // namespace quorl::testing
