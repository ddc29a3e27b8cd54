// The configuration check's host answers: a program's verdict with the last line of its
// standard error (kept in memory only), programs found as the command interpreter finds
// them, lines opened without a change to their settings, the lock directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/posix/check/posix_config_probe.h"
#include "platform/posix/posix_files.h"
#include "support/case_name.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

// Runs PosixConfigProbe against a temporary tree, so that programs and lock directories are looked
// up under that tree and variables in a map instead of the machine's environment. A test first
// writes files and fills Settings, then calls Probe(), which builds a fresh probe over the shared
// Files and reads Settings only when a variable is asked for. The parameterised suites add tables
// of scripts and line settings to the same fixture. The lock tests also check that asking leaves
// the tree unchanged.
class ConfigProbeTest : public ::testing::Test {
 protected:
  ConfigProbeTest()
      : Files(Dir.Path().string(), [this](char letter) -> std::optional<std::string> {
          // Only drive C exists here, and its root is the tree: C:\TOOLS\dsz is searched for as
          // tools/DSZ below it.
          if (letter == 'C') return Dir.Path().string();
          return std::nullopt;
        }) {}

  // The probe's lookup holds this fixture's pointer, so a probe must not outlive the test. The
  // program path is the single directory bin. No test creates run-lock, which is why the system
  // fallback ends up as quorl-locks in the tree itself.
  platform::PosixConfigProbe Probe(const std::string& lockDirectory = "") {
    return platform::PosixConfigProbe(
        Files,
        [this](const std::string& name) -> std::optional<std::string> {
          const auto found = Settings.find(name);
          // A missing key gives no value, which is distinct from a variable set to an empty
          // string.
          if (found == Settings.end()) return std::nullopt;
          return found->second;
        },
        (Dir.Path() / "bin").string(), lockDirectory,
        // The system's lock directories under the test's: the machine's own do not matter.
        platform::PosixNameLocks::Places{(Dir.Path() / "run-lock").string(),
                                         (Dir.Path()).string()});
  }

  void Program(const std::string& relative, const std::string& script) {
    Dir.Write(relative, script);
    // The mode is replaced as a whole by owner read, write and execute; without the execute bit
    // the probe would not find the script.
    fs::permissions(Dir.Path() / relative, fs::perms::owner_all);
  }

  // Dir must stay declared before Files: members are built in declaration order, and the
  // constructor of Files is given Dir's path.
  TempDir Dir;
  platform::PosixFileSystem Files;
  std::map<std::string, std::string> Settings;
};

struct VerdictCase {
  const char* Name;
  std::string Script;  // the program's body, after "#!/bin/sh"
  int ExitCode;
  std::string ErrorLine;
};

// GoogleTest prints a case's parameter through this operator, so a failure shows the name and not
// the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const VerdictCase& c) {
  return out << c.Name;
}

class ProgramVerdictTest : public ConfigProbeTest,
                           public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ProgramVerdictTest, GivesTheExitCodeAndTheLastLineOfStandardError) {
  const VerdictCase& c = GetParam();
  // The file is TAPE while the command says tape, so each case also depends on the search ignoring
  // case.
  Program("bin/TAPE", "#!/bin/sh\n" + c.Script);
  const platform::ProgramVerdict verdict = Probe().AskProgram("tape CHECK /v=VOL1", 30);
  EXPECT_TRUE(verdict.Started);
  EXPECT_FALSE(verdict.TimedOut);
  EXPECT_EQ(verdict.ExitCode, c.ExitCode);
  EXPECT_EQ(verdict.ErrorLine, c.ErrorLine);
  // On POSIX, NUL is an ordinary name, so a DOS-style redirection to it would create a real file.
  EXPECT_EQ(Dir.Exists("NUL"), false) << "standard output went to a file";
}

