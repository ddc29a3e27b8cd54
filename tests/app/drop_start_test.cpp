// Start-up from another BBS's drop file: each kind of file as BBSes write it, to the
// DoorState it gives; the files start-up refuses; quorl.conf; and the visit's bytes,
// which are those of the same visit started from the BBS's own files.
#include "app/drop_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/visit.h"
#include "door/activity_log.h"
#include "door/caller_record.h"
#include "door/door_conf.h"
#include "door/drop_file.h"
#include "door/node_control.h"
#include "platform/line_choice.h"
#include "support/bbs_fixture.h"
#include "support/case_name.h"
#include "support/fake_pc.h"
#include "terminal/output.h"

namespace quorl::testing {
namespace {

using records::Get;
using records::GetText;

// Records the line start-up asks for; answers with Refusal.
class FakeLineChoice : public platform::LineChoice {
 public:
  // An empty Refusal means that the line is accepted; any other text is the reason start-up
  // reports.
  std::string UseLine(int port, platform::DropLineSource source, int descriptor,
                      int comPort) override {
    // The call is recorded before the answer is given, so a refused request can be seen in Calls
    // too.
    Calls.push_back({port, source, descriptor, comPort});
    return Refusal;
  }
  // Descriptor has a meaning for the Terminal and TelnetSocket sources, ComPort for the ComPort
  // source. The table test compares only the one that belongs to the source.
  struct Call {
    int Port;
    platform::DropLineSource Source;
    int Descriptor;
    int ComPort;
  };
  // Grows with each request over the fixture's life, so an empty vector proves that start-up never
  // asked for a line.
  std::vector<Call> Calls;
  std::string Refusal;
};

// A file of `count` lines, all empty but the numbered ones.
std::string Lines(int count, const std::map<int, std::string>& set) {
  // Lines are numbered from 1, as in the error messages, and end in CR LF. Lines(36, {{1,
  // "LPT1:"}}) gives LPT1: and 35 empty lines. A number above `count` is silently left out, so
  // `count` must reach the highest line a case sets.
  std::string text;
  for (int n = 1; n <= count; ++n) {
    const auto found = set.find(n);
    if (found != set.end()) text += found->second;
    text += "\r\n";
  }
  return text;
}

// This class does not derive from a GoogleTest class itself. The suites below join it with either
// Test or TestWithParam, and a second Test base would make the call ambiguous.
class DropStartFixture : public DoorFixture {
 protected:
  DropStartFixture() {
    Pc.Attach(State);
    // The state keeps only the addresses of these two members, so they must outlive the calls that
    // use the state. Tests change LineChoice and Environment directly, and the next start-up sees
    // the change.
    State.host.Lines = &LineChoice;
    State.host.Environment = &Environment;
    State.Online = 0;
  }

  // Start-up from the file, written under `name`; "" or the error it ends with.
  std::string Start(const std::string& name, const std::string& text, int16_t node = -1) {
    // The file is written before each start, so a second call with the same name replaces the
    // first text. The name may hold a directory, as in "node3/readme".
    Dir.Write(name, text);
    State.DropFilePath = (Dir.Path() / name).string();
    // -1 leaves the node to the drop file. 0 could not serve for that, since it is a real node,
    // the local console, and has a test of its own.
    State.NodeOverride = node;
    try {
      // Only a FileError becomes a text. Another exception leaves the function and fails the test.
      LoadDropFileConfig(State);
    } catch (const platform::FileError& e) {
      // Cuts the path down to the file's name, because the directory differs between runs: a path
      // ending in /etc/quorl.conf becomes "quorl.conf". Without a slash find_last_of gives npos,
      // and npos + 1 wraps to 0, so the whole path is kept.
      return e.DosPath.substr(e.DosPath.find_last_of('/') + 1) + ": " + e.Reason;
    }
    return {};
  }

