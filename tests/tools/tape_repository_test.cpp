// The reference TAPE program over real restic and borg repositories: each test makes a
// small repository in a temporary directory, with a password file, and a volume file in
// the library that names it.
#include <sys/stat.h>

#include <sstream>

#include "tape_support.h"

namespace quorl::testing::tape {
namespace {

enum class Tool { Restic, Borg };

std::string ToolName(Tool tool) {
  return tool == Tool::Restic ? "restic" : "borg";
}

void PrintTo(Tool tool, std::ostream* os) {
  *os << ToolName(tool);
}

class RepositoryVolume : public TapeFixture, public ::testing::WithParamInterface<Tool> {
 protected:
  void SetUp() override {
    if (ProgramPath(ToolName(GetParam())).empty()) {
      GTEST_SKIP() << ToolName(GetParam()) << " is not installed (scripts/setup installs it)";
    }
    Dir.Write("pw", "secret\n");
    Dir.Write("wrong-pw", "not the secret\n");
    Dir.Write("src/Data/TOP.TXT", "top\n");
    Dir.Write("src/Data/Sub/ReadMe.TXT", "hello from the backup\n");
    Dir.Write("src/Other/OUTSIDE.TXT", "not under the root\n");
    if (GetParam() == Tool::Restic) {
      Setup({"init", "--repo", Repo()});
    } else {
      Setup({"init", "--encryption", "repokey", Repo()});
    }
    Backup("first");
    WriteVolume("");
  }

  static std::string ProgramPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    }
    return std::string();
  }

  std::string Repo() const { return (Dir.Path() / "repo").string(); }
  std::string Password() const { return (Dir.Path() / "pw").string(); }

  // Runs the repository program as a sysop's backup would, in src/.
  void Setup(std::vector<std::string> arguments) {
    std::map<std::string, std::string> environment = {{"HOME", Environment["HOME"]}};
    if (GetParam() == Tool::Restic) {
      environment["RESTIC_PASSWORD_FILE"] = Password();
    } else {
      environment["BORG_PASSPHRASE"] = "secret";
    }
    const Outcome outcome =
        ProgramRun(ToolName(GetParam()), std::move(arguments), environment, Dir.Path() / "src")
            .Run();
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Err;
  }

  void Backup(const std::string& name) {
    if (GetParam() == Tool::Restic) {
      Setup({"backup", "--repo", Repo(), "--tag", name, "Data", "Other"});
    } else {
      Setup({"create", Repo() + "::" + name, "Data", "Other"});
    }
  }

  // The volume file V.restic or V.borg: the repository, the password file and root=Data,
  // then the extra lines.
  void WriteVolume(const std::string& extra, const std::string& password = "") {
    const std::string pw = password.empty() ? Password() : password;
    std::string text = "# the nightly backup\nrepository=" + Repo() + "\n";
    text += (GetParam() == Tool::Restic ? "password-file=" : "passphrase-file=") + pw + "\n";
    text += "root=/Data\n" + extra;
    Dir.Write("library/V." + ToolName(GetParam()), text);
  }

  // The lines of a list, sorted: borg keeps the order it read the files in.
  static std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start + 1));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

std::string Name(const ::testing::TestParamInfo<Tool>& info) {
  return info.param == Tool::Restic ? "Restic" : "Borg";
}

