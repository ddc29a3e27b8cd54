// Start-up from the BBS's files, run against real binary files in a temp directory.
#include "app/bbs_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "app/startup_steps.h"
#include "bbs_writer/bbs_writer.h"
#include "door/lifecycle.h"
#include "door/numbers.h"
#include "support/bbs_fixture.h"
#include "support/case_name.h"
#include "support/initial_node_record.h"
#include "terminal/output.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
using records::Get;
using records::GetText;

// Caller n's record starts at byte (n - 1) * kCallerSize of userfile.dat; the tests below use it
// to pick records out of the raw file.
constexpr std::size_t kCallerSize = records::CallerRecord::Size;

// ---- the number at the start of a text

struct NumberCase {
  const char* Text;
  double Value;
  int32_t Rounded;
};

// GoogleTest prints a failing parameter through this operator, so a failure shows the text that
// was read and not the raw bytes of the struct. The other case types below have one for the same
// reason.
std::ostream& operator<<(std::ostream& out, const NumberCase& c) {
  return out << '"' << c.Text << '"';
}

class LeadingNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumberTest, ReadsAndRoundsHalvesToEven) {
  const NumberCase& c = GetParam();
  // The parsed value and the rounded one are checked apart, so a failure tells whether reading or
  // rounding went wrong.
  EXPECT_DOUBLE_EQ(LeadingNumber(c.Text), c.Value);
  EXPECT_EQ(RoundHalfEven(LeadingNumber(c.Text)), c.Rounded);
}

// Leading blanks are skipped and reading stops at the first character that cannot continue the
// number: "7 9" gives 7 and "1.2.3" gives 1.2. A text without digits gives 0. Exact halves go to
// the even neighbour, so 1.5 and 2.5 both give 2 and -3.5 gives -4, while 2.51 is past the half
// and gives 3.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingNumberTest,
                         ::testing::Values(NumberCase{"", 0, 0}, NumberCase{"ABC", 0, 0},
                                           NumberCase{"  17", 17, 17}, NumberCase{"7 9", 7, 7},
                                           NumberCase{"12X", 12, 12}, NumberCase{"+3", 3, 3},
                                           NumberCase{"-1", -1, -1}, NumberCase{"0.5", 0.5, 0},
                                           NumberCase{"1.5", 1.5, 2}, NumberCase{"2.5", 2.5, 2},
                                           NumberCase{"2.50", 2.5, 2}, NumberCase{"2.51", 2.51, 3},
                                           NumberCase{"-2.5", -2.5, -2},
                                           NumberCase{"-3.5", -3.5, -4}, NumberCase{".75", 0.75, 1},
                                           NumberCase{"4.", 4, 4}, NumberCase{"-", 0, 0},
                                           NumberCase{"1.2.3", 1.2, 1}));

TEST(RoundHalfEvenTest, SaturatesInsteadOfOverflowing) {
  // 1e12 lies far outside the 32-bit range; the result stops at the nearest limit and keeps its
  // sign.
  EXPECT_EQ(RoundHalfEven(1e12), INT32_MAX);
  EXPECT_EQ(RoundHalfEven(-1e12), INT32_MIN);
  EXPECT_EQ(RoundHalfEven(LeadingNumber("99999999999999999999")), INT32_MAX);
}

TEST(LeadingNumberTest, LongRunsOfDigitsStillRoundRight) {
  // 3.5 followed by 400 zeros is still an exact half and goes to the even 4, while 2.444... stays
  // below the half whatever its last digit. 400 nines exceed even the range of a double and must
  // still end at INT32_MAX.
  EXPECT_EQ(RoundHalfEven(LeadingNumber("3.5" + std::string(400, '0'))), 4);
  EXPECT_EQ(RoundHalfEven(LeadingNumber("2." + std::string(400, '4') + "9")), 2);
  EXPECT_EQ(RoundHalfEven(LeadingNumber(std::string(400, '9'))), INT32_MAX);
}

// The transfer command line takes the shortest form, the UART messages four digits.
TEST(HexTextTest, PadsToTheDigitsAskedForAndNeverCuts) {
  // The second argument is a least width, not a fixed one: 0x2F8 at width 4 gains a zero, 0xFFFF
  // at width 2 keeps all four digits. Zero without a width still shows one digit.
  EXPECT_EQ(HexText(0), "0");
  EXPECT_EQ(HexText(0xB), "B");
  EXPECT_EQ(HexText(0x3F8), "3F8");
  EXPECT_EQ(HexText(0x2F8, 4), "02F8");
  EXPECT_EQ(HexText(0, 4), "0000");
  EXPECT_EQ(HexText(0xFFFF, 2), "FFFF");
}

// ---- the node number from the command line

struct CommandLineCase {
  const char* CommandLine;
  int16_t Node;
};

std::ostream& operator<<(std::ostream& out, const CommandLineCase& c) {
  return out << '"' << c.CommandLine << "\" -> " << c.Node;
}