  FakePc Pc;
  FakeLineChoice LineChoice;
  FakeEnvironment Environment;
};

// The plain suite for TEST_F. The tables below join the same fixture with a parameter instead.
class DropStartTest : public DropStartFixture, public ::testing::Test {};

// ---- the table of drop files

struct DropCase {
  // Becomes the test's name through CaseName, so it has to be unique in the table and made of
  // characters GoogleTest accepts in a name.
  const char* Name;
  // The name selects the format, in upper or lower case. For DORINFOn.DEF its digit also gives the
  // node.
  const char* File;
  // A std::string and not a literal, since some texts are put together by Lines at run time.
  std::string Text;
  // -1 takes the node from the file; another value wins over it, as 7 does over the 1 in
  // kDoor32Telnet.
  int16_t NodeOption;
  // What the DoorState holds afterwards.
  int16_t Node;
  // 1 for a visit at the console, 0 for a caller on a line. It decides which half of the test's
  // last checks applies.
  int16_t Local;
  const char* Bbs;
  // The real name. When DOOR32.SYS leaves that line empty the alias takes its place, so "owl" is
  // expected both here and in Caller2.
  const char* Caller;
  // The alias, or empty where the file has none. It is not filled from the real name.
  const char* Caller2;
  // The caller's city, which only the DOOR.SYS and DORINFO texts here carry.
  const char* Info;
  int16_t Level;
  // Whole minutes. CHAIN.TXT counts in seconds: 2725.50 / 60 is a little over 45, and 45 is
  // expected.
  int16_t Minutes;
  // Only 0 or 1 comes out, whatever scale the file uses: the 4 in kDoor32Telnet and the 2 in
  // kDorInfo both give 1.
  int16_t Graphics;
  // 24 for the DOOR32 and DORINFO texts, which have no such line. A 0 in DOOR.SYS is kept as 0 and
  // not replaced by that default.
  int16_t PageLength;
  // 0 for DORINFO, which has no line for a record number.
  int32_t Record;
  // Checked in two places, the state and the channel record, which must agree. The local cases
  // have 0.
  int32_t Speed;
  // The line asked for, when remote.
  platform::DropLineSource Source;
  // Compared for remote cases whose source is not ComPort. Elsewhere the -1 only fills the place.
  int Descriptor;
  // The number in the drop file's COM name, 2 for COM2:. It is not State.ComPort, which is 9 for
  // any remote visit.
  int ComPort;
  // Stored in upper case: the "z" in kDoorSysAnsi is expected as "Z".
  const char* DefaultProtocol;
};

// GoogleTest prints a parameter with this operator when a test fails; without it the message would
// show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const DropCase& c) {
  return out << c.Name;
}

// One start-up for each row, on a fixture of its own, so no row sees state left by another.
class DropFileTable : public DropStartFixture, public ::testing::TestWithParam<DropCase> {};

TEST_P(DropFileTable, GivesTheDoorStateOfTheVisit) {
  const DropCase& c = GetParam();
  // An assertion and not an expectation: after a refused file the checks below would only report a
  // half-filled state. A failure shows the error text Start returned.
  ASSERT_EQ(Start(c.File, c.Text, c.NodeOption), "");

  EXPECT_EQ(State.NodeNumber, c.Node);
  EXPECT_EQ(State.LocalMode, c.Local);
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::BbsName), c.Bbs);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), c.Caller);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName2), c.Caller2);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerInfo), c.Info);
  EXPECT_EQ(Get(State.Caller, records::caller::SecurityLevel), c.Level);
  // The minutes go into both counters, which start out equal.
  EXPECT_EQ(State.MinutesAvailable, c.Minutes);
  EXPECT_EQ(State.TimeRemaining, c.Minutes);
  EXPECT_EQ(State.GraphicsMode, c.Graphics);
  // The colour text and the graphics mode must agree: it is empty exactly when graphics are off.
  EXPECT_EQ(State.TextColour.empty(), c.Graphics == 0);
  EXPECT_EQ(State.PageLength, c.PageLength);
  EXPECT_EQ(State.CallerRecordNumber, c.Record);
  EXPECT_EQ(State.ConnectSpeed, c.Speed);
  EXPECT_EQ(Get(State.Channel, records::channel::PortSpeed), c.Speed);
  EXPECT_EQ(GetText(State.Caller, records::caller::DefaultProtocol), c.DefaultProtocol);
  if (c.Local == 1) {
    // A local visit must not ask the host for a line at all, so the row's Source, Descriptor and
    // ComPort are not looked at.
    EXPECT_TRUE(LineChoice.Calls.empty());
    EXPECT_EQ(State.ComPort, 0);
    EXPECT_EQ(State.Driver, nullptr);
  } else {
    // This has to stop the test when it fails, since the checks below read Calls[0].
    ASSERT_EQ(LineChoice.Calls.size(), 1u);
    // The port is 9 whatever the file says. For COM2: the request carries port 9, with 2 in its
    // ComPort field.
    EXPECT_EQ(LineChoice.Calls[0].Port, 9);
    EXPECT_EQ(LineChoice.Calls[0].Source, c.Source);
    // The field the source does not use is left uncompared, so its content is no part of what
    // start-up promises.
    if (c.Source != platform::DropLineSource::ComPort) {
      EXPECT_EQ(LineChoice.Calls[0].Descriptor, c.Descriptor);
    } else {
      EXPECT_EQ(LineChoice.Calls[0].ComPort, c.ComPort);
    }
    // The channel driver on its first channel, opened as LoadChannels opens it.
    EXPECT_EQ(State.ComPort, 9);
    EXPECT_EQ(State.CommDriver, 2);
    EXPECT_NE(State.Driver, nullptr);
  }
  // Nothing of the BBS's own is read or made.
  for (const char* file : {"userfile.dat", "control.dat", "bbs.log", "channels.cfg"}) {
    // Absence after start-up shows that nothing was made. As the files are not there to begin
    // with, it also shows that start-up manages without them.
    EXPECT_FALSE(Dir.Exists(file)) << file;
  }
}

