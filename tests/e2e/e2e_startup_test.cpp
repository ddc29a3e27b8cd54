// The real program started on the demo BBS with the sysop's console on a pseudo-terminal:
// how a visit begins and ends, and the ways start-up can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "support/case_name.h"
#include "support/demo_door_fixture.h"

namespace quorl::testing {
namespace {

constexpr double kWait = 20;  // seconds; generous for the sanitizer build
constexpr const char* kMainPrompt = "Please Select your choice";
// Holds the BBS name of the demo tree, so a change of that name breaks the tests that look for
// this line.
constexpr const char* kGoodbye = "Returning you to QUORL DEMO BBS";

// The tests here share one pattern: prepare the tree in Bbs, start the door, type at its prompts
// if it gets that far, wait for Exit(), then look at Door.Output() and Door.Errors(). Changes to
// the tree have to come before Start, because the door reads its files as it starts.
class StartupTest : public DemoDoorTest {
 protected:
  // Starts `quorl <node>` in the tree; the test fails when it cannot.
  void Start(const std::string& node, const std::string& charset = "utf8") {
    // The node is passed as text so that a test can also give words that are no valid node, such
    // as "-1".
    StartDoor(node, Bbs.DoorSettings(charset));
  }
};

TEST_F(StartupTest, QuitAtTheMainMenuClearsTheScreenSaysGoodbyeAndExitsZero) {
  Start("0");
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait)) << Door.Output();
  // Only output after this point counts, since a screen clear printed before the menu would
  // otherwise be found first.
  const std::size_t promptAt = Door.Output().size();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  const std::string after = Door.Output().substr(promptAt);
  const std::size_t clear = after.find("\x1b[2J");
  const std::size_t goodbye = after.find(kGoodbye);
  // This has to be asserted before the comparison: a missing goodbye would be npos, and any clear
  // found would count as earlier. A missing clear needs no check of its own, because npos is not
  // less than the goodbye's position.
  ASSERT_NE(goodbye, std::string::npos) << after;
  EXPECT_LT(clear, goodbye) << "the screen is cleared before the goodbye line";
  EXPECT_EQ(Door.Errors(), "");
}

TEST_F(StartupTest, AVisitThatQuitsChangesNoFileOfTheTree) {
  // Taken before the door starts, so a file that the visit creates, removes or rewrites shows up
  // as a difference.
  const auto before = Bbs.Snapshot();
  Start("0");
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait)) << Door.Output();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Bbs.Snapshot(), before);
}

// A null Contents and an empty one are different cases: the first removes the file, the second
// leaves a file of no bytes. The table expects the same NOT FOUND message for both.
struct ConfigCase {
  const char* Name;
  const char* File;      // the door file that is changed
  const char* Contents;  // nullptr: the file is removed
  const char* Message;   // the error type line of the box
};

std::ostream& operator<<(std::ostream& out, const ConfigCase& c) {
  return out << c.Name;
}

class ConfigErrorTest : public StartupTest, public ::testing::WithParamInterface<ConfigCase> {};

// A bad door file still ends with the goodbye and exit code 0, unlike a missing BBS file, which
// gives exit code 1 and no goodbye.
TEST_P(ConfigErrorTest, ShowsTheErrorBoxThenTheGoodbyeAndNeverTheMenu) {
  const ConfigCase& c = GetParam();
  if (c.Contents == nullptr) {
    Bbs.RemoveFile(c.File);
  } else {
    Bbs.WriteFile(c.File, c.Contents);
  }
  Start("0");
  EXPECT_EQ(Exit(), 0);
  const std::string& out = Door.Output();
  const std::size_t box = out.find("ERROR in input file: " + std::string(c.File));
  // The two blanks in front are part of the expected text: the message stands indented in the box.
  const std::size_t message = out.find("  " + std::string(c.Message));
  const std::size_t notify = out.find("PLEASE NOTIFY THE SYSOP!!!");
  const std::size_t goodbye = out.find(kGoodbye);
  // The four positions are asserted first because a text that was not found has the largest
  // possible position and could pass one of the order checks below.
  ASSERT_NE(box, std::string::npos) << out;
  ASSERT_NE(message, std::string::npos) << out;
  ASSERT_NE(notify, std::string::npos) << out;
  ASSERT_NE(goodbye, std::string::npos) << out;
  EXPECT_LT(box, message);
  EXPECT_LT(message, notify);
  EXPECT_LT(notify, goodbye);
  EXPECT_NE(out.find(std::string(40, '!')), std::string::npos) << out;
  EXPECT_EQ(out.find("Commands - Main Menu"), std::string::npos) << out;
}