// The reason is the last line that is not blank, without its line ending: "first\nsecond\r\n"
// gives "second", and lines of spaces after "the reason" are skipped. The long case writes 100000
// bytes, more than a Linux pipe holds by default, so waiting for the exit before reading a pipe
// would hang. Its bare echo ends the run of x, leaving "late reason" on a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramVerdictTest,
    ::testing::Values(
        VerdictCase{"OpensQuietly", "exit 0\n", 0, ""},
        VerdictCase{"StandardOutputIsNoReason", "echo all is well\nexit 0\n", 0, ""},
        VerdictCase{"ArgumentsReachIt", "echo \"$1 $2\" >&2\nexit 1\n", 1, "CHECK /v=VOL1"},
        VerdictCase{"LastOfSeveralLines", "printf 'first\\nsecond\\r\\n' >&2\nexit 1\n", 1,
                    "second"},
        VerdictCase{"BlankLinesAfterTheReason", "printf 'the reason\\n\\n   \\n\\n' >&2\nexit 1\n",
                    1, "the reason"},
        VerdictCase{"OnlyTheTailOfALongOutputIsRead",
                    "head -c 100000 /dev/zero | tr '\\0' x >&2\necho >&2\necho late reason >&2\n"
                    "exit 3\n",
                    3, "late reason"}),
    CaseName{});

TEST_F(ConfigProbeTest, ProgramNotOnThePathIsNotStarted) {
  const platform::ProgramVerdict verdict = Probe().AskProgram("TAPE CHECK /v=VOL1", 30);
  EXPECT_FALSE(verdict.Started);
  // The message names the program as typed, without its arguments.
  EXPECT_EQ(verdict.ErrorLine, "TAPE not found on PATH");
}

TEST_F(ConfigProbeTest, ProgramsAreFoundAsTheCommandInterpreterFindsThem) {
  Program("bin/Tape", "#!/bin/sh\n");
  Program("tools/DSZ", "#!/bin/sh\n");
  Dir.Write("bin/notes", "not executable");
  platform::PosixConfigProbe probe = Probe();
  // The path comes back with the spelling on disk, Tape, not the one asked for.
  EXPECT_EQ(probe.FindProgram("TAPE"), (Dir.Path() / "bin/Tape").string());
  EXPECT_EQ(probe.FindProgram("C:\\TOOLS\\dsz"), (Dir.Path() / "tools/DSZ").string());
  // The file is there, but lacks the execute permission that Program() gives.
  EXPECT_EQ(probe.FindProgram("notes"), std::nullopt);
  EXPECT_EQ(probe.FindProgram("sz"), std::nullopt);
}

// A pseudo-terminal whose other side the test holds.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Path stays empty if a step fails, which a test can assert. ptsname may return a static
    // buffer, so its text is copied at once, before a second Pty overwrites it.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) Path = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  std::string Path;

 private:
  int master_ = -1;
};

TEST_F(ConfigProbeTest, LineOfThePortComesBeforeTheCommonOneAndKeepsItsSettings) {
  Pty own, common;
  ASSERT_FALSE(own.Path.empty());
  Settings["QUORL_COM2"] = "telnet:" + own.Path;
  Settings["QUORL_LINE"] = common.Path;
  // This descriptor stays open across the probe, so both readings are of the same terminal.
  // O_NOCTTY keeps it from becoming the test's controlling terminal.
  const int slave = open(own.Path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  const platform::LineProbe line = Probe().ProbeLine(2);

  EXPECT_EQ(line.Outcome, platform::LineProbe::Result::Opens) << line.Reason;
  EXPECT_EQ(line.Variable, "QUORL_COM2");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  close(slave);
  // Raw mode would clear flags such as ICANON and ECHO here, and ICRNL in the input flags below.
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line was put in another mode";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Port 3 has no variable of its own, so the common one answers.
  EXPECT_EQ(Probe().ProbeLine(3).Variable, "QUORL_LINE");
}

struct LineCase {
  const char* Name;
  std::string Setting;  // QUORL_COM1; "@" is the tree's path; "" unset
  platform::LineProbe::Result Outcome;
  std::string Reason;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  return out << c.Name;
}

class LineProbeTest : public ConfigProbeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineProbeTest, SaysWhyALineDoesNotOpen) {
  const LineCase& c = GetParam();
  Dir.Write("file", "x");
  std::string setting = c.Setting;
  // The tree's path is known only at run time, after the table is written: "@/file" becomes the
  // path of the file made above.
  if (const std::size_t at = setting.find('@'); at != std::string::npos)
    setting.replace(at, 1, Dir.Path().string());
  // An empty setting leaves the key out, so that case tests an absent variable, not an empty one.
  if (!setting.empty()) Settings["QUORL_COM1"] = setting;
  const platform::LineProbe line = Probe().ProbeLine(1);
  EXPECT_EQ(line.Outcome, c.Outcome);
  EXPECT_EQ(line.Reason, c.Reason);
}