// The eleven lines are line type, descriptor, speed, BBS name, record number, real name, alias,
// security level, minutes, graphics and node. Here type 0 makes the visit local, on node 3 with
// record 12.
const std::string kDoor32Local =
    "0\r\n0\r\n0\r\nMystic BBS\r\n12\r\nAnn Smith\r\nannie\r\n30\r\n45\r\n1\r\n3\r\n";
// Linux BBSes write LF line ends and trailing blanks.
const std::string kDoor32Terminal = "1\n7\n38400\nNight Owl  \n4\n\nowl\n20\n90\n0\n2\n";
// Type 2 with descriptor 5 asks for a telnet socket. Graphics 4 comes out as 1, and the last line
// gives node 1, which the node option case overrides with 7.
const std::string kDoor32Telnet = "2\n5\n115200\nSynchronet\n1\nBob Marx\nEDITOR\n255\n60\n4\n1\n";

// The lines set are those the table checks: 1 port, 2 speed, 4 node, 10 name, 11 city, 15 level,
// 19 minutes, 20 graphics, 21 page length, 26 record, 27 protocol, 35 sysop and 36 alias. The rest
// are empty, which must not disturb start-up.
const std::string kDoorSysAnsi = Lines(52, {{1, "COM2:"},
                                            {2, "38400"},
                                            {4, "3"},
                                            {10, "JOHN DOE"},
                                            {11, "LONDON, UK"},
                                            {15, "50"},
                                            {19, "40"},
                                            {20, "GR"},
                                            {21, "23"},
                                            {26, "17"},
                                            {27, "z"},
                                            {35, "SYSOP JANE"},
                                            {36, "JD"}});
const std::string kDoorSysPlain = Lines(36, {{1, "COM0:"},
                                             {2, "0"},
                                             {4, "1"},
                                             {10, "MARY MAJOR"},
                                             {11, "OSLO"},
                                             {15, "10"},
                                             {19, "15"},
                                             {20, "NG"},
                                             {21, "0"},
                                             {26, "2"},
                                             {27, "X"},
                                             {35, "SYSOP"},
                                             {36, ""}});
const std::string kDorInfo =
    "Tape Vault BBS\r\nPAT\r\nMARR\r\nCOM1\r\n19200 BAUD,N,8,1\r\n0\r\nLEE\r\nCHEN\r\n"
    "PERTH, WA\r\n2\r\n100\r\n30\r\n-1\r\n";
const std::string kChainTxt = Lines(31, {{1, "27"},
                                         {2, "EDITOR"},
                                         {3, "Bob Marx"},
                                         {9, "80"},
                                         {10, "25"},
                                         {11, "255"},
                                         {14, "1"},
                                         {16, "2725.50"},
                                         {21, "KB"},
                                         {22, "0"},
                                         {23, "B.U.G. Bytes BBS"},
                                         {24, "Pat Marr"}});

using S = platform::DropLineSource;

