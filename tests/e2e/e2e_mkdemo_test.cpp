// mkdemo, the demo BBS maker, run as a program: a second run keeps what the sysop changed
// and makes only what is missing, --fresh makes the tree anew, and neither touches a
// directory that mkdemo did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/demo_bbs.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

class MkdemoTest : public ::testing::Test {
 protected:
  ProgramResult Mkdemo(const fs::path& dir, bool fresh = false) {
    std::vector<std::string> argv = {(DemoBbs::BinDir() / "mkdemo").string(), dir.string()};
    if (fresh) argv.push_back("--fresh");
    return RunProgram(argv, {}, ChildEnvironment({}), 60);
  }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  TempDir Dir;
  fs::path Tree = Dir.Path() / "demo";
};

TEST_F(MkdemoTest, SecondRunKeepsChangedFilesAndMakesOnlyMissingOnes) {
  ASSERT_EQ(Mkdemo(Tree).ExitCode, 0);
  const std::string storm = Read(Tree / "TEXT/STORM.TXT");
  const std::string list = Read(Tree / "LISTS/VOL2.LST");
  Write(Tree / "QUORL2.CFG", "QUORLCFG_VOL 1\n0\n");
  fs::remove(Tree / "TEXT/STORM.TXT");
  fs::remove(Tree / "LISTS/VOL2.LST");

  const ProgramResult again = Mkdemo(Tree);
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_NE(again.Out.find(" 2 made"), std::string::npos) << again.Out;
  EXPECT_EQ(Read(Tree / "QUORL2.CFG"), "QUORLCFG_VOL 1\n0\n");
  EXPECT_EQ(Read(Tree / "TEXT/STORM.TXT"), storm);
  EXPECT_EQ(Read(Tree / "LISTS/VOL2.LST"), list);
}

TEST_F(MkdemoTest, FreshMakesTheTreeAnew) {
  ASSERT_EQ(Mkdemo(Tree).ExitCode, 0);
  const std::string config = Read(Tree / "QUORL2.CFG");
  Write(Tree / "QUORL2.CFG", "changed\n");
  Write(Tree / "RESTORE/LEFTOVER.TXT", "left behind\n");

  const ProgramResult fresh = Mkdemo(Tree, true);
  ASSERT_EQ(fresh.ExitCode, 0) << fresh.Err;
  EXPECT_EQ(Read(Tree / "QUORL2.CFG"), config);
  EXPECT_FALSE(fs::exists(Tree / "RESTORE/LEFTOVER.TXT"));
}

TEST_F(MkdemoTest, LeavesADirectoryItDidNotMakeAlone) {
  fs::create_directories(Tree);
  Write(Tree / "notes.txt", "the sysop's own file\n");
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "--fresh" : "without --fresh");
    const ProgramResult run = Mkdemo(Tree, fresh);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("mkdemo"), std::string::npos) << run.Err;
    EXPECT_EQ(Read(Tree / "notes.txt"), "the sysop's own file\n");
    EXPECT_FALSE(fs::exists(Tree / "MAIN.CFG"));
  }
}

// The restore directory is written as the tree's host path, so that a protocol program
// finds the file; a path that cannot stand on a command line falls back to the DOS form.
TEST_F(MkdemoTest, RestoreDirectoryIsTheHostPathUnlessItHoldsABlank) {
  const struct {
    fs::path Tree;
    std::string RestoreLine;
  } cases[] = {
      {Dir.Path() / "plain", (Dir.Path() / "plain" / "RESTORE").string() + "/"},
      {Dir.Path() / "with blank", "C:\\RESTORE\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tree.string());
    ASSERT_EQ(Mkdemo(c.Tree).ExitCode, 0);
    EXPECT_NE(Read(c.Tree / "QUORL1.CFG").find("\r\n" + c.RestoreLine + "\r\n"), std::string::npos)
        << Read(c.Tree / "QUORL1.CFG");
  }
}

TEST_F(MkdemoTest, TreeWithTheDosRestoreDirectoryStillRestores) {
  const fs::path tree = Dir.Path() / "with blank";
  ASSERT_EQ(Mkdemo(tree).ExitCode, 0);
  PtyProcess door;
  const std::vector<std::string> settings = {
      "PATH=" + DemoBbs::BinDir().string() + ":/usr/bin:/bin",
      "QUORL_DRIVE_C=" + tree.string(),
      "QUORL_TAPE_LIBRARY=" + (tree / "TAPES").string(),
      "QUORL_CONSOLE_CHARSET=utf8",
  };
  ASSERT_TRUE(door.Start({DemoBbs::DoorBinary(), "0"}, tree, ChildEnvironment(settings)))
      << door.Error();
  constexpr double kWait = 20;
  ASSERT_TRUE(door.WaitForOutput("Please Select your choice", kWait)) << door.Output();
  door.Write("r");
  ASSERT_TRUE(door.WaitForOutput("Please Select a volume", kWait)) << door.Output();
  std::size_t mark = door.Output().size();
  door.Write("1");
  ASSERT_TRUE(door.WaitForOutput("wildcards allowed", kWait, mark)) << door.Output();
  door.Write("README.TXT\r");
  ASSERT_TRUE(door.WaitForOutput("Protocol (? for list)", kWait)) << door.Output();
  mark = door.Output().size();
  door.Write("z");
  EXPECT_TRUE(door.WaitForOutput("sz -b C:\\RESTORE\\README.TXT <COM0 >COM0", kWait, mark))
      << door.Output();
  ASSERT_TRUE(door.WaitForOutput("Please Select your choice", kWait, mark)) << door.Output();
  EXPECT_TRUE(fs::is_empty(tree / "RESTORE"));
  door.Write("q");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
}

}  // namespace
}  // namespace quorl::testing
