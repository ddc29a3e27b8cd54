// `quorl --check`, the real program on the demo BBS that mkdemo makes: a good tree passes
// and is left exactly as it was, a broken one names the fault and exits 1, and a word that
// is no node is refused. The same tree without the BBS's own files, with a drop file and
// quorl.conf, is checked as a drop-file site (`quorl --check -d`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// A drop-file site: the demo tree without the BBS's files, a DOOR32.SYS whose socket only
// the BBS hands over, and a quorl.conf naming the demo's screens and a log.
TEST_F(CheckCommandTest, DropFileSitePassesWithoutTheBbsFilesAndIsLeftAsItWas) {
  for (const char* file : {"syspaths.cfg", "MAIN.CFG", "channels.cfg", "download.cfg",
                           "DATA/userfile.dat", "NODES/control.dat"}) {
    Bbs.RemoveFile(file);
  }
  std::filesystem::create_directories(Bbs.Root() / "node2");
  Bbs.WriteFile("node2/door32.sys",
                "2\r\n5\r\n38400\r\nThe Tape Vault\r\n7\r\nBob Marx\r\nbob\r\n50\r\n120\r\n1\r\n"
                "2\r\n");
  Bbs.WriteFile("quorl.conf",
                "text-dir = C:\\TEXT\\\nlog = C:\\DATA\\activity.log\n"
                "protocol = Z Zmodem sz -b %3 <COM%1 >COM%1\n");
  const auto before = Bbs.Snapshot();
  const std::string root = Bbs.Root().string();

  const ProgramResult run = Check({"-d", "node2"});

  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Err, "");
  for (const std::string& line : std::vector<std::string>{
           "ok   drop file node2/DOOR32.SYS (host path " + root +
               "/node2/door32.sys): DOOR32.SYS for node 2, caller Bob Marx\n",
           "warn node 2 line descriptor 5: descriptor 5 is not open here; only the program "
           "that starts the door hands it over\n",
           "ok   quorl.conf text-dir C:\\TEXT\\ quorlhlp (host path " + root +
               "/TEXT/quorlhlp.MNU): quorlhlp.MNU\n",
           "ok   quorl.conf log C:\\DATA\\activity.log (host path " + root +
               "/DATA/activity.log): its directory is writable\n",
           "ok   QUORL2.CFG (host path " + root + "/QUORL2.CFG): 3 volumes\n",
           " 0 FAIL\n",
       }) {
    EXPECT_NE(run.Out.find(line), std::string::npos) << "no line\n" << line << "in\n" << run.Out;
  }
  for (const char* bbsFile : {"syspaths.cfg", "MAIN.CFG", "channels.cfg", "control.dat",
                              "userfile.dat", "download.cfg"}) {
    EXPECT_EQ(run.Out.find(bbsFile), std::string::npos) << bbsFile << " was checked:\n" << run.Out;
  }
  EXPECT_EQ(Bbs.Snapshot(), before) << "the check changed a file of the tree";
  EXPECT_EQ(Bbs.FilesIn("DATA"), std::vector<std::string>{}) << "no activity log";

  // A bad line gets the visit's own reason and exit 1; a bare node after -d is refused.
  Bbs.WriteFile("node2/door32.sys", "2\r\nfive\r\n");
  const ProgramResult bad = Check({"--dropfile=node2"});
  EXPECT_EQ(bad.ExitCode, 1) << bad.Out << bad.Err;
  EXPECT_NE(bad.Out.find("FAIL drop file node2/DOOR32.SYS (host path " + root +
                         "/node2/door32.sys): line 2: expected a descriptor number\n"),
            std::string::npos)
      << bad.Out;
  const ProgramResult refused = Check({"-d", "node2", "2"});
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("quorl --check -d|--dropfile PATH [-n|--node N]"), std::string::npos)
      << refused.Err;
}

}  // namespace
}  // namespace quorl::testing