// The values are positional and follow the order of DropCase's fields, so a field added in the
// middle has to be added at the same place in each row. Two pairs share a text on purpose:
// kDoor32Telnet with and without a node option, and kDorInfo under the names DORINFO1.DEF and
// dorinfo4.def, which differ only in the node.
INSTANTIATE_TEST_SUITE_P(Files, DropFileTable,
                         ::testing::Values(DropCase{"Door32LocalVisit",
                                                    "DOOR32.SYS",
                                                    kDoor32Local,
                                                    -1,
                                                    3,
                                                    1,
                                                    "Mystic BBS",
                                                    "Ann Smith",
                                                    "annie",
                                                    "",
                                                    30,
                                                    45,
                                                    1,
                                                    24,
                                                    12,
                                                    0,
                                                    S::ComPort,
                                                    -1,
                                                    0,
                                                    ""},
                                           DropCase{"Door32TerminalWithTheAliasForAnEmptyRealName",
                                                    "door32.sys",
                                                    kDoor32Terminal,
                                                    -1,
                                                    2,
                                                    0,
                                                    "Night Owl",
                                                    "owl",
                                                    "owl",
                                                    "",
                                                    20,
                                                    90,
                                                    0,
                                                    24,
                                                    4,
                                                    38400,
                                                    S::Terminal,
                                                    7,
                                                    0,
                                                    ""},
                                           DropCase{"Door32TelnetSocketWithMaxGraphics",
                                                    "DOOR32.SYS",
                                                    kDoor32Telnet,
                                                    -1,
                                                    1,
                                                    0,
                                                    "Synchronet",
                                                    "Bob Marx",
                                                    "EDITOR",
                                                    "",
                                                    255,
                                                    60,
                                                    1,
                                                    24,
                                                    1,
                                                    115200,
                                                    S::TelnetSocket,
                                                    5,
                                                    0,
                                                    ""},
                                           DropCase{"Door32NodeOptionOverridesTheFile",
                                                    "DOOR32.SYS",
                                                    kDoor32Telnet,
                                                    7,
                                                    7,
                                                    0,
                                                    "Synchronet",
                                                    "Bob Marx",
                                                    "EDITOR",
                                                    "",
                                                    255,
                                                    60,
                                                    1,
                                                    24,
                                                    1,
                                                    115200,
                                                    S::TelnetSocket,
                                                    5,
                                                    0,
                                                    ""},
                                           DropCase{"DoorSysAnsiOnCom2",
                                                    "DOOR.SYS",
                                                    kDoorSysAnsi,
                                                    -1,
                                                    3,
                                                    0,
                                                    "the BBS",
                                                    "JOHN DOE",
                                                    "JD",
                                                    "LONDON, UK",
                                                    50,
                                                    40,
                                                    1,
                                                    23,
                                                    17,
                                                    38400,
                                                    S::ComPort,
                                                    -1,
                                                    2,
                                                    "Z"},
                                           DropCase{"DoorSysPlainLocal",
                                                    "door.sys",
                                                    kDoorSysPlain,
                                                    -1,
                                                    1,
                                                    1,
                                                    "the BBS",
                                                    "MARY MAJOR",
                                                    "",
                                                    "OSLO",
                                                    10,
                                                    15,
                                                    0,
                                                    0,
                                                    2,
                                                    0,
                                                    S::ComPort,
                                                    -1,
                                                    0,
                                                    "X"},
                                           DropCase{"DorInfoOneOnCom1",
                                                    "DORINFO1.DEF",
                                                    kDorInfo,
                                                    -1,
                                                    1,
                                                    0,
                                                    "Tape Vault BBS",
                                                    "LEE CHEN",
                                                    "",
                                                    "PERTH, WA",
                                                    100,
                                                    30,
                                                    1,
                                                    24,
                                                    0,
                                                    19200,
                                                    S::ComPort,
                                                    -1,
                                                    1,
                                                    ""},
                                           DropCase{"DorInfoNodeFromItsName",
                                                    "dorinfo4.def",
                                                    kDorInfo,
                                                    -1,
                                                    4,
                                                    0,
                                                    "Tape Vault BBS",
                                                    "LEE CHEN",
                                                    "",
                                                    "PERTH, WA",
                                                    100,
                                                    30,
                                                    1,
                                                    24,
                                                    0,
                                                    19200,
                                                    S::ComPort,
                                                    -1,
                                                    1,
                                                    ""},
                                           DropCase{"ChainTxtLocalWithSecondsAllowed",
                                                    "CHAIN.TXT",
                                                    kChainTxt,
                                                    -1,
                                                    1,
                                                    1,
                                                    "B.U.G. Bytes BBS",
                                                    "Bob Marx",
                                                    "EDITOR",
                                                    "",
                                                    255,
                                                    45,
                                                    1,
                                                    25,
                                                    27,
                                                    0,
                                                    S::ComPort,
                                                    -1,
                                                    0,
                                                    ""}),
                         CaseName());