// Gives every node 1 to 64 a channels.cfg record whose port is COM<node>, so that a
// remote start-up shows by the port it names which record it read.
void WriteChannelForEveryNode(BbsFixture& f) {
  f.Channels.resize(64);
  for (std::size_t i = 0; i < f.Channels.size(); ++i) {
    // Index i belongs to node i + 1: node 3 reads Channels[2] and finds port 3. Node 0 has no
    // record here.
    f.Channels[i].PortNumber = static_cast<int16_t>(i + 1);
  }
  // Puts the specs on disk, so changes to them must come before this call.
  f.WriteBbs();
}

// The reason LoadChannels gives when the host wired no PC services behind the serial
// drivers, as in these fixtures.
std::string NoSerialLine(int node) {
  // Compared whole with FileError::Reason, so this wording has to match the message of
  // LoadChannels to the letter.
  return "no serial line for COM" + std::to_string(node) + " on this host";
}

class NodeNumberTest : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  void SetUp() override {
    WriteChannelForEveryNode(f);
    // 99 lies outside the nodes 0 to 64, so no case can pass on the leftover value.
    f.State.NodeNumber = 99;  // sentinel: start-up must set it
  }
  BbsFixture f;
};

// Node 0 starts up whole. A node above 0 reads its own channels.cfg record and stops
// when its serial driver is to be opened, since the fixture has no PC services: the port
// in the reason shows which record the node number chose.
TEST_P(NodeNumberTest, CommandLineNamesTheNode) {
  const CommandLineCase& c = GetParam();
  f.State.CommandLine = c.CommandLine;
  if (c.Node == 0) {
    LoadBbsConfig(f.State);
  } else {
    // The failure is the expected way out here; getting past the call means that the node never
    // tried to open its line.
    try {
      LoadBbsConfig(f.State);
      ADD_FAILURE() << "a remote node started without a serial line";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.DosPath, "channels.cfg");
      EXPECT_EQ(e.Reason, NoSerialLine(c.Node));
    }
    // The port is stored before the driver is opened, so it can still be read after the exception.
    EXPECT_EQ(f.State.ComPort, c.Node);
  }
  EXPECT_EQ(f.State.NodeNumber, c.Node);
}

// The number is read from the front and rounded half to even: "2.5" names node 2, "3.5" node 4,
// and "64.5" comes down to 64, the highest node. "-0.5" rounds to 0, text after the number is
// ignored, and a command line without a number means the local node 0.
INSTANTIATE_TEST_SUITE_P(CommandLines, NodeNumberTest,
                         ::testing::Values(CommandLineCase{"", 0}, CommandLineCase{"0", 0},
                                           CommandLineCase{"  3", 3}, CommandLineCase{"2.5", 2},
                                           CommandLineCase{"3.5", 4}, CommandLineCase{"-0.5", 0},
                                           CommandLineCase{"64.5", 64}, CommandLineCase{"7 /X", 7},
                                           CommandLineCase{"node", 0}));

struct OutOfRangeCase {
  const char* CommandLine;
  const char* LoggedNode;  // the node the end event names
};

std::ostream& operator<<(std::ostream& os, const OutOfRangeCase& c) {
  return os << '"' << c.CommandLine << '"';
}

class NodeOutOfRangeTest : public ::testing::TestWithParam<OutOfRangeCase> {};

// Nothing is written to disk beforehand, so opening any BBS file would fail with a
// FileError instead of ending quietly. The event log names the node asked for, not 0.
TEST_P(NodeOutOfRangeTest, EndsWithoutOutputOrFiles) {
  DoorFixture f;
  // A marker that must survive: the node is checked before the random generator is seeded.
  f.Random.SeedValue = -12345;
  f.State.CommandLine = GetParam().CommandLine;
  try {
    LoadBbsConfig(f.State);
    ADD_FAILURE() << "start-up went on";
  } catch (const VisitEnd& end) {
    // Start-up ends a visit by throwing VisitEnd; code 0 makes this an ordinary end and not a
    // failure.
    EXPECT_EQ(end.ExitCode, 0);
  }
  EXPECT_EQ(f.Console.Output, "");
  EXPECT_EQ(f.Random.SeedValue, -12345);
  EXPECT_TRUE(fs::is_empty(f.Dir.Path()));
  // The end event is the sole one, and its caller is empty because no record has been read yet.
  ASSERT_EQ(f.Events.Lines.size(), 1u);
  EXPECT_EQ(f.Events.Lines[0], std::string("node=") + GetParam().LoggedNode +
                                   " caller=\"\" event=end how=\"no such node\"");
}

// The check works on the rounded number: "64.6" becomes 65 and "-0.6" becomes -1, where "64.5" and
// "-0.5" above still round into the range. 99999 does not fit the 16-bit node number, so the event
// has to take it from the wider value; wrapped, it would read -31073.
INSTANTIATE_TEST_SUITE_P(CommandLines, NodeOutOfRangeTest,
                         ::testing::Values(OutOfRangeCase{"65", "65"}, OutOfRangeCase{"-1", "-1"},
                                           OutOfRangeCase{"64.6", "65"},
                                           OutOfRangeCase{"-0.6", "-1"},
                                           OutOfRangeCase{"  100", "100"},
                                           OutOfRangeCase{"99999", "99999"}));

