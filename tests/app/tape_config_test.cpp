/*
 * Feeds small configuration texts to the tape settings loader and checks what it stores in the
 * session state or which error text it shows. The tests climb in three layers: cleaning one line,
 * reading the next line that is not empty, and loading QUORL1.CFG and QUORL2.CFG as a pair. For
 * the last layer a fixture puts the files into its own directory, Load() turns a thrown VisitEnd
 * into a bool, and the test then looks at f.State or the captured output. Files, directory
 * settings and environment must be in place before Load() runs, because the load happens entirely
 * inside that call.
 */
#include "app/tape_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door/lifecycle.h"
#include "door/records.h"
#include "support/fakes.h"

namespace {

using quorl::testing::DoorFixture;
using quorl::testing::Visible;

constexpr const char* kBbsName = "Night Owl BBS";

// Each table row names its own test.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  // GoogleTest takes only letters, digits and underscores here and wants each name to be unique
  // within its suite, so a row with a blank in its Name or a repeated Name stops the run before
  // any test starts.
  return row.param.Name;
}

// ---- CleanConfigLine

struct CleanCase {
  const char* Name;
  std::string Line;
  std::string Expected;
};

// GoogleTest prints the parameter when a row fails; without this operator it would fall back to
// dumping the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CleanCase& c) {
  return out << c.Name;
}

class CleanConfigLineTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanConfigLineTest, KeepsOnlyWhatTheRulesKeep) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(Visible(quorl::CleanConfigLine(c.Line)), Visible(c.Expected));
}

// The comment cut comes before the quotes are looked at: "Disk #2 backup" in quotes is first cut
// to an open quote and Disk with its blank, and the unclosed quote then keeps that blank, giving
// "Disk ". Quotes switch blank removal off and on within a line, so a"b c"d e becomes ab cde: the
// blank between b and c stays, the one between d and e goes. The literal with \xff is split before
// B because a hex escape takes in every hex digit that follows, and B is one.
INSTANTIATE_TEST_SUITE_P(
    Lines, CleanConfigLineTest,
    ::testing::Values(
        CleanCase{"EmptyLine", "", ""}, CleanCase{"PlainValue", "C:\\RESTORE\\", "C:\\RESTORE\\"},
        CleanCase{"BlanksDropped", "  QUORLCFG_SYS  1  ", "QUORLCFG_SYS1"},
        CleanCase{"TabsDropped", "\tA\tB\t", "AB"},
        CleanCase{"ControlBytesDropped", "A\x01\x1b\rB", "AB"},
        CleanCase{"TrailingComment", "value # a comment", "value"},
        CleanCase{"WholeLineComment", "# nothing here", ""},
        CleanCase{"QuotesKeepBlanks", "\"Backup of 1994\"", "Backup of 1994"},
        CleanCase{"HashInsideQuotesStillCuts", "\"Disk #2 backup\" x", "Disk "},
        CleanCase{"QuotedPartInTheMiddle", "a\"b c\"d e", "ab cde"},
        CleanCase{"UnclosedQuoteRunsToTheEnd", "\"open  quote", "open  quote"},
        CleanCase{"EmptyQuotes", "a\"\"b", "ab"}, CleanCase{"OnlyQuotedBlanks", "\"   \"", "   "},
        CleanCase{"HighBytesDroppedOutsideQuotes",
                  "A\x7f\x80\xb0\xff"
                  "B",
                  "AB"},
        CleanCase{"HighBytesAndTabsKeptInsideQuotes", "\"\xb0\x7f\tx\xff\"", "\xb0\x7f\tx\xff"}),
    CaseName<CleanCase>);

// ---- ReadConfigLine