// The files are written in the reverse of the order in which they are preferred, so a search that
// took the first one made would pick the wrong caller.
TEST_F(DropStartTest, ADirectoryGivesItsFirstDropFileInAnyCase) {
  Dir.Write("node3/chain.txt", kChainTxt);
  Dir.Write("node3/door.sys", kDoorSysPlain);
  Dir.Write("node3/Door32.Sys", kDoor32Local);
  // The refused file stays behind in node3, so the directory searches below also have to pass over
  // a name that is no drop file.
  ASSERT_EQ(Start("node3/readme", "not a drop file"),
            "readme: neither a drop file (DOOR32.SYS, "
            "DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) nor a directory holding one");
  // From here the path names the directory itself, which Start cannot do, so LoadDropFileConfig is
  // called directly. NodeOverride is still the -1 that Start set.
  State.DropFilePath = (Dir.Path() / "node3").string();
  LoadDropFileConfig(State);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), "Ann Smith");

  // Without the DOOR32.SYS, DOOR.SYS comes before CHAIN.TXT.
  std::filesystem::remove(Dir.Path() / "node3/Door32.Sys");
  // The same state is loaded a second time, and the caller of the first load must be replaced.
  LoadDropFileConfig(State);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), "MARY MAJOR");
}

// Both files are in the directory, so the node option alone decides. DORINFO1.DEF would be first
// by name.
TEST_F(DropStartTest, ADirectoryGivesTheNodesOwnDorInfoBeforeTheFirst) {
  Dir.Write("nodes/DORINFO1.DEF", kDorInfo);
  std::string other = kDorInfo;
  // Changes only the caller's first name, three letters for three, so the name alone tells which
  // file was read.
  other.replace(other.find("LEE"), 3, "KIM");
  Dir.Write("nodes/DORINFO5.DEF", other);
  State.DropFilePath = (Dir.Path() / "nodes").string();
  // Has to be set before the load, because the search for the file already depends on it.
  State.NodeOverride = 5;
  LoadDropFileConfig(State);
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), "KIM CHEN");
  EXPECT_EQ(State.NodeNumber, 5);
}

// ---- files start-up refuses

struct BadCase {
  // Names the test, and is what the output operator below prints.
  const char* Name;
  const char* File;
  std::string Text;
  // The whole text Start returns: the file's name without its directory, then the reason. For a
  // bad line the reason has the line's number, counted from 1, and what was expected there.
  const char* Error;
};

std::ostream& operator<<(std::ostream& out, const BadCase& c) {
  return out << c.Name;
}