struct SeedCase {
  const char* CommandLine;
  int32_t Seed;
  int16_t Node;  // above 0: start-up stops at the serial driver, after the seed
};

std::ostream& operator<<(std::ostream& out, const SeedCase& c) {
  return out << '"' << c.CommandLine << '"';
}

class SeedTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedTest, SeedComesFromTheFirstFourCharacters) {
  // The expected seeds follow 7 * n + 7, rounded, where n is the number read from the first four
  // characters: "12" gives 84 + 7 = 91, "  3" gives 28 and an empty command line gives 7.
  const SeedCase& c = GetParam();
  BbsFixture f;
  WriteChannelForEveryNode(f);
  f.State.CommandLine = c.CommandLine;
  if (c.Node == 0) {
    LoadBbsConfig(f.State);
  } else {
    try {
      LoadBbsConfig(f.State);
      ADD_FAILURE() << "a remote node started without a serial line";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.Reason, NoSerialLine(c.Node));
    }
  }
  EXPECT_EQ(f.Random.SeedValue, c.Seed);
}

// "0.0719" reads as 0.07 from its first four characters (seed 7.49); the whole text
// would give 7.5033 and round to 8.
INSTANTIATE_TEST_SUITE_P(CommandLines, SeedTest,
                         ::testing::Values(SeedCase{"12", 91, 12}, SeedCase{"", 7, 0},
                                           SeedCase{"  3", 28, 3}, SeedCase{"0.0719", 7, 0}));

// ---- a whole local start-up on node 0

TEST(LoadBbsConfigTest, LocalVisitOnNodeZeroTakesEverythingFromTheFiles) {
  BbsFixture f;
  // Caller numbers count from 1, so the record set up below is Callers[1]. Choosing the second
  // caller shows that the number is really used.
  f.Nodes[0].CallerNumber = 2;
  f.Nodes[0].NodeSpeed = 0;
  f.Callers[1].GraphicsMode = 1;
  f.Callers[1].PageLength = 23;
  f.Callers[1].DailyMinutes = 90;
  f.Callers[1].MinutesUsedToday = 25;
  f.Main.CommDriver = 1;
  f.WriteBbs();
  // From here on the state is given wrong values that start-up has to replace. A field it forgot
  // would keep the empty text, the remote mode or port 7 and fail below.
  f.State.CR.clear();
  f.State.LF.clear();
  f.State.ESC.clear();
  f.State.LocalMode = 0;
  f.State.ComPort = 7;

  LoadBbsConfig(f.State);

  const DoorState& s = f.State;
  EXPECT_EQ(s.LocalMode, 1);
  // A local visit has no serial port, so the 7 from before must be gone.
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_EQ(s.CommDriver, 1);
  EXPECT_EQ(s.CallerRecordNumber, 2);
  EXPECT_EQ(GetText(s.Caller, records::caller::CallerName), "CALLER 2");
  EXPECT_EQ(s.LogonMinute, 700);
  EXPECT_EQ(s.NodeDate, "240315");
  EXPECT_EQ(s.GraphicsMode, 1);
  EXPECT_EQ(s.PageLength, 23);
  // 90 daily minutes less the 25 already used. It also shows that the day check found no new day,
  // since a reset would have given the full 90.
  EXPECT_EQ(s.MinutesAvailable, 65);
  // The fake clock stands at noon, minute 720: 20 minutes since log-on.
  EXPECT_EQ(s.TimeRemaining, 45);
  EXPECT_EQ(s.CR, "\r");
  EXPECT_EQ(s.LF, "\n");
  EXPECT_EQ(s.ESC, "\x1b");
  // A start-up that succeeds writes nothing to the screen.
  EXPECT_EQ(f.Console.Output, "");
  EXPECT_EQ(GetText(s.SysPaths, records::syspaths::SysPath9), "PROTO");
}

// A BBS whose control.dat is still empty: start-up fills it with one free record per
// node and node 0, finds no caller on node 0 and says only goodbye.
TEST(LoadBbsConfigTest, EmptyControlFileIsInitialisedAndTheVisitEndsAtOnce) {
  BbsFixture f;
  f.Main.NodeCount = 4;
  f.WriteBbs();
  // Emptied after WriteBbs has laid out the other files. The file exists with no bytes, which is a
  // different case from a missing one.
  bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kControlFile), "");
  // Backdating makes a later write show even if it leaves the same bytes, which a comparison of
  // contents alone would miss.
  f.Backdate(BbsFixture::kUserFile);
  const std::string users = f.Dir.Read(BbsFixture::kUserFile);

  try {
    LoadBbsConfig(f.State);
    ADD_FAILURE() << "start-up went on without a caller";
  } catch (const VisitEnd& end) {
    EXPECT_EQ(end.ExitCode, 0);
  }

  std::string initial;
  // NodeCount 4 means nodes 0 to 4, hence five records.
  for (int record = 0; record < 5; ++record) initial += InitialNodeRecordBytes();
  EXPECT_EQ(Visible(f.Dir.Read(BbsFixture::kControlFile)), Visible(initial));
  EXPECT_EQ(f.State.CallerRecordNumber, 0);
  EXPECT_EQ(f.State.LocalMode, 1);
  EXPECT_EQ(Visible(f.Console.Output), Visible("\r\nReturning you to QUORL TEST BBS\r\n"));
  EXPECT_EQ(f.Dir.Read(BbsFixture::kUserFile), users);
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kUserFile));
  // A visit that ends for want of a caller leaves no line in the activity log.
  EXPECT_FALSE(f.Dir.Exists("DATA/bbs.log"));
}