// The QUORL1.CFG texts hold an ID line, the restore directory and the tape type.
// "C:\\RESTORE\\\n2\n" is the directory C:\RESTORE\, a line feed and tape type 2; the case that
// ends early stops after the directory. The three directory cases keep tape type 1 and vary the
// directory alone: once without its closing separator, once as the tape library, once as a list
// directory.
INSTANTIATE_TEST_SUITE_P(
    DoorFiles, ConfigErrorTest,
    ::testing::Values(
        ConfigCase{"Quorl1Missing", "QUORL1.CFG", nullptr, "FILE QUORL1.CFG  NOT FOUND!!!"},
        ConfigCase{"Quorl2Empty", "QUORL2.CFG", "", "FILE QUORL2.CFG  NOT FOUND!!!"},
        ConfigCase{"TapeTypeTwo", "QUORL1.CFG", "QUORLCFG_SYS 1\nC:\\RESTORE\\\n2\n",
                   "TAPETYPE  2 INVALID!!"},
        ConfigCase{"Quorl1EndsEarly", "QUORL1.CFG", "QUORLCFG_SYS 1\nC:\\RESTORE\\\n",
                   "END OF FILE REACHED ON INPUT"},
        ConfigCase{"LowerCaseId", "QUORL2.CFG", "quorlcfg_vol 1\n0\n",
                   "INVALID File ID string:  quorlcfg_vol"},
        ConfigCase{"RevisionTwo", "QUORL2.CFG", "QUORLCFG_VOL 2\n0\n",
                   "File REV:  2 greater than max:  1"},
        ConfigCase{"RestoreDirWithoutItsBackslash", "QUORL1.CFG",
                   "QUORLCFG_SYS 1\nC:\\RESTORE\n1\n",
                   "RESTOREDIR C:\\RESTORE DOES NOT END IN \\ OR /!!"},
        ConfigCase{"RestoreDirThatIsTheTapeLibrary", "QUORL1.CFG",
                   "QUORLCFG_SYS 1\nC:\\TAPES\\\n1\n",
                   "RESTOREDIR C:\\TAPES\\ IS THE TAPE LIBRARY!!"},
        ConfigCase{"RestoreDirThatIsAListDirectory", "QUORL1.CFG",
                   "QUORLCFG_SYS 1\nC:\\LISTS\\\n1\n",
                   "RESTOREDIR C:\\LISTS\\ IS THE LIST FILE DIRECTORY OF VOLUME 1!!"}),
    CaseName());

// File is the path below the tree's root on the host, DosPath the form the BBS uses. The report
// has to contain both, so that the sysop can find the file either way.
struct BbsFileCase {
  const char* Name;
  const char* File;     // removed from the tree
  const char* DosPath;  // as the report names it
};

std::ostream& operator<<(std::ostream& out, const BbsFileCase& c) {
  return out << c.Name;
}

class BbsFileErrorTest : public StartupTest, public ::testing::WithParamInterface<BbsFileCase> {};