// Uses the same fixture as the good files, so a refusal is seen through the same start-up call and
// not through a parser alone.
class BadDropFile : public DropStartFixture, public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDropFile, IsRefusedNamingTheLineAndWhatItShouldHold) {
  const BadCase& c = GetParam();
  EXPECT_EQ(Start(c.File, c.Text), c.Error);
  EXPECT_EQ(State.Driver, nullptr);
  EXPECT_TRUE(LineChoice.Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadDropFile,
    ::testing::Values(
        BadCase{"Door32Short", "DOOR32.SYS", "2\n5\n38400\nBBS\n1\n",
                "DOOR32.SYS: line 6: expected the caller's real name"},
        BadCase{"Door32LevelNotANumber", "DOOR32.SYS",
                "2\n5\n38400\nBBS\n1\nBob\nbob\nhigh\n60\n1\n1\n",
                "DOOR32.SYS: line 8: expected a security level 0 to 32767"},
        BadCase{"Door32UnknownLineType", "DOOR32.SYS",
                "3\n5\n38400\nBBS\n1\nBob\nbob\n10\n60\n1\n1\n",
                "DOOR32.SYS: line 1: expected a line type 0 (local), 1 (serial) or 2 (telnet)"},
        BadCase{"Door32TelnetOnNodeZero", "DOOR32.SYS",
                "2\n5\n38400\nBBS\n1\nBob\nbob\n10\n60\n1\n0\n",
                "DOOR32.SYS: line 11: expected a node number 1 to 64 (node 0 is the local "
                "console, not a telnet line)"},
        BadCase{"Door32NodeOutOfRange", "DOOR32.SYS",
                "2\n5\n38400\nBBS\n1\nBob\nbob\n10\n60\n1\n65\n",
                "DOOR32.SYS: line 11: expected a node number 0 to 64"},
        BadCase{"DoorSysUnknownGraphics", "DOOR.SYS",
                Lines(36, {{1, "COM1:"},
                           {2, "2400"},
                           {4, "1"},
                           {15, "1"},
                           {19, "5"},
                           {20, "ZZ"},
                           {21, "24"},
                           {26, "1"}}),
                "DOOR.SYS: line 20: expected GR (ANSI), NG or 7E (plain)"},
        BadCase{"DoorSysPortNotAPort", "DOOR.SYS", Lines(36, {{1, "LPT1:"}}),
                "DOOR.SYS: line 1: expected a port COM0 to COM64 (COM0 or 0 for a local visit)"},
        BadCase{"DorInfoMinutesMissing", "DORINFO1.DEF",
                "BBS\nA\nB\nCOM1\n2400\n0\nC\nD\nE\n1\n10\n",
                "DORINFO1.DEF: line 12: expected minutes left"},
        BadCase{"ChainTxtEmpty", "CHAIN.TXT", "",
                "CHAIN.TXT: line 1: expected a caller record "
                "number"},
        BadCase{"NotADropFileName", "DOOR.TXT", "0\n",
                "DOOR.TXT: neither a drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) "
                "nor a directory holding one"}),
    CaseName());

TEST_F(DropStartTest, ALineTheHostRefusesEndsStartUpNamingLineTwo) {
  LineChoice.Refusal = "descriptor 5 is not open";
  EXPECT_EQ(Start("DOOR32.SYS", kDoor32Telnet), "DOOR32.SYS: line 2: descriptor 5 is not open");
  // The driver is set only once the host has accepted the line, so a refusal leaves none behind.
  EXPECT_EQ(State.Driver, nullptr);
}

TEST_F(DropStartTest, ANodeOptionOfZeroWithACallersLineIsRefused) {
  EXPECT_EQ(Start("DOOR32.SYS", kDoor32Telnet, 0),
            "DOOR32.SYS: node 0 is the local console, but the drop file names a caller's line");
}

// A line of any length costs bounded memory and reads as its first bytes.
TEST_F(DropStartTest, AnOverlongLineIsCutNotRefused) {
  std::string text = kDoor32Local;
  // The 9 is the length of the name being replaced. The line grows to 100000 letters, and the
  // lines after it must still be read from their right places.
  text.replace(text.find("Ann Smith"), 9, std::string(100000, 'A'));
  ASSERT_EQ(Start("DOOR32.SYS", text), "");
  // 40 characters are what the record keeps of the name.
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), std::string(40, 'A'));
}

// The drop file's texts are shown on both screens: no terminal sequence or colour code of
// the file's reaches either.
TEST_F(DropStartTest, ControlBytesInTheTextsBecomeBlanks) {
  std::string text = kDoor32Local;
  // The escape byte and the colour byte 3 each become a blank, while the printable "[2J" and "4"
  // stay as harmless text. The 0x7f at the end becomes a blank too, which does not show in the
  // name read back. The literal is split after \x03 because the 4 would otherwise be read as a
  // further hex digit of the same byte.
  text.replace(text.find("Ann Smith"), 9,
               "Ann\x1b[2J\x03"
               "4Smith\x7f");
  ASSERT_EQ(Start("DOOR32.SYS", text), "");
  EXPECT_EQ(GetText(State.Caller, records::caller::CallerName), "Ann [2J 4Smith");
}

// ---- quorl.conf