// ---- syspaths.cfg

TEST(BbsPathsTest, EntriesGetABackslashAndABlankEntryIsTheRoot) {
  BbsFixture f;
  f.Paths.TextDir = "";  // nothing is read from TextDir at start-up
  f.WriteBbs();
  LoadBbsConfig(f.State);
  // With the backslash in place a file name can be appended directly, as StormText does with
  // TextDir.
  EXPECT_EQ(f.State.DataDir, "DATA\\");
  // A blank entry in an existing record becomes the root, unlike the empty file in the next test,
  // where no entry exists and the directory stays empty.
  EXPECT_EQ(f.State.TextDir, "\\");
  EXPECT_EQ(f.State.NodeDir, "NODES\\");
}

TEST(BbsPathsTest, EmptyFileMeansTheCurrentDirectory) {
  BbsFixture f;
  f.WriteBbs();
  bbswriter::WriteFileBytes(f.HostPath("syspaths.cfg"), "");
  // With all the directories empty, control.dat and userfile.dat are looked for in the working
  // directory, so a copy of each goes there.
  bbswriter::WriteControl(f.HostPath("control.dat"), f.Nodes);
  // Marks the copy in the working directory; finding this name at the end proves that the record
  // did not come from the copy WriteBbs made in its data directory.
  f.Callers[0].Name = "CALLER HERE";
  bbswriter::WriteUserFile(f.HostPath("userfile.dat"), f.Callers);
  // Empty is also how a fresh text starts out, so only old values show that start-up really
  // assigns the directories.
  f.State.DataDir = f.State.TextDir = f.State.NodeDir = "stale";

  LoadBbsConfig(f.State);

  EXPECT_EQ(f.State.DataDir, "");
  EXPECT_EQ(f.State.TextDir, "");
  EXPECT_EQ(f.State.NodeDir, "");
  EXPECT_EQ(GetText(f.State.SysPaths, records::syspaths::SysPath9), "");
  EXPECT_EQ(GetText(f.State.Caller, records::caller::CallerName), "CALLER HERE");
}

// ---- files that cannot be read

struct BadFileCase {
  const char* File;
  int Length;          // -1: the file is missing
  const char* Reason;  // expected reason, or "" for whatever the file system says
};

std::ostream& operator<<(std::ostream& out, const BadFileCase& c) {
  return out << c.File << " of " << c.Length << " bytes";
}

class BadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFileTest, StopsStartUpWithAFileErrorAndWritesNothing) {
  const BadFileCase& c = GetParam();
  BbsFixture f;
  f.WriteBbs();
  // Taken away so that its absence at the end proves that start-up stopped at the bad file without
  // creating control.dat first.
  fs::remove(f.HostPath(BbsFixture::kControlFile));
  if (c.Length < 0) {
    fs::remove(f.HostPath(c.File));
  } else {
    bbswriter::WriteFileBytes(f.HostPath(c.File),
                              std::string(static_cast<std::size_t>(c.Length), ' '));
  }
  try {
    LoadBbsConfig(f.State);
    ADD_FAILURE() << "start-up went on";
  } catch (const platform::FileError& e) {
    // The error carries the name as the door spells it and the host's full path.
    EXPECT_EQ(e.DosPath, c.File);
    EXPECT_EQ(e.HostPath, f.HostPath(c.File).string());
    if (*c.Reason != '\0') {
      EXPECT_EQ(e.Reason, c.Reason);
    }
  }
  EXPECT_FALSE(fs::exists(f.HostPath(BbsFixture::kControlFile)));
}

// Every length from 0 up to one record short is an error for MAIN.CFG. For syspaths.cfg a length
// of 0 is left out, because an empty file there is accepted and means the current directory.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFileCase{"syspaths.cfg", -1, ""},
                      BadFileCase{"syspaths.cfg", 1, "shorter than one record"},
                      BadFileCase{"syspaths.cfg", 359, "shorter than one record"},
                      BadFileCase{"MAIN.CFG", -1, ""},
                      BadFileCase{"MAIN.CFG", 0, "shorter than one record"},
                      BadFileCase{"MAIN.CFG", 357, "shorter than one record"}));