TEST_P(BbsFileErrorTest, ReportsOneLineOnStandardErrorAndExitsOneWritingNothing) {
  const BbsFileCase& c = GetParam();
  Bbs.RemoveFile(c.File);
  // Taken after the removal, so the comparison covers what the door does and not the missing file
  // itself.
  const auto before = Bbs.Snapshot();
  Start("0");
  EXPECT_EQ(Exit(), 1);
  const std::string& err = Door.Errors();
  // Needed by the next check: for an empty text size() - 1 wraps around to npos, which is also
  // what find returns, and the two would be equal.
  ASSERT_FALSE(err.empty());
  // The first line feed has to be the last character. "a\nb\n" has its first at 1 but its last at
  // 3 and fails, and so does a line without a line feed.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line:\n" << err;
  EXPECT_NE(err.find(c.DosPath), std::string::npos) << err;
  EXPECT_NE(err.find((Bbs.Root() / c.File).string()), std::string::npos) << err;
  EXPECT_EQ(Door.Output().find(kGoodbye), std::string::npos) << Door.Output();
  EXPECT_EQ(Bbs.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(BbsFiles, BbsFileErrorTest,
                         ::testing::Values(BbsFileCase{"UserFile", "DATA/userfile.dat",
                                                       "C:\\DATA\\userfile.dat"},
                                           BbsFileCase{"MainConfig", "MAIN.CFG", "MAIN.CFG"}),
                         CaseName());

// A directory entry carrying terminal controls: the report stays one line and the sysop's
// terminal receives no ESC or CR from it.
TEST_F(StartupTest, ControlBytesOfABbsPathAreEscapedInTheReport) {
  // The first path holds an ESC sequence that clears a terminal and a bare CR that would return
  // the cursor to the start of the line.
  bbswriter::WriteSysPaths(Bbs.Root() / "syspaths.cfg",
                           {"C:\\DA\x1b[2J\rTA", "C:\\TEXT", "C:\\NODES", "C:\\DATA"});
  Start("0");
  EXPECT_EQ(Exit(), 1);
  const std::string& err = Door.Errors();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line:\n" << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  // The doubled backslashes stand for single ones in the report: ESC appears as the four
  // characters \x1B and CR as \x0D, in upper-case hex, while the printable [2J between them stays
  // as it is.
  EXPECT_NE(err.find("C:\\DA\\x1B[2J\\x0DTA"), std::string::npos) << err;
}

// bbs.log on a full disk: the missing list file is still reported to the caller, the sysop
// reads one line on standard error, and the visit ends as usual.
TEST_F(StartupTest, LogOnAFullDiskCostsNeitherTheVisitNorTheGoodbye) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Bbs.RemoveFile("LISTS/VOL1.LST");
  // The link makes the door's log path lead to the device. create_symlink throws if the name is
  // already taken, so the demo tree must come without a bbs.log.
  std::filesystem::create_symlink("/dev/full", Bbs.Root() / "DATA" / "bbs.log");
  Start("0");
  std::size_t from = 0;
  // Two looks at the missing list give two occasions to log, yet the check at the end allows one
  // line on standard error: the log failure is reported once for the visit.
  for (int look = 0; look < 2; ++look) {
    ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait, from)) << Door.Output();
    // Moved past the text just matched before the next key is sent, so each wait needs new output.
    // Otherwise the second look could be satisfied by the prompts of the first.
    from = Door.Output().size();
    ASSERT_TRUE(Door.Write("l"));
    ASSERT_TRUE(Door.WaitForOutput("NUMBER", kWait, from)) << Door.Output();
    ASSERT_TRUE(Door.Write("1"));
    ASSERT_TRUE(Door.WaitForOutput("VOL1.LST missing. ", kWait, from)) << Door.Output();
    ASSERT_TRUE(Door.WaitForOutput("[Press any key]", kWait, from)) << Door.Output();
    from = Door.Output().size();
    ASSERT_TRUE(Door.Write("x"));
  }
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait, from)) << Door.Output();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(Door.Output().find(kGoodbye), std::string::npos) << Door.Output();
  const std::string& err = Door.Errors();
  // An empty text would pass this comparison, as npos equals npos, but then the search below for
  // the reason fails.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line:\n" << err;
  // /dev/full stands in for the full disk: as a device it is refused before any write.
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

class NodeOutOfRangeTest : public StartupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NodeOutOfRangeTest, EndsAtOnceWithNoOutputAndExitZero) {
  const auto before = Bbs.Snapshot();
  Start(GetParam());
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Door.Output(), "");
  // The one word is the sysop's, on standard error.
  EXPECT_EQ(Door.Errors().rfind("quorl: node " + std::string(GetParam()) + " is not a node", 0), 0U)
      << Door.Errors();
  EXPECT_EQ(std::count(Door.Errors().begin(), Door.Errors().end(), '\n'), 1) << Door.Errors();
  EXPECT_EQ(Bbs.Snapshot(), before);
}

// GoogleTest names may not contain a dash, so "-1" becomes "Minus1"; "65" and "99" are used
// unchanged.
INSTANTIATE_TEST_SUITE_P(Nodes, NodeOutOfRangeTest, ::testing::Values("65", "-1", "99"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           const std::string node = p.param;
                           return node[0] == '-' ? "Minus" + node.substr(1) : node;
                         });

// Charset serves twice, as the setting given to the door and as the name of the test, so it has to
// consist of letters and digits.
struct CharsetCase {
  const char* Charset;
  std::string Rule;   // the main menu's rule line as the console gets it
  std::string Other;  // the other set's form, which must not appear
};

std::ostream& operator<<(std::ostream& out, const CharsetCase& c) {
  return out << c.Charset;
}

// Joins n copies of a piece that may be several bytes long; the string constructor that repeats a
// character could not do this for the three-byte UTF-8 form. Zero or a negative n gives an empty
// string.
std::string Times(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

class CharsetTest : public StartupTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharsetTest, BoxCharactersReachTheConsoleInItsCharacterSet) {
  const CharsetCase& c = GetParam();
  Start("0", c.Charset);
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait)) << Door.Output();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(Door.Output().find(c.Rule), std::string::npos) << Door.Output();
  EXPECT_EQ(Door.Output().find(c.Other), std::string::npos) << Door.Output();
}

// The rule is 75 line characters wide in both sets: 225 bytes in UTF-8, where the character is E2
// 94 80, and 75 bytes in code page 437, where it is C4. The UTF-8 case forbids two C4 bytes in a
// row, which valid UTF-8 cannot contain, since C4 has to be followed by a continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Charsets, CharsetTest,
    ::testing::Values(CharsetCase{"utf8", Times("\xE2\x94\x80", 75), "\xC4\xC4"},
                      CharsetCase{"cp437", Times("\xC4", 75), "\xE2\x94\x80"}),
    [](const ::testing::TestParamInfo<CharsetCase>& p) { return p.param.Charset; });

}  // namespace
}  // namespace quorl::testing
