// `quorl --check`, the real program on the demo BBS that mkdemo makes: a good tree passes
// and is left exactly as it was, a broken one names the fault and exits 1, and a word that
// is no node is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/demo_bbs.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Bbs.Make(), "");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    Line = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }

  ProgramResult Check(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {DemoBbs::DoorBinary(), "--check"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> settings = Bbs.DoorSettings();
    settings.push_back("QUORL_COM1=" + Line);
    return RunProgram(argv, Bbs.Root(), ChildEnvironment(settings), 60);
  }

  DemoBbs Bbs;
  std::string Line;

 private:
  int master_ = -1;
};

TEST_F(CheckCommandTest, GoodDemoTreePassesForNodeOneAndIsLeftAsItWas) {
  const auto before = Bbs.Snapshot();
  const std::vector<std::string> restoreDir = Bbs.FilesIn("RESTORE");

  const ProgramResult run = Check({"1"});

  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(("\n" + run.Out).find("\nFAIL "), std::string::npos) << run.Out;
  const std::string root = Bbs.Root().string();
  for (const std::string& line : {
           "ok   MAIN.CFG (host path " + root +
               "/MAIN.CFG): one record: QUORL DEMO BBS, "
               "NodeCount 4\n",
           "ok   QUORL2.CFG (host path " + root + "/QUORL2.CFG): 3 volumes\n",
           "ok   node 1 line COM1 (host path " + Line + "): QUORL_COM1=" + Line + " opens\n",
           "ok   PATH TAPE (host path " + (DemoBbs::BinDir() / "TAPE").string() + "): found\n",
       }) {
    EXPECT_NE(run.Out.find(line), std::string::npos) << "no line\n" << line << "in\n" << run.Out;
  }
  EXPECT_NE(run.Out.find(" 0 FAIL\n"), std::string::npos) << run.Out;
  EXPECT_EQ(Bbs.Snapshot(), before) << "the check changed a file of the tree";
  EXPECT_EQ(Bbs.FilesIn("RESTORE"), restoreDir);
  EXPECT_EQ(Bbs.FilesIn("DATA"), std::vector<std::string>{"userfile.dat"}) << "no bbs.log";
}

TEST_F(CheckCommandTest, BrokenTreeNamesTheFaultAndExitsOne) {
  Bbs.RemoveFile("LISTS/VOL2.LST");
  const auto before = Bbs.Snapshot();

  const ProgramResult run = Check({"1"});

  EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("FAIL QUORL2.CFG volume 2 list file C:\\LISTS\\VOL2.LST (host path " +
                         Bbs.Root().string() + "/LISTS/VOL2.LST): file not found\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(Bbs.Snapshot(), before);
}

// A reason is text from the files: control bytes in it never reach the sysop's terminal.
TEST_F(CheckCommandTest, ControlBytesInAReasonAreShownEscaped) {
  Bbs.WriteFile("QUORL2.CFG", "\"\x1b[2J\"\r\n");
  const ProgramResult bad = Check({});
  EXPECT_EQ(bad.ExitCode, 1) << bad.Out;
  EXPECT_NE(bad.Out.find("INVALID File ID string:  \\x1B[2J"), std::string::npos) << bad.Out;
  EXPECT_EQ(bad.Out.find('\x1b'), std::string::npos) << bad.Out;
}

TEST_F(CheckCommandTest, WordThatIsNoNodeIsRefusedWithTheUsage) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"65"}, {"abc"}, {"-1"}, {"1", "2"}}) {
    const ProgramResult run = Check(words);
    EXPECT_EQ(run.ExitCode, 2) << words[0];
    EXPECT_NE(run.Err.find("quorl --check [NODE]"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}

}  // namespace
}  // namespace quorl::testing