TEST_F(DropStartTest, QuorlConfGivesWhatTheDropFileLacks) {
  // No QUORL_CONF is set here, so this is the file start-up finds by itself. The drop file names a
  // BBS as well, which lets the test show which of the two wins.
  Dir.Write("quorl.conf",
            "# the door's settings\n"
            "bbs-name = Tape Vault\n"
            "sysop-name = Pat\n"
            "idle-seconds = 30\n"
            "press-key-prompt = [Hit a key]\n"
            "text-colour = 5\n"
            "page-length = 0\n"
            "text-dir = screens\n"
            "sys-path-9 = C:\\PROTO\n"
            "log = activity.log\n"
            "protocol = X Xmodem sx %3 <COM%1 >COM%1\n"
            "protocol = Y \"Ymodem batch\" sb %3 <COM%1 >COM%1\n");
  ASSERT_EQ(Start("DOOR32.SYS", kDoor32Local), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::BbsName), "Tape Vault");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "Pat");
  EXPECT_EQ(State.IdleTimeout, 90);  // raised as MAIN.CFG's is
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::PressKeyPrompt), "[Hit a key]");
  EXPECT_EQ(State.TextColour, ColourCodeText(5));
  // A 0 is a value of its own here and must not be taken for "not set", which would give 24.
  EXPECT_EQ(State.PageLength, 0);
  // The closing slash is added by start-up, since the conf has "screens" without one.
  EXPECT_EQ(State.TextDir, "screens/");
  // Unlike text-dir, the path is kept exactly as written, with no separator added.
  EXPECT_EQ(GetText(State.SysPaths, records::syspaths::SysPath9), "C:\\PROTO");
  // The two protocol lines take the place of the built-in Z entry and do not add to it; otherwise
  // there would be three. They keep the order of the file.
  ASSERT_EQ(State.Protocols.size(), 2u);
  // The quotes let a name hold a blank and are not part of it.
  EXPECT_EQ(GetText(State.Protocols[1], records::protocol::Name), "Ymodem batch");
  EXPECT_EQ(GetText(State.Protocols[1], records::protocol::Command), "sb %3 <COM%1 >COM%1");

  // The log quorl.conf names gets the lines bbs.log would.
  WriteLog(State, "Carrier Lost!");
  // The 3 is the node from the last line of the drop file.
  EXPECT_EQ(Dir.Read("activity.log"), "CH 3 Carrier Lost!\r\n");
}

// quorl.conf supplies what the drop file lacks; a name it sets wins over the file's.
TEST_F(DropStartTest, TheSysopsNameIsTheConfsElseTheDropFilesElseSysop) {
  // The starts below run on one state, so each also shows that the sysop's name of the one before
  // does not linger.
  ASSERT_EQ(Start("DOOR.SYS", kDoorSysAnsi), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "SYSOP JANE");
  ASSERT_EQ(Start("DORINFO1.DEF", kDorInfo), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "PAT MARR");
  // Written only now, because the two starts above need the conf to be absent. The drop file stays
  // the same, so the changed names can only come from here.
  Dir.Write("quorl.conf", "sysop-name = Kim\nbbs-name = Tape Vault\n");
  ASSERT_EQ(Start("DORINFO1.DEF", kDorInfo), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "Kim");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::BbsName), "Tape Vault");
}

// A missing quorl.conf is no error as long as QUORL_CONF does not point at one.
TEST_F(DropStartTest, WithoutQuorlConfEveryKeyHasItsDefault) {
  ASSERT_EQ(Start("DOOR32.SYS", kDoor32Local), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "Sysop");
  EXPECT_EQ(State.IdleTimeout, 300);
  EXPECT_EQ(State.TextDir, "");
  // One protocol is offered even with nothing configured, so that a visit can transfer files.
  ASSERT_EQ(State.Protocols.size(), 1u);
  EXPECT_EQ(GetText(State.Protocols[0], records::protocol::Key), "Z");
  EXPECT_EQ(GetText(State.Protocols[0], records::protocol::Command), "sz -b %3 <COM%1 >COM%1");
  // No log: nothing is written anywhere.
  WriteLog(State, "Carrier Lost!");
  // bbs.log is the name used with a BBS's own files. A visit from a drop file must not fall back
  // to it.
  EXPECT_FALSE(Dir.Exists("bbs.log"));
}

TEST_F(DropStartTest, QuorlConfAtTheEnvironmentsPathMustBeThere) {
  // Points at a file that is not there yet. A path given on purpose has to be readable, so
  // start-up refuses where it would otherwise use the defaults.
  Environment.Values["QUORL_CONF"] = (Dir.Path() / "etc/quorl.conf").string();
  // Only the first 24 characters are compared, up to "cannot be re", so the wording after that is
  // left open.
  EXPECT_EQ(Start("DOOR32.SYS", kDoor32Local).substr(0, 24), "quorl.conf: cannot be re");
  Dir.Write("etc/quorl.conf", "sysop-name = Kim\n");
  // The variable is unchanged, and the file being there is all it takes for the same start to
  // succeed.
  EXPECT_EQ(Start("DOOR32.SYS", kDoor32Local), "");
  EXPECT_EQ(GetText(State.MainConfig, records::mainconfig::SysopName), "Kim");
}