TEST(StartUpFileTest, MissingUserFileStopsStartUp) {
  BbsFixture f;
  f.WriteBbs();
  fs::remove(f.HostPath(BbsFixture::kUserFile));
  EXPECT_THROW(LoadBbsConfig(f.State), platform::FileError);
  // The failed opening must not leave a new, empty userfile.dat behind.
  EXPECT_FALSE(fs::exists(f.HostPath(BbsFixture::kUserFile)));
}

// ---- MAIN.CFG corrections

struct MainConfigCase {
  // NodeCount and IdleTimeout go into MAIN.CFG; the two Used values are what the door must work
  // with after start-up.
  int16_t NodeCount;
  int32_t IdleTimeout;
  int16_t UsedNodeCount;
  int32_t UsedIdleTimeout;
};

std::ostream& operator<<(std::ostream& out, const MainConfigCase& c) {
  return out << "NodeCount " << c.NodeCount << ", IdleTimeout " << c.IdleTimeout;
}

class MainConfigTest : public ::testing::TestWithParam<MainConfigCase> {};

TEST_P(MainConfigTest, OutOfRangeValuesAreCorrectedInMemoryOnly) {
  const MainConfigCase& c = GetParam();
  BbsFixture f;
  f.Main.NodeCount = c.NodeCount;
  f.Main.IdleTimeout = c.IdleTimeout;
  f.WriteBbs();
  // Read before start-up, so that the last check can show that the corrections are not written
  // back.
  const std::string before = f.Dir.Read("MAIN.CFG");

  LoadBbsConfig(f.State);

  EXPECT_EQ(Get(f.State.MainConfig, records::mainconfig::NodeCount), c.UsedNodeCount);
  EXPECT_EQ(f.State.IdleTimeout, c.UsedIdleTimeout);
  EXPECT_EQ(f.Dir.Read("MAIN.CFG"), before);
}

// A NodeCount outside 1 to 64 becomes 4, and an IdleTimeout below 90 becomes 90. The cases sit on
// both sides of the limits: 0 and 65 are replaced, 1 and 64 are kept, 89 is raised and 90 stays.
INSTANTIATE_TEST_SUITE_P(Values, MainConfigTest,
                         ::testing::Values(MainConfigCase{0, 30, 4, 90},
                                           MainConfigCase{65, 89, 4, 90},
                                           MainConfigCase{-2, -5, 4, 90},
                                           MainConfigCase{1, 90, 1, 90},
                                           MainConfigCase{64, 600, 64, 600}));

// ---- finding the caller's record

struct CallerNumberCase {
  int Records;
  int ExtraBytes;  // a partial record at the end
  int32_t CallerNumber;
  bool Found;
};

std::ostream& operator<<(std::ostream& out, const CallerNumberCase& c) {
  return out << "caller " << c.CallerNumber << " of " << c.Records << " records + " << c.ExtraBytes
             << " bytes";
}

class CallerNumberTest : public ::testing::TestWithParam<CallerNumberCase> {};

TEST_P(CallerNumberTest, RecordOutsideTheFileReturnsToTheBbs) {
  const CallerNumberCase& c = GetParam();
  BbsFixture f;
  f.Callers.resize(static_cast<std::size_t>(c.Records));
  for (std::size_t i = 0; i < f.Callers.size(); ++i) {
    // A different name in each record makes the byte comparison below tell which one was read.
    f.Callers[i].Name = "CALLER " + std::to_string(i + 1);
    // The same date as the node's record, so the day check sees no new day and has no reason to
    // write userfile.dat.
    f.Callers[i].LastCallDate = "240315";
  }
  f.Nodes[0].CallerNumber = c.CallerNumber;
  f.WriteBbs();
  // The extra bytes stand behind the last whole record, as if the next one had been cut off
  // partway. The text is kept to compare with the file afterwards.
  std::string users =
      f.Dir.Read(BbsFixture::kUserFile) + std::string(static_cast<std::size_t>(c.ExtraBytes), 'x');
  bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kUserFile), users);
  f.Backdate(BbsFixture::kUserFile);
  f.Backdate(BbsFixture::kControlFile);

  if (c.Found) {
    LoadBbsConfig(f.State);
    // Caller 10 starts after nine whole records, at 9 * kCallerSize.
    const auto offset = static_cast<std::size_t>(c.CallerNumber - 1) * kCallerSize;
    EXPECT_EQ(std::string(f.State.Caller.Bytes.data(), kCallerSize),
              users.substr(offset, kCallerSize));
  } else {
    // A number without a whole record ends the visit with the goodbye text and not with a file
    // error.
    EXPECT_THROW(LoadBbsConfig(f.State), VisitEnd);
    EXPECT_NE(f.Console.Output.find("Returning you to QUORL TEST BBS"), std::string::npos)
        << Visible(f.Console.Output);
  }
  EXPECT_EQ(f.Dir.Read(BbsFixture::kUserFile), users);
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kUserFile));
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kControlFile));
}