// Lines from memory, so the end flag can be checked against an exact sequence.
class LinesReader : public quorl::platform::TextReader {
 public:
  explicit LinesReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool ReadLine(std::string& line) override {
    // At the end the caller's line is left untouched, so a text seen after the last line can only
    // come from ReadConfigLine itself.
    if (next_ >= lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

struct ReadResult {
  std::string Text;
  // Expected value of the flag after this one call, not a property of the whole file.
  bool EndOfFile;
};

struct ReadCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::vector<ReadResult> Calls;  // what each call in turn gives
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
  return out << c.Name;
}

class ReadConfigLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadConfigLineTest, GivesTheNextNonEmptyLineAndTheEndFlag) {
  const ReadCase& c = GetParam();
  // One reader serves all the calls of a row, so each call goes on where the one before it
  // stopped.
  LinesReader reader(c.Lines);
  for (std::size_t i = 0; i < c.Calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    // Both outputs start with a wrong value, a text no row expects and the opposite of the
    // expected flag. A call that forgets to set either of them therefore fails instead of passing
    // on a leftover.
    std::string text = "stale";
    bool endOfFile = !c.Calls[i].EndOfFile;
    quorl::ReadConfigLine(reader, text, endOfFile);
    EXPECT_EQ(text, c.Calls[i].Text);
    EXPECT_EQ(endOfFile, c.Calls[i].EndOfFile);
  }
}

// The flag means that the call found no line left at all, not that it found no value. In
// TrailingEmptyLinesAfterTheLastValue the first call gives last, the second uses up the empty line
// and the # line and gives an empty text with false, and only the third, with nothing left to
// read, gives true. The loader tests rely on this difference: a tape type made of comment lines is
// reported as type 0, while a missing one is reported as the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadConfigLineTest,
    ::testing::Values(
        ReadCase{"EmptyFileIsAtItsEnd", {}, {{"", true}, {"", true}}},
        ReadCase{
            "OnlyEmptyLinesIsNotTheEnd", {"", "   ", "# comment", "\t"}, {{"", false}, {"", true}}},
        ReadCase{"SkipsEmptyLinesOneValuePerCall",
                 {"", "first", "  # note", "", "\"sec ond\"", "third"},
                 {{"first", false}, {"sec ond", false}, {"third", false}, {"", true}}},
        ReadCase{"TrailingEmptyLinesAfterTheLastValue",
                 {"last", "", "#"},
                 {{"last", false}, {"", false}, {"", true}}}),
    CaseName<ReadCase>);

// ---- LoadTapeConfig

const std::string kGoodSystem = "QUORLCFG_SYS1\r\nC:\\RESTORE\\\r\n1\r\n";
// After the ID line and the count, each volume takes five values in a fixed order: name,
// description, ID, path, list file. The descriptions are quoted because their blanks would
// otherwise be dropped. These texts end their lines with CR LF while other tests use a bare LF, so
// both endings are covered.
const std::string kGoodVolumes =
    "QUORLCFG_VOL1\r\n"
    "2\r\n"
    "VOL001\r\n\"Full backup, March 1994\"\r\nT0001\r\n\\BBS\\FILES\\\r\nC:\\LISTS\\VOL001.LST\r\n"
    "VOL002\r\n\"Upload area\"\r\nT0002\r\n\\UPLOADS\\\r\nC:\\LISTS\\VOL002.LST\r\n";

class TapeConfigTest : public ::testing::Test {
 protected:
  TapeConfigTest() {
    f.State.GraphicsMode = 0;  // no colour codes in the output
    // The goodbye line carries this name, and the error tests compare it as part of the exact
    // output.
    quorl::records::SetText(f.State.MainConfig, quorl::records::mainconfig::BbsName, kBbsName);
  }

  // Writes the files that are given; a missing one is not created.
  void WriteFiles(const std::optional<std::string>& system,
                  const std::optional<std::string>& volumes) {
    // An absent optional and an empty string are different inputs: the first leaves no file, the
    // second creates one of zero bytes. The loader is expected to report both as not found.
    if (system) f.Dir.Write("QUORL1.CFG", *system);
    if (volumes) f.Dir.Write("QUORL2.CFG", *volumes);
  }

  // Runs the load; true when it ended the visit.
  bool Load() {
    // Only VisitEnd is caught. Any other exception leaves the helper and fails the test, so it
    // can't pass for a refused configuration.
    try {
      quorl::LoadTapeConfig(f.State);
    } catch (const quorl::VisitEnd& end) {
      // This has to be an EXPECT: the ASSERT macros return without a value and so do not compile
      // in a function that returns bool.
      EXPECT_EQ(end.ExitCode, 0);
      return true;
    }
    return false;
  }

  // GoogleTest builds a new fixture object for each test, so state, files and output do not carry
  // over from one test to the next.
  DoorFixture f;
};

// Builds the whole box, line ends included, for an exact comparison. The message is indented by
// two blanks here, so the table rows give it without them.
std::string ErrorBox(const std::string& fileName, const std::string& message) {
  // The parentheses choose the constructor that takes a count and a character. Braces would make a
  // string of two characters, the one with code 40 and the exclamation mark.
  const std::string bar(40, '!');
  return "\r\n" + bar + "\r\n" + "ERROR in input file: " + fileName + "\r\n" + "\r\n" +
         "ERROR TYPE:\r\n" + "  " + message + "\r\n" + "\r\n" + "PLEASE NOTIFY THE SYSOP!!!\r\n" +
         "\r\n" + bar + "\r\n" + "\r\n";
}