struct ConfCase {
  const char* Name;
  // A single line of quorl.conf, put behind two others by the test.
  const char* Line;
  // The key and the reason joined with ": ", which are two separate fields in ConfProblem.
  const char* Problem;
};

std::ostream& operator<<(std::ostream& out, const ConfCase& c) {
  return out << c.Name;
}

// Needs no door state, since ReadDoorConf works on lines already in memory.
class BadConf : public ::testing::TestWithParam<ConfCase> {};

TEST_P(BadConf, IsReportedByKeyAndLine) {
  DoorConf conf;
  ConfProblem problem;
  // The comment and the empty line are accepted but still counted, so the faulty line is number 3
  // and the sysop finds it under that number in an editor.
  ASSERT_FALSE(ReadDoorConf({"# comment", "", GetParam().Line}, conf, problem));
  EXPECT_EQ(problem.Line, 3);
  // The key is filled in even when the line has no equals sign: for "bbs-name Tape" it is the
  // first word.
  EXPECT_EQ(problem.Key + ": " + problem.Reason, GetParam().Problem);
}

// Several rows sit just past a limit: names of 41 characters where 40 are allowed, and colour 36
// where 35 is the highest. The long command has 53 characters against a limit of 48. An empty name
// is refused both with and without a blank after the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadConf,
    ::testing::Values(
        ConfCase{"UnknownKey", "colour = 3", "colour: is not a setting of quorl.conf"},
        ConfCase{"NoEquals", "bbs-name Tape", "bbs-name: needs the form key = value"},
        ConfCase{"IdleNotANumber", "idle-seconds = 5m",
                 "idle-seconds: needs a number of seconds 0 to 86400"},
        ConfCase{"ColourOutOfRange", "prompt-colour = 36",
                 "prompt-colour: needs a colour number 1 to 35"},
        ConfCase{"BbsNameTooLong", "bbs-name = 12345678901234567890123456789012345678901",
                 "bbs-name: longer than 40 characters"},
        ConfCase{"SysopNameTooLong", "sysop-name = 12345678901234567890123456789012345678901",
                 "sysop-name: longer than 40 characters"},
        ConfCase{"SysopNameEmpty", "sysop-name =", "sysop-name: needs a text"},
        ConfCase{"BbsNameEmpty", "bbs-name = ", "bbs-name: needs a text"},
        ConfCase{"ProtocolWithoutCommand", "protocol = Z Zmodem",
                 "protocol: needs KEY NAME COMMAND (NAME one word or in double quotes)"},
        ConfCase{"ProtocolQuoteOpen", "protocol = Z \"Zmodem sz %3",
                 "protocol: needs KEY NAME COMMAND (NAME one word or in double quotes)"},
        ConfCase{"ProtocolCommandTooLong",
                 "protocol = Z Zmodem sz -b %3 <COM%1 >COM%1 and forty more characters here",
                 "protocol: command longer than 48 characters"}),
    CaseName());

// ---- the visit writes no BBS file

TEST_F(DropStartTest, LevelAndProtocolChangesHoldForTheVisitOnly) {
  ASSERT_EQ(Start("DOOR32.SYS", kDoor32Local), "");
  // The update reports Written although there is no userfile.dat, so code that checks the result
  // works the same for both kinds of start-up.
  EXPECT_EQ(UpdateCallerRecord(State,
                               [](records::CallerRecord& r) {
                                 // The level was 30 from the drop file, so reading back 35 shows
                                 // that the change reached the record in memory.
                                 records::Set(r, records::caller::SecurityLevel, int16_t{35});
                               }),
            RecordUpdate::Written);
  EXPECT_EQ(Get(State.Caller, records::caller::SecurityLevel), 35);
  // The node's action would go to control.dat in a visit from the BBS's own files. Here it too
  // reports success without making that file.
  EXPECT_EQ(SetNodeAction(State, "Downloading"), RecordUpdate::Written);
  EXPECT_FALSE(Dir.Exists("userfile.dat"));
  EXPECT_FALSE(Dir.Exists("control.dat"));
}

}  // namespace
}  // namespace quorl::testing