using Result = platform::LineProbe::Result;

// "telnet:" is set but names nothing once the prefix is gone, so it fails instead of counting as
// unset. The descriptor case relies on 987 being closed in the test process, and gives Inherited
// because the check cannot judge a descriptor it does not hold.
INSTANTIATE_TEST_SUITE_P(
    Settings, LineProbeTest,
    ::testing::Values(
        LineCase{"Unset", "", Result::NotSet, "neither QUORL_COM1 nor QUORL_LINE is set"},
        LineCase{"Empty", "telnet:", Result::Fails, "no line named"},
        LineCase{"StandardInputAndOutput", "stdio", Result::Opens, ""},
        LineCase{"TelnetOnStandardInputAndOutput", "telnet:stdio", Result::Opens, ""},
        LineCase{"NoSuchDevice", "@/tty9", Result::Fails, "No such file or directory"},
        LineCase{"NotATerminal", "@/file", Result::Fails, "not a terminal device"},
        LineCase{"MalformedDescriptor", "fd:x1", Result::Fails, "not a descriptor number"},
        LineCase{"DescriptorOnlyTheBbsHas", "fd:987", Result::Inherited,
                 "descriptor 987 is not open here; only the program that starts the door hands "
                 "it over"}),
    CaseName{});

TEST_F(ConfigProbeTest, LockDirectoryIsForeseenWithoutMakingIt) {
  // The starting text proves that a successful answer clears the problem.
  std::string problem = "stale";
  const std::string locks = (Dir.Path() / "locks").string();
  EXPECT_EQ(Probe(locks).LockDirectory("RESTORE/", problem), locks);
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(Dir.Exists("locks")) << "the check made it";

  // One that cannot be made is passed over for the system's, as the door passes it over.
  const std::string deep = (Dir.Path() / "no/locks").string();
  EXPECT_EQ(Probe(deep).LockDirectory("RESTORE/", problem), (Dir.Path() / "quorl-locks").string());
  EXPECT_EQ(problem, deep + " cannot be made in " + (Dir.Path() / "no").string());
  EXPECT_FALSE(Dir.Exists("no"));
}

TEST_F(ConfigProbeTest, LockDirectoryBesideTheRestoreDirectoryComesFirst) {
  std::filesystem::create_directories(Dir.Path() / "bbs/RESTORE");
  std::string problem = "stale";
  // The trailing slash does not count as a level: the lock directory is a sibling of RESTORE, not
  // inside it.
  EXPECT_EQ(Probe().LockDirectory((Dir.Path() / "bbs/RESTORE/").string(), problem),
            (Dir.Path() / "bbs/.quorl-locks").string());
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(Dir.Exists("bbs/.quorl-locks")) << "the check made it";

  // The link leads to a real directory, so it is refused for being a link and not for a missing
  // target.
  std::filesystem::create_directory_symlink(Dir.Path(), Dir.Path() / "bbs/.quorl-locks");
  const std::string used = Probe().LockDirectory((Dir.Path() / "bbs/RESTORE/").string(), problem);
  EXPECT_NE(used, (Dir.Path() / "bbs/.quorl-locks").string());
  // rfind from position 0 tests for a prefix, leaving the rest of the message free.
  EXPECT_EQ(problem.rfind((Dir.Path() / "bbs/.quorl-locks").string() + " is a symbolic link", 0),
            0u)
      << problem;
}

}  // namespace
}  // namespace quorl::testing