// Both ends of the file are tried: 1 and 10 are found among ten records, 0, -1 and 11 are not.
// With 1047 extra bytes caller 11 has part of a record, which counts as none. An empty user file
// has no caller 1 either.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CallerNumberTest,
    ::testing::Values(CallerNumberCase{10, 0, 10, true}, CallerNumberCase{10, 0, 1, true},
                      CallerNumberCase{10, 0, 0, false}, CallerNumberCase{10, 0, 11, false},
                      CallerNumberCase{10, 1047, 11, false}, CallerNumberCase{10, 0, -1, false},
                      CallerNumberCase{0, 0, 1, false}));

// ---- rules that depend on local or remote: run the steps after the serial line is
// open, for a node above 0, as LoadChannels leaves it.

void PrepareNode(BbsFixture& f, int16_t node) {
  // Writes the files from the specs as they are now, so a test must finish its specs before
  // calling this. The assignments below stand in for the steps of LoadBbsConfig that
  // LoadVisitRecords relies on.
  f.WriteBbs();
  f.State.NodeNumber = node;
  // Only the starting value: LoadVisitRecords still turns a node above 0 local when its record has
  // speed 0.
  f.State.LocalMode = node == 0 ? 1 : 0;
  f.State.MainConfig = bbswriter::MakeMainConfig(f.Main);
  f.State.DataDir = "DATA\\";
  f.State.NodeDir = "NODES\\";
}

// The fields from Node to GraphicsMode are written to the files; LocalMode and the two Used values
// are what the door must hold afterwards.
struct VisitCase {
  const char* Name;
  int16_t Node;
  int32_t NodeSpeed;
  int16_t RemoteSysop;
  int16_t SecurityLevel;
  int16_t GraphicsMode;
  int16_t LocalMode;
  int16_t UsedLevel;
  int16_t UsedGraphicsMode;
};

std::ostream& operator<<(std::ostream& out, const VisitCase& c) {
  return out << c.Name;
}

class VisitKindTest : public ::testing::TestWithParam<VisitCase> {};

TEST_P(VisitKindTest, LevelCapAndGraphicsModeFollowLocalOrRemote) {
  const VisitCase& c = GetParam();
  BbsFixture f;
  f.Main.RemoteSysop = c.RemoteSysop;
  // control.dat has a record for node 0 too, so node n is Nodes[n], not n - 1 as in channels.cfg.
  // at() throws if a case names a node the fixture does not have.
  bbswriter::NodeSpec& node = f.Nodes.at(static_cast<std::size_t>(c.Node));
  node.NodeSpeed = c.NodeSpeed;
  node.CallerNumber = 3;
  node.RecordDate = "240315";
  f.Callers[2].SecurityLevel = c.SecurityLevel;
  f.Callers[2].GraphicsMode = c.GraphicsMode;
  PrepareNode(f, c.Node);
  const std::string before = f.Dir.Read(BbsFixture::kUserFile);

  LoadVisitRecords(f.State);

  EXPECT_EQ(f.State.LocalMode, c.LocalMode);
  EXPECT_EQ(f.State.ConnectSpeed, c.NodeSpeed);
  EXPECT_EQ(Get(f.State.Caller, records::caller::SecurityLevel), c.UsedLevel);
  EXPECT_EQ(f.State.GraphicsMode, c.UsedGraphicsMode);
  EXPECT_EQ(f.Dir.Read(BbsFixture::kUserFile), before);  // the cap stays in memory
}

// A remote caller is held at level 254 unless RemoteSysop is set: 255 and 300 both become 254,
// while 254 stays. A local visit keeps 255, and a visit is local on node 0 at whatever speed or on
// another node at speed 0. Graphics mode 3 is kept for a remote caller and becomes 2 on a local
// visit; mode 2 is left alone.
INSTANTIATE_TEST_SUITE_P(
    Visits, VisitKindTest,
    ::testing::Values(VisitCase{"RemoteSysopLevelIsCapped", 1, 2400, 0, 255, 1, 0, 254, 1},
                      VisitCase{"RemoteLevelAboveSysopIsCapped", 2, 2400, 0, 300, 1, 0, 254, 1},
                      VisitCase{"RemoteLevelBelowSysopStays", 1, 2400, 0, 254, 1, 0, 254, 1},
                      VisitCase{"RemoteSysopAllowedKeepsLevel", 1, 2400, 1, 255, 1, 0, 255, 1},
                      VisitCase{"LocalLogOnKeepsLevel", 1, 0, 0, 255, 1, 1, 255, 1},
                      VisitCase{"NodeZeroStaysLocalWhateverItsSpeed", 0, 2400, 0, 255, 1, 1, 255,
                                1},
                      VisitCase{"RemoteKeepsGraphicsModeThree", 1, 2400, 0, 10, 3, 0, 10, 3},
                      VisitCase{"LocalLogOnTurnsModeThreeIntoTwo", 1, 0, 0, 10, 3, 1, 10, 2},
                      VisitCase{"NodeZeroTurnsModeThreeIntoTwo", 0, 0, 0, 10, 3, 1, 10, 2},
                      VisitCase{"LocalKeepsModeTwo", 0, 0, 0, 10, 2, 1, 10, 2}),
    CaseName());

