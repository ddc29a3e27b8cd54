// An external program run on the sysop's terminal: the local cursor around it.
#include "services/run_external.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fakes.h"

namespace quorl {
namespace {

using quorl::testing::DoorFixture;
using quorl::testing::Visible;

TEST(RunExternal, SavesTheLocalCursorAroundTheCommand) {
  DoorFixture f;
  std::string consoleDuringRun;
  int flushesBeforeRun = -1;
  // The fake interpreter calls this while RunExternal is still under way, so the copies taken here
  // split the console output into what came before the command and what came after.
  f.Commands.Action = [&](std::string_view) {
    consoleDuringRun = f.Console.Output;
    flushesBeforeRun = f.Console.Flushes;
    return platform::CommandResult{3, false, true};
  };
  platform::CommandOptions options;
  options.TimeoutSeconds = 42;

  platform::CommandResult result = RunExternal(f.State, "TAPE RESTORE X", options);

  EXPECT_EQ(result.ExitCode, 3);
  // Stops the test unless exactly one line was recorded, because the lookups at index 0 below need
  // an entry.
  ASSERT_EQ(f.Commands.Lines.size(), 1u);
  EXPECT_EQ(f.Commands.Lines[0], "TAPE RESTORE X");
  EXPECT_EQ(f.Commands.Options[0].TimeoutSeconds, 42);
  EXPECT_EQ(Visible(consoleDuringRun), Visible("\x1b[s"));
  EXPECT_GE(flushesBeforeRun, 1) << "the saved cursor must reach the terminal first";
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[s\x1b[u"));
}

TEST(RunExternal, WithoutACommandInterpreterNothingRuns) {
  DoorFixture f;
  f.State.host.Commands = nullptr;
  const platform::CommandResult result = RunExternal(f.State, "sz FILE");
  EXPECT_FALSE(result.Started);
  // The cursor is saved and restored even though no command runs, so the two sequences stay paired
  // on this path too.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[s\x1b[u"));
}

}  // namespace
}  // namespace quorl
