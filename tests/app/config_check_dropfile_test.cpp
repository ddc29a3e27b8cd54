// quorl --check -d on a small drop-file site on disk, with the host's real answers: the
// door's file system, its command interpreter finding a TAPE and an sz of the test's own,
// a pseudo-terminal as the drop file's COM1. The site holds none of the BBS's own files,
// so a check of one of them would fail. Each broken configuration gives its line and exit
// code, and no check writes anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config_check.h"
#include "platform/posix/check/posix_config_probe.h"
#include "platform/posix/posix_files.h"
#include "support/case_name.h"
#include "support/check_site.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

// Stands in for the real TAPE and checks its own arguments: it exits 2 if the first is not CHECK,
// 1 if the second is not /v=VOL1, and 0 otherwise. The volume therefore passes only when the check
// runs exactly "TAPE CHECK /v=VOL1", and the name here must stay in step with VOL1 in the
// fixture's QUORL2.CFG.
constexpr const char* kTape =
    "#!/bin/sh\n[ \"$1\" = CHECK ] || exit 2\n[ \"$2\" = /v=VOL1 ] || exit 1\nexit 0\n";

// DOOR.SYS of an ANSI caller on COM1, node 3; `replaced` puts other text on some lines.
std::string DoorSys(const std::map<int, std::string>& replaced = {}) {
  // The keys are line numbers counted from 1, as in the check's own messages. A line with no entry
  // comes out blank, so only the lines with a value are listed.
  std::map<int, std::string> lines{{1, "COM1:"}, {2, "38400"}, {4, "3"},    {10, "MARY MAJOR"},
                                   {11, "OSLO"}, {15, "20"},   {19, "120"}, {20, "GR"},
                                   {21, "0"},    {26, "1"},    {27, ""},    {35, "SYSOP"},
                                   {36, "MM"}};
  // A replacement overwrites the default of the same line or fills a blank one: {15, "high"} takes
  // the place of "20". A number outside 1 to 52 has no effect, since the loop below never looks it
  // up.
  for (const auto& [n, text] : replaced) lines[n] = text;
  std::string text;
  // All 52 lines are written, blank ones included, because the reader finds a value by its
  // position; dropping one would shift every later value.
  for (int n = 1; n <= 52; ++n) {
    const auto found = lines.find(n);
    text += (found == lines.end() ? std::string() : found->second) + "\r\n";
  }
  return text;
}

// DOOR32.SYS of a caller on node 2 reached through descriptor fd, of the given type.
std::string Door32(int type, int fd) {
  // The first two lines carry the arguments; the last line is the node, which is why the cases
  // using this file expect "node 2" where DOOR.SYS gives node 3. In the cases below type 2 stands
  // for a socket and type 0 for a local visit.
  return std::to_string(type) + "\r\n" + std::to_string(fd) +
         "\r\n38400\r\nThe Tape Vault\r\n1\r\nBob Marx\r\nbob\r\n50\r\n120\r\n1\r\n2\r\n";
}

constexpr const char* kConf =
    "# the test site\n"
    "bbs-name = The Tape Vault\n"
    "text-dir = TEXT\n"
    "log = LOGS/activity.log\n"
    "protocol = Z Zmodem sz -b %3 <COM%1 >COM%1\n";

// The constructor lays out a site that passes every check, so a case has to make only the one
// change it is about. Cases may change files, Environment, DropPath and Node, all before Check()
// runs.
class DropSiteFixture : public CheckSite {
 public:
  DropSiteFixture() {
    Write("node3/DOOR.SYS", DoorSys());
    Write("quorl.conf", kConf);
    Write("TEXT/quorlhlp.MNU", "{14}Help\r\n");
    Write("TEXT/STORM.TXT", "Storm\r\n");
    // LOGS and RESTORE hold no file at the start, so nothing written here would bring them into
    // being. The log check needs the first and the RestoreDir check the second.
    fs::create_directories(At("LOGS"));
    fs::create_directories(At("RESTORE"));
    Write("QUORL1.CFG", "QUORLCFG_SYS1\r\nRESTORE\\\r\n1\r\n");
    // The list file is named with a backslash, as the door's configuration writes paths, while the
    // file itself is created below with a host path. VOL1 here is the volume name the TAPE script
    // accepts.
    Write("QUORL2.CFG", "QUORLCFG_VOL1\r\n1\r\nV1\r\nD1\r\nVOL1\r\n\\\r\nLISTS\\VOL1.LST\r\n");
    Write("LISTS/VOL1.LST", "README.TXT\r\n");
    Program("bin/TAPE", kTape);
    Program("bin/sz", "#!/bin/sh\nexit 0\n");
  }

