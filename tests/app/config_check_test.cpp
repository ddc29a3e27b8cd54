// quorl --check on a small BBS on disk, with the host's real answers: the door's file
// system, its command interpreter running a TAPE and an sz of the test's own, a
// pseudo-terminal as node 1's line. Each broken configuration gives its line and exit code,
// and no check writes anything.
#include "app/config_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "platform/posix/check/posix_config_probe.h"
#include "platform/posix/posix_files.h"
#include "support/case_name.h"
#include "support/check_site.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
namespace bw = bbswriter;

// A TAPE that opens every volume but BAD, as the reference one answers CHECK.
constexpr const char* kTape =
    "#!/bin/sh\n"
    "[ \"$1\" = CHECK ] || exit 2\n"
    "[ \"$2\" = /v=BAD ] && { echo 'opening the volume...' >&2;"
    " echo 'TAPE: volume BAD: wrong repository password' >&2; exit 1; }\n"
    "echo 'nothing on standard output counts'\n"
    "exit 0\n";
// Tape software that knows no CHECK command.
constexpr const char* kTapeWithoutCheck =
    "#!/bin/sh\necho 'TAPE: unknown command CHECK' >&2\necho 'usage: TAPE ...' >&2\nexit 2\n";

// The constructor lays out a configuration that passes, and a test or table case then breaks one
// part of it before calling Check. CheckSite supplies what is used but not declared here, among it
// At, Write, Program, Remove, Environment and Snapshot. A change to the good layout can therefore
// shift the expected finding of many cases at once.
class ConfigCheckFixture : public CheckSite {
 public:
  ConfigCheckFixture() {
    bw::WriteSysPaths(At("syspaths.cfg"), {"C:\\DATA", "C:\\TEXT", "C:\\NODES", ""});
    bw::WriteMainConfig(At("MAIN.CFG"), {});
    std::vector<bw::ChannelSpec> channels(4);
    // The records get ports 1 to 4 in order. The first one holds port 1, which is the COM1 that
    // node 1's findings name.
    for (int n = 0; n < 4; ++n) channels[static_cast<std::size_t>(n)].PortNumber = int16_t(n + 1);
    bw::WriteChannels(At("channels.cfg"), channels);
    bw::WriteUserFile(At("DATA/userfile.dat"), {bw::CallerSpec{}});
    // Five records for four nodes: the check wants one more than NodeCount, as
    // ControlFileShorterThanTheNodes shows with its "NodeCount 4 needs 5".
    bw::WriteControl(At("NODES/control.dat"), std::vector<bw::NodeSpec>(5));
    bw::WriteDownloads(At("download.cfg"), {{"Z", "Zmodem", 0, "sz -b %3 <COM%1 >COM%1"}});
    fs::create_directories(At("TEXT"));
    fs::create_directories(At("RESTORE"));
    // Three lines in fixed order: the file's id, RestoreDir with its closing backslash, and the
    // tape type. SetQuorl1 writes the same form when a case needs other values.
    Write("QUORL1.CFG", "QUORLCFG_SYS1\r\nC:\\RESTORE\\\r\n1\r\n");
    Write("QUORL2.CFG", Volumes(2, "VOL2"));
    Write("LISTS/VOL1.LST", "README.TXT\r\n");
    Write("LISTS/VOL2.LST", "ORDERS.TXT\r\n");
    Program("bin/TAPE", kTape);
    Program("bin/sz", "#!/bin/sh\nexit 0\n");
    // Drive C: is the only drive given a directory here. A path on D: in a configuration file is
    // therefore a fault, which the list file case relies on.
    Environment.Values["QUORL_DRIVE_C"] = Dir.Path().string();
    Environment.Values["QUORL_TAPE_LIBRARY"] = At("TAPES").string();
  }

  // QUORL2.CFG with `count` and the lines of two volumes, the second with its own id.
  static std::string Volumes(int count, const std::string& secondId) {
    // The count is written as given, but the lines of two volumes always follow, five lines to
    // each. Volumes(3, "VOL2") thus promises a volume that is not there, and Volumes(1, "VOL2")
    // leaves the second one unread. The second id is a parameter so that a case can pass BAD, the
    // one volume kTape refuses.
    return "QUORLCFG_VOL1\r\n" + std::to_string(count) +
           "\r\nV1\r\nD1\r\nVOL1\r\n\\\r\nC:\\LISTS\\VOL1.LST\r\n"
           "V2\r\nD2\r\n" +
           secondId + "\r\n\\\r\nC:\\LISTS\\VOL2.LST\r\n";
  }

