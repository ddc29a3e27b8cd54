// mkdemo, the demo BBS maker, run as a program: a second run keeps what the sysop changed
// and makes only what is missing, --fresh makes the tree anew, and neither touches a
// directory that mkdemo did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "door/records.h"
#include "support/case_name.h"
#include "support/demo_bbs.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

// Drives the built mkdemo as a child process and judges it by its exit code, its two output
// streams and the bytes it leaves on disk. Mkdemo covers the plain and --fresh runs, MkdemoWith
// takes free arguments, and Read, Write and ReadRecord look at the tree or change it between runs.
// GoogleTest builds a new fixture for each test, so a test has its own Dir. Tree is merely a path
// below it, which does not exist until a test or mkdemo creates it.
class MkdemoTest : public ::testing::Test {
 protected:
  ProgramResult Mkdemo(const fs::path& dir, bool fresh = false) {
    std::vector<std::string> argv = {(DemoBbs::BinDir() / "mkdemo").string(), dir.string()};
    if (fresh) argv.push_back("--fresh");
    return RunProgram(argv, {}, ChildEnvironment({}), 60);
  }

  // The words follow the program name as they stand, so a caller that wants a tree has to put the
  // directory in itself; the help test gives none.
  static ProgramResult MkdemoWith(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {(DemoBbs::BinDir() / "mkdemo").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProgram(argv, {}, ChildEnvironment({}), 60);
  }

  // Record n (from 1) of a BBS file.
  template <std::size_t N>
  static records::Record<N> ReadRecord(const fs::path& file, std::size_t n) {
    // Record n covers bytes (n - 1) * N up to n * N - 1, so record 7 starts after six whole
    // records. n must be at least 1 because the offset is computed unsigned.
    const std::string bytes = Read(file);
    records::Record<N> record;
    // A file too short for record n leaves the record as it was constructed, so a test then fails
    // on a field value instead of reading past the end of the bytes.
    if (bytes.size() >= n * N) std::copy_n(bytes.data() + (n - 1) * N, N, record.Bytes.data());
    return record;
  }

  // Binary mode keeps CR LF pairs and record bytes as they are on disk. A file that cannot be
  // opened reads as an empty string, with no error of its own.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are there before the next mkdemo run. The parent directory has to exist, since a stream does
  // not create it, and a failed write is not reported.
  static void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Must stay declared before Tree, whose initializer uses it: members are initialized in the
  // order of their declaration.
  TempDir Dir;
  fs::path Tree = Dir.Path() / "demo";
};

TEST_F(MkdemoTest, SecondRunKeepsChangedFilesAndMakesOnlyMissingOnes) {
  ASSERT_EQ(Mkdemo(Tree).ExitCode, 0);
  // Both texts are kept before the files are removed, so that the second run's files can be
  // compared byte for byte with the first run's.
  const std::string storm = Read(Tree / "TEXT/STORM.TXT");
  const std::string list = Read(Tree / "LISTS/VOL2.LST");
  Write(Tree / "QUORL2.CFG", "QUORLCFG_VOL 1\n0\n");
  fs::remove(Tree / "TEXT/STORM.TXT");
  fs::remove(Tree / "LISTS/VOL2.LST");

  const ProgramResult again = Mkdemo(Tree);
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  // Two files were removed, so two are made; the changed QUORL2.CFG still exists and does not
  // count. The leading blank keeps a number such as 12 from matching.
  EXPECT_NE(again.Out.find(" 2 made"), std::string::npos) << again.Out;
  EXPECT_EQ(Read(Tree / "QUORL2.CFG"), "QUORLCFG_VOL 1\n0\n");
  EXPECT_EQ(Read(Tree / "TEXT/STORM.TXT"), storm);
  EXPECT_EQ(Read(Tree / "LISTS/VOL2.LST"), list);
}

TEST_F(MkdemoTest, FreshMakesTheTreeAnew) {
  ASSERT_EQ(Mkdemo(Tree).ExitCode, 0);
  const std::string config = Read(Tree / "QUORL2.CFG");
  Write(Tree / "QUORL2.CFG", "changed\n");
  // This name is not one that mkdemo writes. Restoring QUORL2.CFG could be done by overwriting it,
  // but the leftover goes away only if the old contents are removed.
  Write(Tree / "RESTORE/LEFTOVER.TXT", "left behind\n");

  const ProgramResult fresh = Mkdemo(Tree, true);
  ASSERT_EQ(fresh.ExitCode, 0) << fresh.Err;
  EXPECT_EQ(Read(Tree / "QUORL2.CFG"), config);
  EXPECT_FALSE(fs::exists(Tree / "RESTORE/LEFTOVER.TXT"));
}

TEST_F(MkdemoTest, LeavesADirectoryItDidNotMakeAlone) {
  fs::create_directories(Tree);
  Write(Tree / "notes.txt", "the sysop's own file\n");
  // The same directory serves both rounds, the one with --fresh second, so the note must survive
  // the first run for the second round to pass.
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "--fresh" : "without --fresh");
    const ProgramResult run = Mkdemo(Tree, fresh);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("mkdemo"), std::string::npos) << run.Err;
    EXPECT_EQ(Read(Tree / "notes.txt"), "the sysop's own file\n");
    // MAIN.CFG stands for the tree here: the refusal has to come before mkdemo writes it next to
    // the sysop's file.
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
    // The CR LF on both sides makes the match a complete line, so a longer path that merely
    // contains the expected one does not pass.
    EXPECT_NE(Read(c.Tree / "QUORL1.CFG").find("\r\n" + c.RestoreLine + "\r\n"), std::string::npos)
        << Read(c.Tree / "QUORL1.CFG");
  }
}