  // DropPath and Node are read through this when the check runs, so values a case sets after
  // construction take effect.
  std::vector<CheckFinding> Check() {
    return RunCheck([this](const Host& host, platform::ConfigProbe& probe) {
      return CheckDropFileConfiguration(host, probe, DropPath, Node);
    });
  }

  // Names the directory, so the check has to find the drop file inside it; a case may name the
  // file itself instead.
  std::string DropPath = "node3";
  // With -1 the node comes from the drop file, 3 in DOOR.SYS. A value of 0 asks for the local
  // console, which clashes with a drop file that names a line.
  int Node = -1;
};

TEST(DropSiteCheck, GoodSitePassesEveryCheckWithoutAnyBbsFileAndWritesNothing) {
  DropSiteFixture f;
  const auto before = f.Snapshot();
  const std::vector<CheckFinding> findings = f.Check();

  const std::string all = Lines(findings);
  EXPECT_EQ(CheckExitCode(findings), 0) << all;
  // Exit code 0 is not enough here, because warnings also end with 0; each finding has to be Ok in
  // its own right.
  for (const CheckFinding& finding : findings) {
    EXPECT_EQ(finding.Level, CheckLevel::Ok) << FindingText(finding);
  }
  // In these lines @ stands for the site's directory, which Placed fills in before the comparison.
  // The terminal's path is joined in directly from LinePath.
  for (const std::string& line : std::vector<std::string>{
           "ok   drop file node3/DOOR.SYS (host path @/node3/DOOR.SYS): DOOR.SYS for node 3, "
           "caller MARY MAJOR",
           "ok   node 3 line COM1 (host path " + f.LinePath + "): QUORL_COM1=" + f.LinePath +
               " opens",
           "ok   quorl.conf (host path @/quorl.conf): 1 protocol",
           "ok   quorl.conf text-dir TEXT/ (host path @/TEXT): directory",
           "ok   quorl.conf text-dir TEXT/ quorlhlp (host path @/TEXT/quorlhlp.MNU): "
           "quorlhlp.MNU",
           "ok   quorl.conf text-dir TEXT/ STORM.TXT (host path @/TEXT/STORM.TXT): found",
           "ok   quorl.conf log LOGS/activity.log (host path @/LOGS/activity.log): its directory "
           "is writable",
           "ok   quorl.conf protocol Z program sz (host path @/bin/sz): found",
           "ok   QUORL1.CFG RestoreDir RESTORE\\ (host path @/RESTORE): directory, writable",
           "ok   TAPE CHECK /v=VOL1 (host path @/bin/TAPE): the volume opens",
           "ok   lock directory (host path @/locks): writable",
       }) {
    // The added newline makes the match run to the end of the output line, so extra text after the
    // expected words fails the test. The order of the findings is not tested.
    const std::string expected = f.Placed(line) + "\n";
    EXPECT_NE(all.find(expected), std::string::npos) << "no line\n" << expected << "in\n" << all;
  }
  // None of these files is on the site. Their names must not appear at all, not even in a passing
  // line, since a drop-file site has to work without them.
  for (const char* bbsFile : {"syspaths.cfg", "MAIN.CFG", "channels.cfg", "control.dat",
                              "userfile.dat", "download.cfg"}) {
    EXPECT_EQ(all.find(bbsFile), std::string::npos) << bbsFile << " was checked:\n" << all;
  }
  EXPECT_EQ(f.Snapshot(), before) << "the check wrote something";
}