  // Shortens a file in place to `size` bytes. A size of 3 * 106 = 318 leaves control.dat with
  // three whole records, and 0 leaves channels.cfg present but without a record. The file must
  // exist, since resize_file throws otherwise.
  void Cut(const std::string& relative, std::uintmax_t size) const {
    fs::resize_file(At(relative), size);
  }

  // RunCheck supplies the host and the probe, and the lambda adds only the node, held by value.
  // Node 1 is the default because its line is the one the site sets up; kNoNode asks for the
  // checks that belong to no node.
  std::vector<CheckFinding> Check(int node = 1) {
    return RunCheck([node](const Host& host, platform::ConfigProbe& probe) {
      return CheckConfiguration(host, probe, node);
    });
  }
};

// ---- A good configuration

TEST(ConfigCheck, GoodConfigurationPassesEveryCheckAndWritesNothing) {
  // The first snapshot is taken after the constructor has written the site, so the comparison at
  // the end sees only what the check itself changed.
  ConfigCheckFixture f;
  const auto before = f.Snapshot();
  const std::vector<CheckFinding> findings = f.Check();

  // Exit code 0 is not enough here, since a run with warnings gives 0 as well. The loop below
  // therefore asks for level Ok on each finding.
  EXPECT_EQ(CheckExitCode(findings), 0) << Lines(findings);
  for (const CheckFinding& finding : findings) {
    EXPECT_EQ(finding.Level, CheckLevel::Ok) << FindingText(finding);
  }
  // All findings are joined into one text and searched for whole lines, so their order is free and
  // further lines may stand between them.
  const std::string all = Lines(findings);
  const std::string dir = f.Dir.Path().string();
  // Each expected text ends in a newline, which pins the end of the finding: "1 record" followed
  // by a further remark would not match.
  for (const std::string& line : {
           "ok   C:\\DATA\\userfile.dat (host path " + dir + "/DATA/userfile.dat): 1 record\n",
           "ok   QUORL1.CFG RestoreDir C:\\RESTORE\\ (host path " + dir +
               "/RESTORE): directory, writable\n",
           "ok   TAPE CHECK /v=VOL2 (host path " + dir + "/bin/TAPE): the volume opens\n",
           "ok   download.cfg protocol Z program sz (host path " + dir + "/bin/sz): found\n",
           "ok   node 1 line COM1 (host path " + f.LinePath + "): QUORL_COM1=" + f.LinePath +
               " opens\n",
           "ok   lock directory (host path " + dir + "/locks): writable\n",
       }) {
    // The joined findings go into the message, because a failed search alone would not show which
    // wording came out instead.
    EXPECT_NE(all.find(line), std::string::npos) << "no line\n" << line << "in\n" << all;
  }
  EXPECT_EQ(f.Snapshot(), before) << "the check wrote something";
}

// The line's variable is removed first, which for node 1 would be a failure with exit code 1, as
// the UnsetLine case shows. Exit code 0 here proves that the line was not looked at, beyond its
// name being absent from the findings.
TEST(ConfigCheck, WithoutANodeTheNodesOwnChecksAreLeftOut) {
  ConfigCheckFixture f;
  f.Environment.Values.erase("QUORL_COM1");
  const std::vector<CheckFinding> findings = f.Check(kNoNode);
  EXPECT_EQ(CheckExitCode(findings), 0) << Lines(findings);
  EXPECT_EQ(Lines(findings).find("COM1"), std::string::npos) << Lines(findings);
  EXPECT_EQ(Lines(findings).find("lock directory"), std::string::npos) << Lines(findings);
}

// ---- Broken configurations

using BrokenCase = BrokenSite<ConfigCheckFixture>;

// The class is empty because the parameter carries the whole case; ExpectBrokenSite takes it from
// there.
class ConfigCheckBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

// In the expected texts "@" stands for the site's directory, which differs from run to run and so
// cannot be written into the table.
TEST_P(ConfigCheckBrokenTest, NamesTheFaultInItsLineAndWritesNothing) {
  ExpectBrokenSite(GetParam());
}