struct ErrorCase {
  const char* Name;
  std::optional<std::string> System;   // QUORL1.CFG, or no file
  std::optional<std::string> Volumes;  // QUORL2.CFG, or no file
  std::string FileName;
  std::string Message;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
  return out << c.Name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test next to the one TapeConfigTest already has.
class TapeConfigErrorTest : public TapeConfigTest,
                            public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TapeConfigErrorTest, ShowsTheBoxAndReturnsToTheBbs) {
  const ErrorCase& c = GetParam();
  WriteFiles(c.System, c.Volumes);

  ASSERT_TRUE(Load()) << "the visit went on";

  // The box, then the goodbye step's own line end and line, and nothing else.
  const std::string goodbye = std::string("Returning you to ") + kBbsName + "\r\n";
  // The full output is compared, so a second box or any stray text before or after it fails the
  // row as well.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(ErrorBox(c.FileName, c.Message) + "\r\n" + goodbye));
  EXPECT_FALSE(f.Dir.Exists("bbs.log")) << "a configuration error is not logged";
}

const std::string kSys = "QUORL1.CFG";
const std::string kVol = "QUORL2.CFG";

// No volume lines follow the count, because the rows that use this expect the count itself to be
// refused before any volume matters.
std::string VolumesWithCount(const std::string& count) {
  return "QUORLCFG_VOL1\n" + count + "\n";
}