// Follows the fallback of the test above through a whole restore on node 0: the protocol command
// has to carry the DOS path, and the restored copy still has to be found and deleted on the host.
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
  // Output is cumulative, so the mark is taken before the key is sent: what the door prints in
  // answer lies after it, and older text cannot satisfy the wait.
  std::size_t mark = door.Output().size();
  door.Write("1");
  ASSERT_TRUE(door.WaitForOutput("wildcards allowed", kWait, mark)) << door.Output();
  door.Write("README.TXT\r");
  ASSERT_TRUE(door.WaitForOutput("Protocol (? for list)", kWait)) << door.Output();
  mark = door.Output().size();
  door.Write("z");
  EXPECT_TRUE(door.WaitForOutput("sz -b C:\\RESTORE\\README.TXT <COM0 >COM0", kWait, mark))
      << door.Output();
  // The main menu prompt was already printed at the start of the visit; without the mark this wait
  // would match that one. Its return also tells that the door is done with the restored copy,
  // which the next check relies on.
  ASSERT_TRUE(door.WaitForOutput("Please Select your choice", kWait, mark)) << door.Output();
  EXPECT_TRUE(fs::is_empty(tree / "RESTORE"));
  door.Write("q");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
}

// Mixes the two ways to give a value, as the next word and after an equals sign. The level -5 also
// shows that a value may begin with a dash without being taken for an option.
TEST_F(MkdemoTest, OptionsGiveTheBbsNameNodeCountAndCaller) {
  const ProgramResult made =
      MkdemoWith({Tree.string(), "--bbs-name", "NIGHT OWL BBS", "--nodes=6", "--caller",
                  "ANN O'NYMOUS", "--level", "-5", "--minutes", "45"});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;

  const auto main = ReadRecord<records::MainConfigRecord::Size>(Tree / "MAIN.CFG", 1);
  EXPECT_EQ(records::GetText(main, records::mainconfig::BbsName), "NIGHT OWL BBS");
  EXPECT_EQ(records::Get(main, records::mainconfig::NodeCount), 6);
  // Channel records start with node 1, so six nodes give six records and record 6 carries port 6.
  EXPECT_EQ(Read(Tree / "channels.cfg").size(), 6u * records::ChannelRecord::Size);
  const auto sixth = ReadRecord<records::ChannelRecord::Size>(Tree / "channels.cfg", 6);
  EXPECT_EQ(records::Get(sixth, records::channel::PortNumber), 6);
  // The node file has one record more than there are nodes, because node 0, the local one, comes
  // first. Record n therefore belongs to node n - 1: record 1 is node 0 and record 7 is node 6.
  EXPECT_EQ(Read(Tree / "NODES/control.dat").size(), 7u * records::NodeRecord::Size);
  const auto local = ReadRecord<records::NodeRecord::Size>(Tree / "NODES/control.dat", 1);
  EXPECT_EQ(records::GetText(local, records::node::NodeCallerName), "ANN O'NYMOUS");
  const auto waiting = ReadRecord<records::NodeRecord::Size>(Tree / "NODES/control.dat", 7);
  EXPECT_EQ(records::Get(waiting, records::node::NodeSpeed), -1);
  // The size equals one record, so the caller named on the command line is the only one in the
  // file.
  EXPECT_EQ(Read(Tree / "DATA/userfile.dat").size(), records::CallerRecord::Size);
  const auto caller = ReadRecord<records::CallerRecord::Size>(Tree / "DATA/userfile.dat", 1);
  EXPECT_EQ(records::GetText(caller, records::caller::CallerName), "ANN O'NYMOUS");
  EXPECT_EQ(records::Get(caller, records::caller::SecurityLevel), -5);
  EXPECT_EQ(records::Get(caller, records::caller::DailyMinutes), 45);

  // The door reads the tree as one BBS: its check finds nothing wrong.
  const std::vector<std::string> settings = {
      "PATH=" + DemoBbs::BinDir().string() + ":/usr/bin:/bin",
      "QUORL_DRIVE_C=" + Tree.string(),
      "QUORL_TAPE_LIBRARY=" + (Tree / "TAPES").string(),
  };
  const ProgramResult check =
      RunProgram({DemoBbs::DoorBinary(), "--check"}, Tree, ChildEnvironment(settings), 60);
  EXPECT_EQ(check.ExitCode, 0) << check.Out;
  EXPECT_NE(check.Out.find("NIGHT OWL BBS, NodeCount 6"), std::string::npos) << check.Out;
  EXPECT_NE(check.Out.find("7 records (nodes 0 to 6)"), std::string::npos) << check.Out;
}