// The day reset writes the record as the file holds it: the level in the file stays
// 255, the door's copy is capped again afterwards.
TEST(VisitRecordsTest, DayResetWritesTheUncappedLevel) {
  BbsFixture f;
  // Speed 2400 makes the visit remote, so the cap applies, and the date 240315 is one day after
  // the caller's last call, so the minutes are reset.
  f.Nodes[1] = bbswriter::NodeSpec{2400, "", 1, "", 0, 0, "", "240315", 0};
  f.Callers[0].SecurityLevel = 255;
  f.Callers[0].LastCallDate = "240314";
  f.Callers[0].MinutesUsedToday = 30;
  PrepareNode(f, 1);

  LoadVisitRecords(f.State);

  records::CallerRecord stored;
  std::string users = f.Dir.Read(BbsFixture::kUserFile);
  // Caller 1 is the first record, so its bytes start at the beginning of the file.
  std::copy_n(users.data(), kCallerSize, stored.Bytes.data());
  // If the capped copy were written back, the file would hold 254 here and the caller would lose
  // the level for good.
  EXPECT_EQ(Get(stored, records::caller::SecurityLevel), 255);
  EXPECT_EQ(Get(stored, records::caller::MinutesUsedToday), 0);
  EXPECT_EQ(Get(f.State.Caller, records::caller::SecurityLevel), 254);
}

// A node whose record lies past the end of control.dat reads as an empty record: no
// caller, so the visit ends at once, and neither file is written.
TEST(VisitRecordsTest, NodeAboveNodeCountReturnsToTheBbs) {
  BbsFixture f;
  // NodeCount 4 gives nodes 0 to 4, and PrepareNode then claims node 7. That number passes the
  // limit of 64 on the command line, so it is the look into control.dat that has to notice.
  f.Main.NodeCount = 4;
  PrepareNode(f, 7);
  f.Backdate(BbsFixture::kControlFile);
  f.Backdate(BbsFixture::kUserFile);
  const std::string nodes = f.Dir.Read(BbsFixture::kControlFile);

  EXPECT_THROW(LoadVisitRecords(f.State), VisitEnd);

  EXPECT_EQ(f.State.CallerRecordNumber, 0);
  EXPECT_NE(f.Console.Output.find("Returning you to"), std::string::npos);
  EXPECT_EQ(f.Dir.Read(BbsFixture::kControlFile), nodes);
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kControlFile));
  EXPECT_FALSE(f.WrittenSinceBackdate(BbsFixture::kUserFile));
  // The sysop learns why on the host's error channel and in the event log.
  EXPECT_EQ(f.Diagnostics.Reports,
            std::vector<std::string>{"node 7 is not in control.dat (NodeCount 4: nodes 0 to 4)"});
  ASSERT_FALSE(f.Events.Lines.empty());
  EXPECT_EQ(f.Events.Lines.back(), "node=7 caller=\"\" event=end how=\"no such node\"");
}

// A node in control.dat whose caller number names no record of userfile.dat.
TEST(VisitRecordsTest, CallerNumberPastUserfileIsReported) {
  BbsFixture f;
  // The node's record itself is in order; it is the caller it names who has no record.
  f.Nodes[0].CallerNumber = 9;
  f.WriteBbs();
  EXPECT_THROW(LoadBbsConfig(f.State), VisitEnd);
  ASSERT_EQ(f.Diagnostics.Reports.size(), 1U);
  // rfind from position 0 matches at the start or not at all, which makes this a prefix test. What
  // follows the bracket is left open.
  EXPECT_EQ(f.Diagnostics.Reports[0].rfind("node 0: caller record 9 is not in userfile.dat (", 0),
            0U)
      << f.Diagnostics.Reports[0];
  ASSERT_FALSE(f.Events.Lines.empty());
  // Tells this end apart from "no such node", where the node's own record is what is lacking.
  EXPECT_EQ(f.Events.Lines.back(), "node=0 caller=\"\" event=end how=\"no caller record\"");
}

// ---- colours

TEST(ColourTest, ModeZeroLeavesAllColourTextsEmpty) {
  BbsFixture f;
  f.Callers[0].GraphicsMode = 0;
  // A colour number is set on purpose: mode 0 has to ignore it and clear the old texts.
  f.Callers[0].TextColourNumber = 5;
  f.WriteBbs();
  f.State.TextColour = f.State.PromptColour = f.State.InputColour = "stale";
  LoadBbsConfig(f.State);
  EXPECT_EQ(f.State.GraphicsMode, 0);
  EXPECT_EQ(f.State.TextColour, "");
  EXPECT_EQ(f.State.PromptColour, "");
  EXPECT_EQ(f.State.InputColour, "");
}

TEST(ColourTest, OtherModesTakeEachColourFromItsOwnNumber) {
  BbsFixture f;
  f.Callers[0].GraphicsMode = 2;
  f.Callers[0].TextColourNumber = 5;
  // Three different numbers, so that two colours taken from each other's field would show.
  f.Callers[0].PromptColourNumber = 7;
  f.Callers[0].InputColourNumber = 12;
  f.WriteBbs();
  LoadBbsConfig(f.State);
  EXPECT_EQ(f.State.TextColour, ColourCodeText(5));
  EXPECT_EQ(f.State.PromptColour, ColourCodeText(7));
  EXPECT_EQ(f.State.InputColour, ColourCodeText(12));
}