// The ID is the first 12 characters of the cleaned line and the rest is the revision, so
// quorlcfg_sys1 is reported as quorlcfg_sys. Numbers are shown with a sign column, hence two
// blanks before 2 but one before -1. Values must be checked before they are narrowed: 65537 would
// become 1 in 16 bits and pass as a valid revision or tape type, and 65536 would become a count of
// 0. 4294967297 is past 32 bits and is held at 2147483647. Blanks in the path rows are quoted,
// since bare ones would be dropped rather than refused.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, TapeConfigErrorTest,
    ::testing::Values(
        // File missing or empty.
        ErrorCase{"SystemFileMissing", std::nullopt, kGoodVolumes, kSys,
                  "FILE QUORL1.CFG  NOT FOUND!!!"},
        ErrorCase{"SystemFileOfZeroBytes", "", kGoodVolumes, kSys, "FILE QUORL1.CFG  NOT FOUND!!!"},
        ErrorCase{"VolumeFileMissing", kGoodSystem, std::nullopt, kVol,
                  "FILE QUORL2.CFG  NOT FOUND!!!"},
        ErrorCase{"VolumeFileOfZeroBytes", kGoodSystem, "", kVol, "FILE QUORL2.CFG  NOT FOUND!!!"},
        // ID line wrong or missing.
        ErrorCase{"LowerCaseId", "quorlcfg_sys1\nC:\\R\\\n1\n", kGoodVolumes, kSys,
                  "INVALID File ID string:  quorlcfg_sys"},
        ErrorCase{"IdLineShorterThanTheId", "QUORL\nC:\\R\\\n1\n", kGoodVolumes, kSys,
                  "INVALID File ID string:  QUORL"},
        ErrorCase{"OnlyCommentsNoIdLine", "# nothing\n\n   \n", kGoodVolumes, kSys,
                  "INVALID File ID string:  "},
        ErrorCase{"VolumeFileWithTheSystemId", kGoodSystem, "QUORLCFG_SYS1\n0\n", kVol,
                  "INVALID File ID string:  QUORLCFG_SYS"},
        // Revision outside 1 to 1.
        ErrorCase{"NoRevision", "QUORLCFG_SYS\nC:\\R\\\n1\n", kGoodVolumes, kSys,
                  "File REV:  0 less than minimum:  1"},
        ErrorCase{"NegativeRevision", kGoodSystem, "QUORLCFG_VOL -1\n0\n", kVol,
                  "File REV: -1 less than minimum:  1"},
        ErrorCase{"RevisionTwo", "QUORLCFG_SYS2\nC:\\R\\\n1\n", kGoodVolumes, kSys,
                  "File REV:  2 greater than max:  1"},
        ErrorCase{"RevisionRoundsHalfToEvenTwo", kGoodSystem, "QUORLCFG_VOL1.5\n0\n", kVol,
                  "File REV:  2 greater than max:  1"},
        ErrorCase{"RevisionThatWouldWrapIntoOne", "QUORLCFG_SYS65537\nC:\\R\\\n1\n", kGoodVolumes,
                  kSys, "File REV:  65537 greater than max:  1"},
        // QUORL1.CFG ends before the tape type.
        ErrorCase{"OnlyIdAndRestoreDir", "QUORLCFG_SYS1\nC:\\R\\\n", kGoodVolumes, kSys,
                  "END OF FILE REACHED ON INPUT"},
        ErrorCase{"OnlyIdLine", "QUORLCFG_SYS1\n", kGoodVolumes, kSys,
                  "END OF FILE REACHED ON INPUT"},
        // Tape type not 1. Trailing comment lines are not the end of the file: the tape
        // type is then an empty text, number 0.
        ErrorCase{"TapeTypeLineOnlyComments", "QUORLCFG_SYS1\nC:\\R\\\n# type\n\n", kGoodVolumes,
                  kSys, "TAPETYPE  0 INVALID!!"},
        ErrorCase{"TapeTypeTwo", "QUORLCFG_SYS1\nC:\\R\\\n2\n", kGoodVolumes, kSys,
                  "TAPETYPE  2 INVALID!!"},
        ErrorCase{"TapeTypeNegative", "QUORLCFG_SYS1\nC:\\R\\\n-3\n", kGoodVolumes, kSys,
                  "TAPETYPE -3 INVALID!!"},
        ErrorCase{"TapeTypeNotANumber", "QUORLCFG_SYS1\nC:\\R\\\nDAT\n", kGoodVolumes, kSys,
                  "TAPETYPE  0 INVALID!!"},
        ErrorCase{"TapeTypeRoundsHalfToEvenTwo", "QUORLCFG_SYS1\nC:\\R\\\n1.5\n", kGoodVolumes,
                  kSys, "TAPETYPE  2 INVALID!!"},
        ErrorCase{"TapeTypeThatWouldWrapIntoOne", "QUORLCFG_SYS1\nC:\\R\\\n65537\n", kGoodVolumes,
                  kSys, "TAPETYPE  65537 INVALID!!"},
        // Volume counts that do not fit the table.
        ErrorCase{"NegativeVolumeCount", kGoodSystem, VolumesWithCount("-1"), kVol,
                  "VOLUME COUNT -1 INVALID!!"},
        ErrorCase{"VolumeCountPast16Bits", kGoodSystem, VolumesWithCount("32768"), kVol,
                  "VOLUME COUNT  32768 INVALID!!"},
        ErrorCase{"VolumeCountThatWouldWrapToZero", kGoodSystem, VolumesWithCount("65536"), kVol,
                  "VOLUME COUNT  65536 INVALID!!"},
        ErrorCase{"VolumeCountPast32BitsSaturates", kGoodSystem, VolumesWithCount("4294967297"),
                  kVol, "VOLUME COUNT  2147483647 INVALID!!"},
        // Settings pasted into the restore command must stay one plain word.
        ErrorCase{"RestoreDirWithAQuotedBlank", "QUORLCFG_SYS1\n\"C:\\MY FILES\\\"\n1\n",
                  kGoodVolumes, kSys, "RESTOREDIR HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"RestoreDirRedirecting", "QUORLCFG_SYS1\nC:\\R\\>X\n1\n", kGoodVolumes, kSys,
                  "RESTOREDIR HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"RestoreDirWithAQuotedEscape", "QUORLCFG_SYS1\n\"C:\\R\x1b[2J\\\"\n1\n",
                  kGoodVolumes, kSys, "RESTOREDIR HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"VolumeIdRedirectingIntoAFile", kGoodSystem,
                  "QUORLCFG_VOL1\n1\nV\nD\na>b\n\\P\\\nL\n", kVol,
                  "VOLUME 1 VOLUMEID HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"VolumeIdReadingFromAFile", kGoodSystem,
                  "QUORLCFG_VOL1\n1\nV\nD\n<T1\n\\P\\\nL\n", kVol,
                  "VOLUME 1 VOLUMEID HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"SecondVolumePathWithAQuotedBlank", kGoodSystem,
                  "QUORLCFG_VOL1\n2\nV\nD\nT1\n\\P\\\nL\nV2\nD2\nT2\n\"\\MY DIR\\\"\nL2\n", kVol,
                  "VOLUME 2 VOLUMEPATH HAS A BLANK, <, > OR CONTROL CHARACTER!!"},
        ErrorCase{"VolumePathWithAQuotedTab", kGoodSystem,
                  "QUORLCFG_VOL1\n1\nV\nD\nT1\n\"\\P\t\\\"\nL\n", kVol,
                  "VOLUME 1 VOLUMEPATH HAS A BLANK, <, > OR CONTROL CHARACTER!!"}),
    CaseName<ErrorCase>);

// Names and descriptions are only shown, never put into a command: blanks stay allowed.
TEST_F(TapeConfigTest, BlanksInNamesAndDescriptionsAreKept) {
  WriteFiles(kGoodSystem, "QUORLCFG_VOL1\n1\n\"A B\"\n\"C <D>\"\nT1\n\\P\\\nL\n");
  // Stops the test if the load was refused, since indexing Volumes below would then read a table
  // that may be empty.
  ASSERT_FALSE(Load()) << Visible(f.Console.Output);
  EXPECT_EQ(f.State.Volumes[0].VolumeName, "A B");
  EXPECT_EQ(f.State.Volumes[0].VolumeDescription, "C <D>");
}