// Rewrites the whole file, with restoreDir taken as it is. A closing backslash is up to the
// caller, which is how RestoreDirWithoutItsBackslash leaves it out. Type 1 is the accepted value,
// so cases about the directory need not mention it.
void SetQuorl1(ConfigCheckFixture& f, const std::string& restoreDir,
               const std::string& type = "1") {
  f.Write("QUORL1.CFG", "QUORLCFG_SYS1\r\n" + restoreDir + "\r\n" + type + "\r\n");
}

// A row holds the case's name, the step that breaks the good site, the finding and the exit code.
// The codes follow the level: a row expecting "FAIL" has 1, and a row expecting "warn" has 0. A
// new row should break one thing only, or another fault may change its exit code.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckBrokenTest,
    ::testing::Values(
        // The BBS's files: missing, short, a record short at the end.
        BrokenCase{"MissingMainCfg", [](auto& f) { f.Remove("MAIN.CFG"); },
                   "FAIL MAIN.CFG (host path @/MAIN.CFG): file not found", 1},
        BrokenCase{"ShortMainCfg", [](auto& f) { f.Cut("MAIN.CFG", 100); },
                   "FAIL MAIN.CFG (host path @/MAIN.CFG): shorter than one record", 1},
        BrokenCase{"MissingSyspaths", [](auto& f) { f.Remove("syspaths.cfg"); },
                   "FAIL syspaths.cfg (host path @/syspaths.cfg): file not found", 1},
        BrokenCase{"ShortLastCallerRecord",
                   [](auto& f) {
                     // Ten bytes after the one whole record make a remainder of 10. The stream is
                     // a temporary, so it is flushed and closed at the end of this statement,
                     // before the check reads the file.
                     std::ofstream(f.At("DATA/userfile.dat"), std::ios::app) << "0123456789";
                   },
                   "warn C:\\DATA\\userfile.dat (host path @/DATA/userfile.dat): 1 record, then a "
                   "short last record of 10 bytes that is not read",
                   0},
        BrokenCase{"MissingUserFile", [](auto& f) { f.Remove("DATA/userfile.dat"); },
                   "FAIL C:\\DATA\\userfile.dat (host path @/DATA/userfile.dat): file not found",
                   1},
        BrokenCase{"ControlFileShorterThanTheNodes",
                   [](auto& f) { f.Cut("NODES/control.dat", 3 * 106); },
                   "FAIL C:\\NODES\\control.dat (host path @/NODES/control.dat): 3 records, "
                   "NodeCount 4 needs 5: the door would write the file anew and every node's "
                   "record would be lost",
                   1},
        BrokenCase{
            "MissingDownloads", [](auto& f) { f.Remove("download.cfg"); },
            "FAIL download.cfg (host path @/download.cfg): file not found: the door makes it "
            "empty and offers no protocol",
            1},
        BrokenCase{
            "EmptyCommandLine",
            [](auto& f) {
              // Key and name stay as in the good file, so only the empty command can be the reason
              // for the finding.
              bw::WriteDownloads(f.At("download.cfg"), {{"Z", "Zmodem", 0, ""}});
            },
            "FAIL download.cfg protocol Z: no command line: it would start the sysop's shell", 1},
        // DOS paths through QUORL_DRIVE_X.
        BrokenCase{"MissingDriveVariable",
                   [](auto& f) { f.Environment.Values.erase("QUORL_DRIVE_C"); },
                   "FAIL syspaths.cfg DataDir C:\\DATA\\: drive C: does not exist (QUORL_DRIVE_C "
                   "is not set)",
                   1},
        BrokenCase{"ListFileOnADriveWithoutItsVariable",
                   [](auto& f) {
                     // A single volume whose list file lies on D:. Drive C: keeps its variable, so
                     // the other paths still resolve and this line is the fault.
                     f.Write("QUORL2.CFG",
                             "QUORLCFG_VOL1\r\n1\r\nV1\r\nD1\r\nVOL1\r\n\\\r\n"
                             "D:\\VOL1.LST\r\n");
                   },
                   "FAIL QUORL2.CFG volume 1 list file D:\\VOL1.LST: drive D: does not exist "
                   "(QUORL_DRIVE_D is not set)",
                   1},
        // The door's own files: the error box's text is the reason.
        BrokenCase{"TapeTypeTwo", [](auto& f) { SetQuorl1(f, "C:\\RESTORE\\", "2"); },
                   "FAIL QUORL1.CFG (host path @/QUORL1.CFG): TAPETYPE  2 INVALID!!", 1},
        BrokenCase{"MissingQuorl2", [](auto& f) { f.Remove("QUORL2.CFG"); },
                   "FAIL QUORL2.CFG (host path @/QUORL2.CFG): FILE QUORL2.CFG  NOT FOUND!!!", 1},
        BrokenCase{
            "Quorl2InLowerCase", [](auto& f) { f.Write("QUORL2.CFG", "quorlcfg_vol1\r\n0\r\n"); },
            "FAIL QUORL2.CFG (host path @/QUORL2.CFG): INVALID File ID string:  quorlcfg_vol", 1},
        BrokenCase{"VolumeCountAboveTheVolumes",
                   [](auto& f) { f.Write("QUORL2.CFG", ConfigCheckFixture::Volumes(3, "VOL2")); },
                   "FAIL QUORL2.CFG (host path @/QUORL2.CFG): VolumeCount 3, but the lines of only "
                   "2 volumes follow: the volume table shows empty rows",
                   1},
        BrokenCase{"VolumeCountBelowTheVolumes",
                   [](auto& f) { f.Write("QUORL2.CFG", ConfigCheckFixture::Volumes(1, "VOL2")); },
                   "warn QUORL2.CFG (host path @/QUORL2.CFG): VolumeCount 1, but the lines of 2 "
                   "volumes follow: the rest are not read",
                   0},
        BrokenCase{"MissingListFile", [](auto& f) { f.Remove("LISTS/VOL2.LST"); },
                   "FAIL QUORL2.CFG volume 2 list file C:\\LISTS\\VOL2.LST (host path "
                   "@/LISTS/VOL2.LST): file not found",
                   1},
        // RestoreDir.
        BrokenCase{"MissingRestoreDir", [](auto& f) { f.Remove("RESTORE"); },
                   "FAIL QUORL1.CFG RestoreDir C:\\RESTORE\\ (host path @/RESTORE): directory not "
                   "found",
                   1},
        BrokenCase{
            "RestoreDirThatIsAFile",
            [](auto& f) {
              // The directory has to go first, since a file cannot be written under a name that a
              // directory holds.
              f.Remove("RESTORE");
              f.Write("RESTORE", "x");
            },
            "FAIL QUORL1.CFG RestoreDir C:\\RESTORE\\ (host path @/RESTORE): not a directory", 1},
        BrokenCase{"RestoreDirThatIsTheDataDir", [](auto& f) { SetQuorl1(f, "C:\\DATA\\"); },
                   "FAIL QUORL1.CFG (host path @/QUORL1.CFG): RESTOREDIR C:\\DATA\\ IS THE BBS "
                   "DATADIR!!",
                   1},
        BrokenCase{"RestoreDirWithoutItsBackslash", [](auto& f) { SetQuorl1(f, "C:\\RESTORE"); },
                   "FAIL QUORL1.CFG (host path @/QUORL1.CFG): RESTOREDIR C:\\RESTORE DOES NOT END "
                   "IN \\ OR /!!",
                   1},
        BrokenCase{"RestoreDirThatIsTheTapeLibrary",
                   [](auto& f) { f.Environment.Values["QUORL_TAPE_LIBRARY"] = f.At("RESTORE"); },
                   "FAIL QUORL1.CFG (host path @/QUORL1.CFG): RESTOREDIR C:\\RESTORE\\ IS THE TAPE "
                   "LIBRARY!!",
                   1},
        BrokenCase{"RestoreDirThatIsAListDirectory", [](auto& f) { SetQuorl1(f, "C:\\LISTS\\"); },
                   "FAIL QUORL1.CFG (host path @/QUORL1.CFG): RESTOREDIR C:\\LISTS\\ IS THE LIST "
                   "FILE DIRECTORY OF VOLUME 1!!",
                   1},
        // Programs on PATH, and the tape software's verdict on each volume.
        BrokenCase{"ProtocolProgramNotOnPath", [](auto& f) { f.Remove("bin/sz"); },
                   "FAIL download.cfg protocol Z program sz: sz is not on the door's PATH", 1},
        BrokenCase{"ProgramAfterTheRedirections",
                   [](auto& f) {
                     // Protocol Z keeps its good command, so only Y can fail. In Y's command the
                     // redirections "< COM%1", with its blank, and ">COM%1" are passed over; the
                     // next word is %9SB, and the finding names it as SB.
                     bw::WriteDownloads(f.At("download.cfg"),
                                        {{"Z", "Zmodem", 0, "sz -b %3 <COM%1 >COM%1"},
                                         {"Y", "Ymodem", 0, "< COM%1 >COM%1 %9SB %3"}});
                   },
                   "FAIL download.cfg protocol Y program SB: SB is not on the door's PATH", 1},
        BrokenCase{"TapeNotOnPath", [](auto& f) { f.Remove("bin/TAPE"); },
                   "FAIL PATH TAPE: TAPE is not on the door's PATH", 1},
        BrokenCase{"VolumeTheTapeCannotOpen",
                   [](auto& f) { f.Write("QUORL2.CFG", ConfigCheckFixture::Volumes(2, "BAD")); },
                   "FAIL TAPE CHECK /v=BAD (host path @/bin/TAPE): TAPE: volume BAD: wrong "
                   "repository password",
                   1},
        BrokenCase{"TapeWithoutTheCheckCommand",
                   [](auto& f) { f.Program("bin/TAPE", kTapeWithoutCheck); },
                   "warn TAPE CHECK (host path @/bin/TAPE): tape software cannot check volumes", 0},
        // The node: its channel record, its line, the lock directory.
        BrokenCase{"MissingChannelsRecord", [](auto& f) { f.Cut("channels.cfg", 0); },
                   "FAIL channels.cfg node 1 (host path @/channels.cfg): no record for node 1", 1},
        BrokenCase{"MissingChannelsFile", [](auto& f) { f.Remove("channels.cfg"); },
                   "FAIL channels.cfg (host path @/channels.cfg): file not found: every node but 0 "
                   "reads its record there",
                   1},
        BrokenCase{"UnsetLine", [](auto& f) { f.Environment.Values.erase("QUORL_COM1"); },
                   "FAIL node 1 line COM1: neither QUORL_COM1 nor QUORL_LINE is set", 1},
        BrokenCase{"LineThatIsNoTerminal",
                   [](auto& f) { f.Environment.Values["QUORL_COM1"] = f.At("MAIN.CFG"); },
                   "FAIL node 1 line COM1 (host path @/MAIN.CFG): QUORL_COM1=@/MAIN.CFG: not a "
                   "terminal device",
                   1},
        BrokenCase{"LineOnADescriptorOnlyTheBbsHas",
                   [](auto& f) {
                     // With QUORL_COM1 gone the node's line comes from QUORL_LINE, and the finding
                     // names that variable.
                     f.Environment.Values.erase("QUORL_COM1");
                     // The case needs descriptor 987 to be closed in the test process, hence a
                     // number far above those a test run normally has open.
                     f.Environment.Values["QUORL_LINE"] = "telnet:fd:987";
                   },
                   "warn node 1 line COM1: QUORL_LINE=telnet:fd:987: descriptor 987 is not open "
                   "here; only the program that starts the door hands it over",
                   0},
        BrokenCase{"LockDirectoryThatIsAFile",
                   [](auto& f) {
                     // A plain file takes the name of the lock directory, so the check must report
                     // the one it falls back to.
                     f.Write("locks", "x");
                     // The fallback is quorl-locks inside this directory, so its parent has to
                     // exist.
                     fs::create_directory(f.At("tmp"));
                   },
                   "warn lock directory (host path @/tmp/quorl-locks): used, since @/locks is "
                   "not a directory",
                   0}),
    CaseName{});

// Root may write anywhere, so only another user sees a directory without write access.
TEST(ConfigCheck, RestoreDirWithoutWriteAccessFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  ConfigCheckFixture f;
  // Read and execute stay, so the directory can still be found and entered, and the missing write
  // bit is the only thing the check can object to.
  fs::permissions(f.At("RESTORE"), fs::perms::owner_read | fs::perms::owner_exec);
  const std::vector<CheckFinding> findings = f.Check();
  // The access is given back straight after the check, before the results are judged, so that
  // RESTORE is an ordinary directory again when the fixture is torn down.
  fs::permissions(f.At("RESTORE"), fs::perms::owner_all);
  EXPECT_NE(Lines(findings).find("FAIL QUORL1.CFG RestoreDir C:\\RESTORE\\ (host path " +
                                 f.At("RESTORE").string() + "): not writable: Permission denied"),
            std::string::npos)
      << Lines(findings);
  EXPECT_EQ(CheckExitCode(findings), 1);
}

}  // namespace
}  // namespace quorl::testing