// ---- the day check

struct DayCase {
  const char* LastCallDate;
  bool NewDay;
};

std::ostream& operator<<(std::ostream& out, const DayCase& c) {
  return out << c.LastCallDate;
}

class DayCheckTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(DayCheckTest, NewDayResetsOnlyTheMinutesUsed) {
  const DayCase& c = GetParam();
  BbsFixture f;
  // The second caller is used so that a reset written to the wrong place, such as the first
  // record, changes bytes that the comparison covers.
  f.Nodes[0].CallerNumber = 2;
  f.Nodes[0].RecordDate = "240315";
  f.Callers[1].LastCallDate = c.LastCallDate;
  f.Callers[1].DailyMinutes = 60;
  f.Callers[1].MinutesUsedToday = 25;
  f.Callers[1].SecurityLevel = 255;
  f.WriteBbs();
  f.Backdate(BbsFixture::kUserFile);
  std::string expected = f.Dir.Read(BbsFixture::kUserFile);
  if (c.NewDay) {
    // MinutesUsedToday is a 16-bit value at bytes 383 and 384 of the record, here the second one.
    // Clearing both is the whole change a new day may make; each other byte of the file has to
    // match.
    expected[kCallerSize + 383] = '\0';
    expected[kCallerSize + 384] = '\0';
  }

  LoadBbsConfig(f.State);

  EXPECT_EQ(f.Dir.Read(BbsFixture::kUserFile), expected);
  // On the same day the file must not even be rewritten with the same contents.
  EXPECT_EQ(f.WrittenSinceBackdate(BbsFixture::kUserFile), c.NewDay);
  // A new day gives back all 60 minutes; otherwise 60 - 25 = 35 are left.
  EXPECT_EQ(f.State.MinutesAvailable, c.NewDay ? 60 : 35);
  EXPECT_EQ(Get(f.State.Caller, records::caller::MinutesUsedToday), c.NewDay ? 0 : 25);
}

// A new day is any difference between the two dates, not a later one: 240316 lies after the node's
// 240315 and still resets the minutes, and so does a date that is one character short.
INSTANTIATE_TEST_SUITE_P(Dates, DayCheckTest,
                         ::testing::Values(DayCase{"240315", false}, DayCase{"240316", true},
                                           DayCase{"140315", true}, DayCase{"24031", true}));

// A file system that cuts userfile.dat down to nothing just before its second opening,
// as if the BBS had removed the caller between the two readings.
class ShrinkingFiles : public platform::FileSystem {
 public:
  // Passes each call on to the fixture's own file system and steps in only at OpenRecords. It
  // keeps a reference, so the fixture has to outlive it.
  explicit ShrinkingFiles(BbsFixture& f) : f_(f) {}
  platform::ResolvedPath Resolve(std::string_view p) override { return f_.Files.Resolve(p); }
  std::unique_ptr<platform::RecordFile> OpenRecords(std::string_view p,
                                                    platform::OpenMode mode) override {
    // The name is tested first, so only openings of userfile.dat are counted. The first one reads
    // the caller, the second belongs to the day check.
    if (p.ends_with("userfile.dat") && ++userOpens_ == 2) {
      // Cut before the call is passed on, so the file that the day check opens is already empty.
      fs::resize_file(f_.HostPath(BbsFixture::kUserFile), 0);
    }
    return f_.Files.OpenRecords(p, mode);
  }
  std::unique_ptr<platform::TextReader> OpenText(std::string_view p) override {
    return f_.Files.OpenText(p);
  }
  int32_t FileSize(std::string_view p) override { return f_.Files.FileSize(p); }
  void Append(std::string_view p, std::string_view b) override { f_.Files.Append(p, b); }
  bool Delete(std::string_view p) override { return f_.Files.Delete(p); }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return f_.Files.SameDirectory(a, b);
  }
  std::unique_ptr<platform::NameLock> TryLockName(std::string_view p) override {
    return f_.Files.TryLockName(p);
  }

 private:
  BbsFixture& f_;
  int userOpens_ = 0;
};

TEST(DayCheckRaceTest, RecordGoneBeforeTheDayCheckIsNotWrittenAnew) {
  BbsFixture f;
  // The day before the node's date, so the day check has a reset to write and opens the file
  // again.
  f.Callers[0].LastCallDate = "240314";
  PrepareNode(f, 0);
  ShrinkingFiles files(f);
  // Put in place after PrepareNode, so that the count covers just the openings made by
  // LoadVisitRecords.
  f.State.host.Files = &files;

  EXPECT_THROW(LoadVisitRecords(f.State), VisitEnd);

  // A write at the record's old place would have made the file grow again and brought the removed
  // caller back.
  EXPECT_EQ(fs::file_size(f.HostPath(BbsFixture::kUserFile)), 0u);
}

}  // namespace
}  // namespace quorl::testing