// ---- RestoreDir against the BBS's own directories

struct RestoreDirCase {
  const char* Name;
  std::string RestoreDir;  // as written in QUORL1.CFG
  std::string Message;     // "": accepted
};

std::ostream& operator<<(std::ostream& out, const RestoreDirCase& c) {
  return out << c.Name;
}

// DataDir DATA\, TextDir TEXT\ and NodeDir NODES\ below the working directory.
class RestoreDirTest : public TapeConfigTest, public ::testing::WithParamInterface<RestoreDirCase> {
 protected:
  RestoreDirTest() {
    f.State.DataDir = "DATA\\";
    f.State.TextDir = "TEXT\\";
    f.State.NodeDir = "NODES\\";
    // One file in each directory makes it exist on the host, so spellings with another case, a dot
    // or a parent step have a real directory to lead to.
    for (const char* dir : {"DATA/userfile.dat", "TEXT/x", "NODES/control.dat", "RESTORE/x"})
      f.Dir.Write(dir, "x");
  }
};

TEST_P(RestoreDirTest, ABbsDirectoryIsRefusedInTheBox) {
  const RestoreDirCase& c = GetParam();
  // The directory goes in without quotes, so a row with a blank or a # in it would reach the
  // loader changed.
  WriteFiles("QUORLCFG_SYS1\n" + c.RestoreDir + "\n1\n", kGoodVolumes);
  if (c.Message.empty()) {
    EXPECT_FALSE(Load()) << Visible(f.Console.Output);
    return;
  }
  ASSERT_TRUE(Load()) << "the visit went on";
  // Looks for the box anywhere in the output; TapeConfigErrorTest already pins down the text
  // around it.
  EXPECT_NE(f.TakeOutput().find(ErrorBox(kSys, c.Message)), std::string::npos);
  EXPECT_TRUE(f.Dir.Exists("DATA/userfile.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, RestoreDirTest,
    ::testing::Values(
        RestoreDirCase{"OwnDirectory", "RESTORE\\", ""},
        RestoreDirCase{"BelowTheDataDir", "DATA\\RESTORE\\", ""},
        RestoreDirCase{"DataDirInOtherCase", "data\\", "RESTOREDIR data\\ IS THE BBS DATADIR!!"},
        RestoreDirCase{"TextDirWithoutItsBackslash", "Text",
                       "RESTOREDIR Text IS THE BBS TEXTDIR!!"},
        RestoreDirCase{"NodeDirThroughADot", "NODES\\.\\",
                       "RESTOREDIR NODES\\.\\ IS THE BBS NODEDIR!!"},
        RestoreDirCase{"NodeDirThroughItsParent", "RESTORE\\..\\NODES\\",
                       "RESTOREDIR RESTORE\\..\\NODES\\ IS THE BBS NODEDIR!!"},
        RestoreDirCase{"WorkingDirectory", ".\\", "RESTOREDIR .\\ IS THE BBS DIRECTORY!!"}),
    CaseName<RestoreDirCase>);

// ---- RestoreDir against its trailing separator, the tape library and the list files

struct RefusalCase {
  const char* Name;
  std::string RestoreDir;  // as written in QUORL1.CFG; "@" stands for the fixture's path
  std::string Library;     // QUORL_TAPE_LIBRARY, "@" as above; "": not set
  std::string Message;     // "": accepted
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
  return out << c.Name;
}

// Volume 1 lists in LISTS\, volume 2 in LISTS2\ (host separators); the library is TAPES.
class RestoreDirRefusalTest : public TapeConfigTest,
                              public ::testing::WithParamInterface<RefusalCase> {
 protected:
  RestoreDirRefusalTest() {
    // RESTORE and DATA/USER are made as real directories, so the rows that name them without a
    // closing separator are refused for the missing separator and not because nothing is there.
    for (const char* file : {"LISTS/VOL1.LST", "LISTS2/VOL2.LST", "TAPES/VOL1.tar", "RESTORE/x",
                             "DATA/userfile.dat", "DATA/USER/x"})
      f.Dir.Write(file, "x");
    f.State.DataDir = "DATA\\";
    // The state holds a pointer to the member, so a variable that the test body sets later is
    // still seen by the load.
    f.State.host.Environment = &Environment;
  }

  // Replaces the first @ only, which is enough for rows that hold one at most. A text without @
  // comes back unchanged.
  std::string Expand(const std::string& text) const {
    std::string out = text;
    if (const std::size_t at = out.find('@'); at != std::string::npos)
      out.replace(at, 1, f.Dir.Path().string());
    return out;
  }

  quorl::testing::FakeEnvironment Environment;
};

TEST_P(RestoreDirRefusalTest, IsRefusedInTheBoxBeforeAnythingIsRestored) {
  const RefusalCase& c = GetParam();
  // An empty Library leaves the variable unset, which is not the same as setting it to an empty
  // text.
  if (!c.Library.empty()) Environment.Values["QUORL_TAPE_LIBRARY"] = Expand(c.Library);
  const std::string restoreDir = Expand(c.RestoreDir);
  // The two list files differ in their separator, so both kinds are resolved. LISTS is also the
  // beginning of LISTS2, so a comparison by leading text could name volume 1 where volume 2 is
  // expected.
  WriteFiles("QUORLCFG_SYS1\n" + restoreDir + "\n1\n",
             "QUORLCFG_VOL1\n2\nV1\nD1\nVOL1\n\\\nLISTS\\VOL1.LST\n"
             "V2\nD2\nVOL2\n\\\nLISTS2/VOL2.LST\n");
  if (c.Message.empty()) {
    EXPECT_FALSE(Load()) << Visible(f.Console.Output);
    return;
  }
  ASSERT_TRUE(Load()) << "the visit went on";
  const std::string goodbye = std::string("Returning you to ") + kBbsName + "\r\n";
  // The box repeats the directory as it stands in the file, so the message needs the same
  // expansion as the setting.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(ErrorBox(kSys, Expand(c.Message)) + "\r\n" + goodbye));
}

// A directory inside the library is accepted, as with TAPES\VOL9\; only the library itself is
// refused. The library rows vary both sides, by case, by a closing slash and by relative or full
// path, and all of them must come out as the same directory. With two volumes in the table, the
// number in the message shows which list file matched, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Directories, RestoreDirRefusalTest,
    ::testing::Values(
        RefusalCase{"WithItsBackslash", "RESTORE\\", "@/TAPES", ""},
        RefusalCase{"WithAHostSeparator", "@/RESTORE/", "@/TAPES", ""},
        RefusalCase{"InsideTheLibrary", "TAPES\\VOL9\\", "@/TAPES", ""},
        // Without the separator the caller's name runs into the last directory's.
        RefusalCase{"WithoutItsBackslash", "RESTORE", "",
                    "RESTOREDIR RESTORE DOES NOT END IN \\ OR /!!"},
        RefusalCase{"PrefixOfAFileName", "DATA\\USER", "",
                    "RESTOREDIR DATA\\USER DOES NOT END IN \\ OR /!!"},
        RefusalCase{"DriveWithoutADirectory", "C:", "", "RESTOREDIR C: DOES NOT END IN \\ OR /!!"},
        RefusalCase{"HostPathWithoutItsSlash", "@/RESTORE", "",
                    "RESTOREDIR @/RESTORE DOES NOT END IN \\ OR /!!"},
        // Compared by the host directory they name, whatever the spelling.
        RefusalCase{"TheTapeLibrary", "TAPES\\", "@/TAPES",
                    "RESTOREDIR TAPES\\ IS THE TAPE LIBRARY!!"},
        RefusalCase{"TheTapeLibraryInOtherCase", "tapes\\", "@/TAPES/",
                    "RESTOREDIR tapes\\ IS THE TAPE LIBRARY!!"},
        RefusalCase{"TheTapeLibraryByItsHostPath", "@/TAPES/", "@/TAPES",
                    "RESTOREDIR @/TAPES/ IS THE TAPE LIBRARY!!"},
        RefusalCase{"TheTapeLibraryNamedRelatively", "TAPES\\", "TAPES",
                    "RESTOREDIR TAPES\\ IS THE TAPE LIBRARY!!"},
        RefusalCase{"TheFirstListDirectory", "LISTS\\", "",
                    "RESTOREDIR LISTS\\ IS THE LIST FILE DIRECTORY OF VOLUME 1!!"},
        RefusalCase{"TheSecondListDirectoryThroughItsParent", "RESTORE\\..\\LISTS2\\", "",
                    "RESTOREDIR RESTORE\\..\\LISTS2\\ IS THE LIST FILE DIRECTORY OF VOLUME 2!!"}),
    CaseName<RefusalCase>);

TEST_F(TapeConfigTest, RestoreDirThatIsTheDataDirByItsHostPathIsRefused) {
  f.State.DataDir = "DATA\\";
  f.Dir.Write("DATA/userfile.dat", "x");
  // DataDir is relative while this setting is a full host path, so comparing the two texts would
  // miss the match. The added slash rules out the missing separator as a reason for refusal. The
  // path is not quoted, so a blank or a # in the fixture's own path would be lost on reading.
  WriteFiles("QUORLCFG_SYS1\n" + (f.Dir.Path() / "DATA").string() + "/\n1\n", kGoodVolumes);
  ASSERT_TRUE(Load()) << "the visit went on";
  EXPECT_NE(f.TakeOutput().find("IS THE BBS DATADIR!!"), std::string::npos);
}

TEST_F(TapeConfigTest, LoadsBothFiles) {
  WriteFiles(kGoodSystem, kGoodVolumes);

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  EXPECT_EQ(f.Console.Output, "") << "a good configuration shows nothing";
  EXPECT_EQ(f.State.RestoreDir, "C:\\RESTORE\\");
  EXPECT_EQ(f.State.TapeType, 1);
  ASSERT_EQ(f.State.VolumeCount, 2);
  // The stored count and the size of the table are separate values that have to agree, and both
  // are asserted before the table is indexed.
  ASSERT_EQ(f.State.Volumes.size(), 2u);
  const quorl::TapeVolume& first = f.State.Volumes[0];
  EXPECT_EQ(first.VolumeName, "VOL001");
  EXPECT_EQ(first.VolumeDescription, "Full backup, March 1994");
  EXPECT_EQ(first.VolumeId, "T0001");
  EXPECT_EQ(first.VolumePath, "\\BBS\\FILES\\");
  EXPECT_EQ(first.VolumeListFile, "C:\\LISTS\\VOL001.LST");
  const quorl::TapeVolume& second = f.State.Volumes[1];
  EXPECT_EQ(second.VolumeName, "VOL002");
  EXPECT_EQ(second.VolumeDescription, "Upload area");
  EXPECT_EQ(second.VolumeId, "T0002");
  EXPECT_EQ(second.VolumePath, "\\UPLOADS\\");
  EXPECT_EQ(second.VolumeListFile, "C:\\LISTS\\VOL002.LST");
}

TEST_F(TapeConfigTest, AcceptsIdLinesWithBlanksCommentsAndLinesBeforeThem) {
  // Cleaning comes before the ID check, so QUORLCFG_SYS 1 with its comment turns into
  // QUORLCFG_SYS1, and the tab in the other ID line goes the same way. Lines that clean to nothing
  // are skipped wherever they stand. Each file has a surplus line at its end to show that reading
  // stops once the expected values are in.
  WriteFiles(
      "\n# QUORL system settings\n   \nQUORLCFG_SYS 1   # revision\n"
      "  D:\\TAPE\\  # restore here\n\n 1 \nlines after the tape type are not read\n",
      "QUORLCFG_VOL\t1#rev\n1\nA\nB\nC\nD\nE\nnot read\n");

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  EXPECT_EQ(f.State.RestoreDir, "D:\\TAPE\\");
  EXPECT_EQ(f.State.TapeType, 1);
  ASSERT_EQ(f.State.Volumes.size(), 1u);
  EXPECT_EQ(f.State.Volumes[0].VolumeListFile, "E");
}

TEST_F(TapeConfigTest, DescriptionsKeepBlanksOnlyInQuotesAndAHashStillCuts) {
  // The three volumes hold almost the same kind of description, bare, quoted, and quoted with a #,
  // so the results differ by those marks.
  WriteFiles(kGoodSystem,
             "QUORLCFG_VOL1\n3\n"
             "V1\nBackup of 1994\nT1\n\\\nL1\n"
             "V2\n\"Backup of 1994\"\nT2\n\\\nL2\n"
             "V3\n\"Disk #2 backup\"\nT3\n\\\nL3\n");

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  ASSERT_EQ(f.State.Volumes.size(), 3u);
  EXPECT_EQ(f.State.Volumes[0].VolumeDescription, "Backupof1994");
  EXPECT_EQ(f.State.Volumes[1].VolumeDescription, "Backup of 1994");
  EXPECT_EQ(f.State.Volumes[2].VolumeDescription, "Disk ");
  // The cut description still counts as one value, so the ID after it is not shifted into the
  // wrong field.
  EXPECT_EQ(f.State.Volumes[2].VolumeId, "T3");
}

TEST_F(TapeConfigTest, CountBeyondTheVolumeLinesLeavesTheRestEmpty) {
  // The count asks for 15 values but only 10 follow. For volumes, running out of lines is not an
  // error, unlike in QUORL1.CFG, where a missing tape type ends the visit.
  WriteFiles(kGoodSystem,
             "QUORLCFG_VOL1\n3\n"
             "V1\nD1\nT1\nP1\nL1\n"
             "V2\nD2\nT2\nP2\nL2\n");

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  EXPECT_EQ(f.State.VolumeCount, 3);
  ASSERT_EQ(f.State.Volumes.size(), 3u);
  EXPECT_EQ(f.State.Volumes[1].VolumeListFile, "L2");
  const quorl::TapeVolume& third = f.State.Volumes[2];
  EXPECT_EQ(third.VolumeName, "");
  EXPECT_EQ(third.VolumeDescription, "");
  EXPECT_EQ(third.VolumeId, "");
  EXPECT_EQ(third.VolumePath, "");
  EXPECT_EQ(third.VolumeListFile, "");
}

TEST_F(TapeConfigTest, CountZeroGivesAnEmptyTable) {
  // A complete volume follows the zero, so the table is empty because of the count and not for
  // lack of lines.
  WriteFiles(kGoodSystem, "QUORLCFG_VOL1\n0\nV1\nD1\nT1\nP1\nL1\n");
  f.State.Volumes.resize(4);  // left over: must not survive the load
  f.State.VolumeCount = 4;

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  EXPECT_EQ(f.State.VolumeCount, 0);
  EXPECT_TRUE(f.State.Volumes.empty());
}

TEST_F(TapeConfigTest, CountIsRoundedHalfToEven) {
  // Half rounds to the even neighbour, so 2.5 gives 2. The V3 line is there on purpose: missing
  // volume lines are tolerated, so rounding up to 3 would load without an error and show only in
  // the count and the size.
  WriteFiles(kGoodSystem, "QUORLCFG_VOL1\n2.5\nV1\nD1\nT1\nP1\nL1\nV2\nD2\nT2\nP2\nL2\nV3\n");

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  EXPECT_EQ(f.State.VolumeCount, 2);
  EXPECT_EQ(f.State.Volumes.size(), 2u);
}

// Counts the text files open at one time.
class CountingFiles : public quorl::platform::FileSystem {
 public:
  // Keeps a reference and does not own the wrapped file system, which has to outlive this object.
  explicit CountingFiles(quorl::platform::FileSystem& inner) : inner_(inner) {}

  // Apart from OpenText, the calls go straight to the wrapped file system and leave the counters
  // alone.
  quorl::platform::ResolvedPath Resolve(std::string_view p) override { return inner_.Resolve(p); }
  std::unique_ptr<quorl::platform::RecordFile> OpenRecords(std::string_view p,
                                                           quorl::platform::OpenMode m) override {
    return inner_.OpenRecords(p, m);
  }
  std::unique_ptr<quorl::platform::TextReader> OpenText(std::string_view p) override {
    auto file = inner_.OpenText(p);
    // A file that can't be opened gives no reader and is not counted, so Opened holds successful
    // opens only.
    if (file == nullptr) return nullptr;
    ++Opened;
    return std::make_unique<Counted>(std::move(file), *this);
  }
  int32_t FileSize(std::string_view p) override { return inner_.FileSize(p); }
  void Append(std::string_view p, std::string_view b) override { inner_.Append(p, b); }
  bool Delete(std::string_view p) override { return inner_.Delete(p); }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return inner_.SameDirectory(a, b);
  }
  std::unique_ptr<quorl::platform::NameLock> TryLockName(std::string_view p) override {
    return inner_.TryLockName(p);
  }

  // Opened only grows, Open follows the readers alive at the moment, and MostOpen keeps the
  // highest value Open has reached.
  int Opened = 0;
  int Open = 0;
  int MostOpen = 0;

 private:
  class Counted : public quorl::platform::TextReader {
   public:
    Counted(std::unique_ptr<quorl::platform::TextReader> inner, CountingFiles& owner)
        : inner_(std::move(inner)), owner_(owner) {
      // Open is raised before the comparison, so a first reader takes MostOpen from 0 to 1, and a
      // second one made while the first is still alive takes it to 2.
      owner_.MostOpen = std::max(owner_.MostOpen, ++owner_.Open);
    }
    // Destroying the reader is what counts as closing the file, so a reader kept anywhere after
    // the load would leave Open above 0.
    ~Counted() override { --owner_.Open; }
    bool ReadLine(std::string& line) override { return inner_->ReadLine(line); }

   private:
    std::unique_ptr<quorl::platform::TextReader> inner_;
    // The destructor writes to the owner, so no reader may outlive the CountingFiles that made it.
    CountingFiles& owner_;
  };

  quorl::platform::FileSystem& inner_;
};

TEST_F(TapeConfigTest, OpensOneFileAtATimeAndClosesThem) {
  WriteFiles(kGoodSystem, kGoodVolumes);
  // Wraps the fixture's own file system, so the load still finds the files just written. The
  // pointer has to be swapped before Load(), or nothing would be counted.
  CountingFiles counting(f.Files);
  f.State.host.Files = &counting;

  ASSERT_FALSE(Load()) << Visible(f.Console.Output);

  // Two opens mean that each file is opened once; opening one of them again, even just to see
  // whether it exists, would give 3.
  EXPECT_EQ(counting.Opened, 2);
  // Stays at 1 only if the reader of the first file is gone before the second file is opened.
  EXPECT_EQ(counting.MostOpen, 1);
  EXPECT_EQ(counting.Open, 0);
}

}  // namespace