// ---- Configurations of a drop-file site

using DropSiteCase = BrokenSite<DropSiteFixture>;

// Each entry of the table below runs as a separate test on a site of its own.
class DropSiteCheckTest : public ::testing::TestWithParam<DropSiteCase> {};

// The case carries all that differs between tests: the change to the site, the line to expect and
// the exit code.
TEST_P(DropSiteCheckTest, GivesItsLineAndExitCodeAndWritesNothing) {
  ExpectBrokenSite(GetParam());
}

// Each entry gives the test's name, the change to the good site, the expected line and the exit
// code. A FAIL line goes with 1, while warn and ok lines go with 0, so some entries show a
// variation that is accepted rather than a broken site.
INSTANTIATE_TEST_SUITE_P(
    Table, DropSiteCheckTest,
    ::testing::Values(
        // The drop file, read by the visit's own reader.
        DropSiteCase{"MissingDropFile", [](auto& f) { f.Remove("node3/DOOR.SYS"); },
                     "FAIL drop file node3 (host path @/node3): neither a drop file (DOOR32.SYS, "
                     "DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) nor a directory holding one",
                     1},
        DropSiteCase{"BadLineOfTheDropFile",
                     [](auto& f) {
                       f.Write("node3/DOOR.SYS", DoorSys({{15, "high"}}));
                     },
                     "FAIL drop file node3/DOOR.SYS (host path @/node3/DOOR.SYS): line 15: "
                     "expected a security level 0 to 32767",
                     1},
        DropSiteCase{"DropFileNamedInLowerCase",
                     [](auto& f) {
                       // The upper-case file goes first; otherwise a case-sensitive file system
                       // would hold both, and the result could come from the wrong one.
                       f.Remove("node3/DOOR.SYS");
                       f.Write("node3/door.sys", DoorSys());
                       // Naming the file directly tests that its kind is told from the name
                       // without regard to case: the finding still says DOOR.SYS.
                       f.DropPath = "node3/door.sys";
                     },
                     "ok   drop file node3/door.sys (host path @/node3/door.sys): DOOR.SYS for "
                     "node 3, caller MARY MAJOR",
                     0},
        DropSiteCase{"NodeZeroWithACallersLine", [](auto& f) { f.Node = 0; },
                     "FAIL drop file node3/DOOR.SYS (host path @/node3/DOOR.SYS): node 0 is the "
                     "local console, but the drop file names a caller's line",
                     1},
        // The line it names.
        DropSiteCase{"ComPortOnALineThatIsNoTerminal",
                     [](auto& f) { f.Environment.Values["QUORL_COM1"] = f.At("quorl.conf"); },
                     "FAIL node 3 line COM1 (host path @/quorl.conf): QUORL_COM1=@/quorl.conf: "
                     "not a terminal device",
                     1},
        DropSiteCase{"QuorlLineWinsOverTheComPort",
                     [](auto& f) { f.Environment.Values["QUORL_LINE"] = "/nonexistent/tty"; },
                     "FAIL node 3 line COM1 (host path /nonexistent/tty): "
                     "QUORL_LINE=/nonexistent/tty: No such file or directory",
                     1},
        DropSiteCase{"Door32SocketTheBbsHandsOverOnlyAtCallTime",
                     [](auto& f) {
                       // DOOR.SYS has to go, or node3 would hold two drop files and the result
                       // would depend on which one the search prefers.
                       f.Remove("node3/DOOR.SYS");
                       // 987 is a number high enough that the test process is not expected to have
                       // it open. A closed descriptor gives only a warning, as the BBS may still
                       // supply it when it starts the door.
                       f.Write("node3/DOOR32.SYS", Door32(2, 987));
                     },
                     "warn node 2 line descriptor 987: descriptor 987 is not open here; only the "
                     "program that starts the door hands it over",
                     0},
        DropSiteCase{"QuorlLineWinsOverTheDescriptor",
                     [](auto& f) {
                       f.Remove("node3/DOOR.SYS");
                       f.Write("node3/DOOR32.SYS", Door32(2, 987));
                       // The drop file is the same as in the 987 case above, yet the result is ok:
                       // with QUORL_LINE set, the closed descriptor no longer matters. The # in
                       // the expected line stands for LinePath.
                       f.Environment.Values["QUORL_LINE"] = f.LinePath;
                     },
                     "ok   node 2 line descriptor 987 (host path #): QUORL_LINE=# opens", 0},
        DropSiteCase{"Door32SocketThatIsOpenButNoSocket",
                     [](auto& f) {
                       f.Remove("node3/DOOR.SYS");
                       // Descriptor 1 is open in every test run, and a socket in none.
                       f.Write("node3/DOOR32.SYS", Door32(2, 1));
                     },
                     "FAIL node 2 line descriptor 1: descriptor 1 is not a socket", 1},
        DropSiteCase{"Door32Local",
                     [](auto& f) {
                       f.Remove("node3/DOOR.SYS");
                       // Type 0 means there is no line, so descriptor 0 is not examined even
                       // though the number is a valid one.
                       f.Write("node3/DOOR32.SYS", Door32(0, 0));
                     },
                     "ok   node 2 line: none: a local visit on the sysop's console", 0},
        // quorl.conf, read by the visit's own reader, and what it names.
        DropSiteCase{"BadQuorlConfKey",
                     [](auto& f) { f.Write("quorl.conf", std::string(kConf) + "colour = 3\n"); },
                     "FAIL quorl.conf (host path @/quorl.conf): line 6: colour is not a setting "
                     "of quorl.conf",
                     1},
        DropSiteCase{"NamedQuorlConfThatIsMissing",
                     [](auto& f) { f.Environment.Values["QUORL_CONF"] = f.At("elsewhere.conf"); },
                     "FAIL @/elsewhere.conf (host path @/elsewhere.conf): cannot be read", 1},
        DropSiteCase{"NoQuorlConfGivesTheDefaults",
                     [](auto& f) {
                       f.Remove("quorl.conf");
                       // Without quorl.conf the text directory is the door's own, so the screen
                       // goes in the site's root. With the ANS form present, the warning names
                       // only the two missing forms; without it the message would be the "none of"
                       // one.
                       f.Write("quorlhlp.ANS", "help\r\n");
                     },
                     "warn quorl.conf text-dir (the door's directory) quorlhlp (host path @): no "
                     "quorlhlp.MNU and no quorlhlp.ASC: callers without ANSI see no help screen",
                     0},
        DropSiteCase{"ProtocolProgramNotOnPath",
                     [](auto& f) {
                       // The Z entry stays and a second protocol is added, so the failure can come
                       // only from sb, which the fixture does not put in bin as it does sz.
                       f.Write("quorl.conf",
                               std::string(kConf) + "protocol = Y \"Ymodem batch\" sb %3\n");
                     },
                     "FAIL quorl.conf protocol Y program sb: sb is not on the door's PATH", 1},
        DropSiteCase{"MissingTextDir", [](auto& f) { f.Remove("TEXT"); },
                     "FAIL quorl.conf text-dir TEXT/ (host path @/TEXT): directory not found", 1},
        DropSiteCase{"TextDirWithoutItsScreens",
                     [](auto& f) {
                       // The TEXT directory itself remains, which sets this case apart from
                       // MissingTextDir. Exit code 0 also shows that a missing STORM.TXT is no
                       // failure.
                       f.Remove("TEXT/quorlhlp.MNU");
                       f.Remove("TEXT/STORM.TXT");
                     },
                     "warn quorl.conf text-dir TEXT/ quorlhlp (host path @/TEXT): none of "
                     "quorlhlp.MNU, quorlhlp.ANS, quorlhlp.ASC: the help screen is empty",
                     0},
        DropSiteCase{"LogInAMissingDirectory", [](auto& f) { f.Remove("LOGS"); },
                     "FAIL quorl.conf log LOGS/activity.log (host path @/LOGS/activity.log): its "
                     "directory @/LOGS: directory not found",
                     1},
        // The checks both ways of starting share.
        DropSiteCase{"MissingQuorl2", [](auto& f) { f.Remove("QUORL2.CFG"); },
                     "FAIL QUORL2.CFG (host path @/QUORL2.CFG): FILE QUORL2.CFG  NOT FOUND!!!", 1},
        DropSiteCase{"RestoreDirThatIsTheTextDir",
                     [](auto& f) { f.Write("QUORL1.CFG", "QUORLCFG_SYS1\r\nTEXT\\\r\n1\r\n"); },
                     "FAIL QUORL1.CFG (host path @/QUORL1.CFG): RESTOREDIR TEXT\\ IS THE BBS "
                     "TEXTDIR!!",
                     1},
        DropSiteCase{"TapeNotOnPath", [](auto& f) { f.Remove("bin/TAPE"); },
                     "FAIL PATH TAPE: TAPE is not on the door's PATH", 1},
        DropSiteCase{"LockDirectoryThatIsAFile",
                     [](auto& f) {
                       // A plain file takes the name of the lock directory, so it cannot be used
                       // as one. The tmp directory is made beforehand because the fallback,
                       // tmp/quorl-locks, lies inside it.
                       f.Write("locks", "x");
                       fs::create_directory(f.At("tmp"));
                     },
                     "warn lock directory (host path @/tmp/quorl-locks): used, since @/locks is "
                     "not a directory",
                     0}),
    CaseName{});