TEST_P(RepositoryVolume, ListGivesTheFilesUnderTheRoot) {
  const Outcome outcome = Tape({"LIST", "/v=v"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(SortedLines(outcome.Out),
            (std::vector<std::string>{"Sub\\ReadMe.TXT\r\n", "TOP.TXT\r\n"}));
}

TEST_P(RepositoryVolume, RestoresAMemberOfASubdirectoryInAnyCase) {
  const Outcome outcome = Restore("\\SUB\\README.TXT", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(Restored("README.TXT"), "hello from the backup\n");
}

TEST_P(RepositoryVolume, LatestFollowsTheNewestBackup) {
  ASSERT_EQ(Restore("\\TOP.TXT", "V").ExitCode, 0);
  EXPECT_EQ(Restored("TOP.TXT"), "top\n");
  Dir.Write("src/Data/TOP.TXT", "top, the next night\n");
  Backup("second");
  const Outcome outcome = Restore("\\TOP.TXT", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("TOP.TXT"), "top, the next night\n");
}

TEST_P(RepositoryVolume, ANamedSnapshotStaysWhereItIs) {
  Dir.Write("src/Data/TOP.TXT", "top, the next night\n");
  Backup("second");
  WriteVolume(GetParam() == Tool::Restic ? "tag=first\n" : "archive=first\n");
  const Outcome outcome = Restore("\\top.txt", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("top.txt"), "top\n");
}

// The caller's shell may hold repository settings; only the volume file counts.
TEST_P(RepositoryVolume, TheProgramGetsNoRepositoryVariablesButTheVolumeFiles) {
  Environment["RESTIC_PASSWORD_COMMAND"] = "/bin/false";
  Environment["RESTIC_REPOSITORY"] = (Dir.Path() / "nowhere").string();
  Environment["BORG_PASSPHRASE"] = "not the secret";
  Environment["BORG_REPO"] = (Dir.Path() / "nowhere").string();
  const Outcome outcome = Restore("\\TOP.TXT", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("TOP.TXT"), "top\n");
}

// Failures: one line naming what to check, and an empty restore directory.
TEST_P(RepositoryVolume, FailuresAreOneLineAndLeaveNothing) {
  const std::string passwordKey =
      GetParam() == Tool::Restic ? "password-file=" : "passphrase-file=";
  const std::string snapshotKey = GetParam() == Tool::Restic ? "snapshot=" : "archive=";
  const struct {
    const char* Name;
    std::string Member;
    std::string Extra;
    bool WrongPassword;
    bool NoProgram;
    std::string ErrorHolds;
  } cases[] = {
      {"MissingMember", "\\SUB\\NOPE.TXT", "", false, false, "is not on volume V"},
      {"OutsideTheRoot", "\\..\\Other\\OUTSIDE.TXT", "", false, false, "invalid file name"},
      {"NotUnderTheRoot", "\\OUTSIDE.TXT", "", false, false, "is not on volume V"},
      {"WrongPassword", "\\TOP.TXT", "", true, false, "check "},
      {"MissingSnapshot", "\\TOP.TXT", snapshotKey + "deadbeef\n", false, false,
       "deadbeef not found in the repository (check " + snapshotKey},
      {"MissingProgram", "\\TOP.TXT", "", false, true, ToolName(GetParam()) + " is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteVolume(c.Extra, c.WrongPassword ? (Dir.Path() / "wrong-pw").string() : "");
    auto saved = Environment;
    if (c.NoProgram) Environment["PATH"] = (Dir.Path() / "empty").string();
    const Outcome outcome = Restore(c.Member, "V");
    Environment = saved;
    ExpectOneLineFailure(outcome);
    EXPECT_NE(outcome.Err.find(c.ErrorHolds), std::string::npos) << outcome.Err;
    if (c.WrongPassword) {
      EXPECT_NE(outcome.Err.find(passwordKey), std::string::npos) << outcome.Err;
    }
    EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
  }
}

TEST_P(RepositoryVolume, ListOfOneDirectoryGivesTheNamesACallerTypes) {
  const Outcome outcome = Tape({"LIST", "/v=V", "\\sub\\"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "ReadMe.TXT\r\n");
}

// CHECK opens the repository as a restore would, the password included.
TEST_P(RepositoryVolume, CheckOpensTheRepositoryWithItsPassword) {
  const std::string passwordKey =
      GetParam() == Tool::Restic ? "password-file=" : "passphrase-file=";
  const Outcome opens = Tape({"CHECK", "/v=v"});
  EXPECT_EQ(opens.ExitCode, 0) << opens.Err;
  EXPECT_EQ(opens.Err, "");
  EXPECT_NE(opens.Out.find("V: " + (Library() / ("V." + ToolName(GetParam()))).string() + " opens"),
            std::string::npos)
      << opens.Out;

  WriteVolume("", (Dir.Path() / "wrong-pw").string());
  const Outcome wrong = Tape({"CHECK", "/v=V"});
  ExpectOneLineFailure(wrong);
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_NE(wrong.Err.find("(check "), std::string::npos) << wrong.Err;
  EXPECT_NE(wrong.Err.find(passwordKey), std::string::npos) << wrong.Err;

  WriteVolume(GetParam() == Tool::Restic ? "snapshot=deadbeef\n" : "archive=deadbeef\n");
  const Outcome missing = Tape({"CHECK", "/v=V"});
  ExpectOneLineFailure(missing);
  EXPECT_NE(missing.Err.find("deadbeef not found"), std::string::npos) << missing.Err;
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
}

// A password file is a regular file of at most 64 KB, named as itself: anything else is
// refused before the repository program runs, which would otherwise read /dev/zero or a
// huge file without end, or wait on a FIFO for ever.
TEST_P(RepositoryVolume, AHostilePasswordFileIsRefusedBeforeTheProgramRuns) {
  const std::string key = GetParam() == Tool::Restic ? "password-file" : "passphrase-file";
  const fs::path fifo = Dir.Path() / "fifo-pw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Dir.Write("big-pw", std::string(64 * 1024 + 1, 'x'));
  Dir.Write("limit-pw", std::string(64 * 1024, 'x'));
  fs::create_symlink(Password(), Dir.Path() / "linked-pw");
  const struct {
    const char* Name;
    std::string Path;
    std::string ErrorHolds;
  } cases[] = {
      {"DevZero", "/dev/zero", key + " /dev/zero is not a regular file"},
      {"Fifo", fifo.string(), key + " " + fifo.string() + " is not a regular file"},
      {"Directory", (Dir.Path() / "src").string(), "is not a regular file"},
      {"OneByteOver64KB", (Dir.Path() / "big-pw").string(), "is larger than 64 KB"},
      {"SymbolicLink", (Dir.Path() / "linked-pw").string(), "is a symbolic link"},
      // Handed over: the program's own answer names what to check.
      {"Exactly64KBIsTakenAndIsWrong", (Dir.Path() / "limit-pw").string(), "(check "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteVolume("", c.Path);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"RESTORE", "\\TOP.TXT", "C:\\RESTORE\\", "/o/v=V"},
          std::vector<std::string>{"LIST", "/v=V"}, std::vector<std::string>{"CHECK", "/v=V"}}) {
      SCOPED_TRACE(command[0]);
      const Outcome outcome = Tape(command);
      ExpectOneLineFailure(outcome);
      EXPECT_NE(outcome.Err.find(c.ErrorHolds), std::string::npos) << outcome.Err;
      EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
    }
  }
}

// The checked password file is what the program reads: an env= line of the variable
// that carries it cannot take its place.
TEST_P(RepositoryVolume, AnEnvLineCannotReplaceTheCheckedPasswordFile) {
  const std::string wrong = (Dir.Path() / "wrong-pw").string();
  WriteVolume(GetParam() == Tool::Restic ? "env=RESTIC_PASSWORD_FILE=" + wrong + "\n"
                                         : "env=BORG_PASSPHRASE_FD=0\n");
  const Outcome outcome = Restore("\\TOP.TXT", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("TOP.TXT"), "top\n");
}

// A listing is outside input too: a file whose size is no byte count cannot be checked
// once restored, and is left out; so is a path that climbs out from under the root; a
// date of any text is read without overflow.
TEST_F(TapeFixture, AListedFileThatIsNoSoundMemberIsLeftOut) {
  // A stand-in for restic that answers with a snapshot and a listing of odd sizes.
  Dir.Write("bin/restic",
            "#!/bin/sh\n"
            "case \"$1\" in\n"
            "snapshots) echo '[{\"id\":\"abc\"}]' ;;\n"
            "ls) cat \"$0.ls\" ;;\n"
            "esac\n");
  Dir.Write("bin/restic.ls", R"({"type":"file","path":"/Data/GOOD.TXT","size":3}
{"type":"file","path":"/Data/NEG.TXT","size":-2}
{"type":"file","path":"/Data/HALF.TXT","size":1.5}
{"type":"file","path":"/Data/HUGE.TXT","size":1e300}
{"type":"file","path":"/Data/../Other/SECRET.TXT","size":1}
{"type":"file","path":"/Data/ODD.TXT","size":1,"mtime":"-2147483648-99-99T99:99:99+99999999999:00"}
)");
  fs::permissions(Dir.Path() / "bin" / "restic", fs::perms::owner_all);
  Dir.Write("library/V.restic", "repository=/nowhere\nenv=RESTIC_PASSWORD=x\nroot=Data\n");
  Environment["PATH"] = (Dir.Path() / "bin").string() + ":/usr/bin:/bin";
  const Outcome outcome = Tape({"LIST", "/v=V"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "GOOD.TXT\r\nODD.TXT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, RepositoryVolume, ::testing::Values(Tool::Restic, Tool::Borg),
                         Name);

}  // namespace
}  // namespace quorl::testing::tape