TEST_F(MkdemoTest, HelpNamesEveryOption) {
  const ProgramResult help = MkdemoWith({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  for (const char* option :
       {"--fresh", "--bbs-name NAME", "--nodes N", "--caller NAME", "--level N", "--minutes N"}) {
    EXPECT_NE(help.Out.find(option), std::string::npos) << option << "\n" << help.Out;
  }
}

struct BadOptions {
  const char* Name;
  std::vector<std::string> Words;  // after the directory
  std::string Problem;
};

// GoogleTest uses this to print the parameter of a failed case; without it the message would show
// the object's raw bytes. It has to be in the namespace of BadOptions to be found.
std::ostream& operator<<(std::ostream& out, const BadOptions& c) {
  return out << c.Name;
}

class MkdemoBadOptionsTest : public MkdemoTest, public ::testing::WithParamInterface<BadOptions> {};

TEST_P(MkdemoBadOptionsTest, AreRefusedWithTheUsageAndMakeNothing) {
  std::vector<std::string> words = {Tree.string()};
  words.insert(words.end(), GetParam().Words.begin(), GetParam().Words.end());
  const ProgramResult run = MkdemoWith(words);
  EXPECT_EQ(run.ExitCode, 2);
  // The problem must be directly followed by the line break and the usage, so extra text after the
  // expected message fails the test.
  EXPECT_NE(run.Err.find("mkdemo: " + GetParam().Problem + "\nusage: mkdemo DIR"),
            std::string::npos)
      << run.Err;
  // Tree did not exist before the run, so its absence shows that the arguments are checked before
  // the directory is created.
  EXPECT_FALSE(fs::exists(Tree));
}

// The numeric cases sit just outside their limits: 0 and 65 for 1 to 64, 32768 for a top of 32767,
// -1 for a bottom of 0, and 41 characters for 40. "4x" shows that a leading digit is not enough.
// An empty value after the equals sign is a bad length, while --level as the last word is a
// missing value.
INSTANTIATE_TEST_SUITE_P(
    Table, MkdemoBadOptionsTest,
    ::testing::Values(
        BadOptions{"NoNodes", {"--nodes", "0"}, "--nodes: a number from 1 to 64"},
        BadOptions{"TooManyNodes", {"--nodes=65"}, "--nodes: a number from 1 to 64"},
        BadOptions{"NodesNotANumber", {"--nodes", "4x"}, "--nodes: a number from 1 to 64"},
        BadOptions{
            "LevelPast16Bits", {"--level", "32768"}, "--level: a number from -32768 to 32767"},
        BadOptions{"NegativeMinutes", {"--minutes", "-1"}, "--minutes: a number from 0 to 32767"},
        BadOptions{"BbsNameTooLong",
                   {"--bbs-name", std::string(41, 'B')},
                   "--bbs-name: 1 to 40 characters"},
        BadOptions{"EmptyCallerName", {"--caller="}, "--caller: 1 to 40 characters"},
        BadOptions{
            "CallerNameWithAnEscape", {"--caller", "A\x1b[2J"}, "--caller: no control characters"},
        BadOptions{"ValueMissing", {"--level"}, "--level: needs a value"},
        BadOptions{"UnknownOption", {"--colour", "red"}, "--colour: unknown option"}),
    CaseName{});

}  // namespace
}  // namespace quorl::testing