// Without QUORL_LINE or QUORL_COMn a COMn port is the door's standard input and output,
// which the BBS hands over at call time; the check says what they are here.
TEST(DropSiteCheck, ComPortWithoutASettingIsTheStandardInputAndOutput) {
  DropSiteFixture f;
  // The good site finds its terminal through this variable; without it, and with no QUORL_LINE,
  // the port falls back to standard input and output.
  f.Environment.Values.erase("QUORL_COM1");
  const std::vector<CheckFinding> findings = f.Check();
  const std::string all = Lines(findings);
  // The expected text stops after "(here " because what follows depends on how the test run was
  // started: a terminal, a pipe or a file. For the same reason the exit code must be 0 whichever
  // it is.
  EXPECT_NE(all.find("ok   node 3 line COM1: the door's standard input and output, as the BBS "
                     "hands them over (here "),
            std::string::npos)
      << all;
  EXPECT_EQ(CheckExitCode(findings), 0) << all;
}

// A descriptor the BBS has handed over, open and of its kind, is the caller's line.
TEST(DropSiteCheck, Door32DescriptorThatIsAnOpenSocketPasses) {
  DropSiteFixture f;
  int pair[2];
  // A real socket pair gives a descriptor that is open and of the right kind. ASSERT ends the test
  // on failure, before the unset numbers could reach the drop file or close. SOCK_CLOEXEC keeps
  // both ends out of programs the check runs, such as TAPE.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  f.Remove("node3/DOOR.SYS");
  f.Write("node3/DOOR32.SYS", Door32(2, pair[0]));
  const std::vector<CheckFinding> findings = f.Check();
  // Both ends stay open until the check has finished, since it examines the live descriptor;
  // closed earlier, it would give the "not open here" warning instead.
  close(pair[0]);
  close(pair[1]);
  const std::string all = Lines(findings);
  // The number is whatever the system handed out, so the expected line is built from pair[0]. The
  // closing newline rules out any text after "a socket".
  EXPECT_NE(
      all.find("ok   node 2 line descriptor " + std::to_string(pair[0]) + ": open, a socket\n"),
      std::string::npos)
      << all;
  EXPECT_EQ(CheckExitCode(findings), 0) << all;
}

}  // namespace
}  // namespace quorl::testing
