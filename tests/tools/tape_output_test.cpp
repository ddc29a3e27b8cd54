// What TAPE prints: control bytes of member names never reach a list file, a screen or a
// log as themselves; LIST of one directory gives the names a caller types; a directory
// volume of any depth is listed in memory that grows no faster than its depth; CHECK
// opens a volume and restores nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.h"
#include "tape_support.h"

namespace quorl::testing::tape {
namespace {

bool HasControlBytes(const std::string& text, bool lineEndsAllowed) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (lineEndsAllowed && (c == '\n' || c == '\r' || c == '\t')) continue;
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Control bytes

class ControlBytes : public TapeFixture {
 protected:
  ControlBytes() {
    WriteArchive(
        Library() / "VOL1.tar", Format::Tar,
        {{"GAMES/\x1b[2JDOOM.ZIP", "doom"}, {"TAB\tBEL\a.TXT", "t"}, {"DEL\x7f.TXT", "d"}});
  }
};

TEST_F(ControlBytes, ListAndFindShowThemEscaped) {
  const Outcome list = Tape({"LIST", "/v=VOL1"});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(list.Out, "GAMES\\\\x1B[2JDOOM.ZIP\r\nTAB\\x09BEL\\x07.TXT\r\nDEL\\x7F.TXT\r\n");

  const Outcome find = Tape({"FIND", "*", "/v=VOL1"});
  EXPECT_EQ(find.ExitCode, 0) << find.Err;
  EXPECT_NE(find.Out.find("VOL1\t\\GAMES\\\\x1B[2JDOOM.ZIP\t4\t"), std::string::npos) << find.Out;
  EXPECT_NE(find.Out.find("VOL1\t\\TAB\\x09BEL\\x07.TXT\t1\t"), std::string::npos) << find.Out;
  EXPECT_FALSE(HasControlBytes(find.Out, true));
  EXPECT_EQ(std::count(find.Out.begin(), find.Out.end(), '\t'), 3 * 3) << "three columns apart";
}

// A directory volume's names, and one in a directory given to LIST, alike; the bytes of a
// UTF-8 name are no control bytes and stay.
TEST_F(ControlBytes, DirectoryVolumesAndOneDirectoryAlike) {
  Dir.Write("library/VOL2/SUB/\x1b]0;owned\a.TXT", "x");
  Dir.Write("library/VOL2/caf\xc3\xa9.txt", "utf-8");
  const Outcome all = Tape({"LIST", "/v=VOL2"});
  EXPECT_EQ(all.Out, "SUB\\\\x1B]0;owned\\x07.TXT\r\ncaf\xc3\xa9.txt\r\n");
  const Outcome one = Tape({"LIST", "/v=VOL2", "\\SUB\\"});
  EXPECT_EQ(one.Out, "\\x1B]0;owned\\x07.TXT\r\n");
}

// A reason holds the caller's name, a volume file's line or a repository program's words.
TEST_F(ControlBytes, StandardErrorGetsThemEscapedInItsOneLine) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"RESTORE", "\\NO\x1b[2J\r\nSUCH.TXT", "C:\\RESTORE\\",
                                 "/o/v=VOL1"},
        std::vector<std::string>{"LIST", "/v=VOL\x1b[31m"},
        std::vector<std::string>{"ERASE\x07", "/v=VOL1"}}) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const Outcome outcome = Tape(arguments);
    ExpectOneLineFailure(outcome);
    EXPECT_FALSE(HasControlBytes(outcome.Err.substr(0, outcome.Err.size() - 1), false))
        << outcome.Err;
    EXPECT_NE(outcome.Err.find("\\x"), std::string::npos);
  }
}

// A member stored as "../X" can never be restored (a caller's name may hold no ".."),
// so no list file offers it.
TEST_F(TapeFixture, AnArchiveMemberThatClimbsOutIsNotListed) {
  WriteArchive(Library() / "VOL1.tar", Format::Tar,
               {{"../ESCAPE.TXT", "e"}, {"DOCS/../../UP.TXT", "u"}, {"IN.TXT", "i"}});
  const Outcome outcome = Tape({"LIST", "/v=VOL1"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "IN.TXT\r\n");
}

// ---------------------------------------------------------------------------------------
// LIST of one directory

class ListOneDirectory : public TapeFixture {
 protected:
  ListOneDirectory() {
    const std::vector<File> members = {
        {"FILES/ALLBYTES.BIN", "a"}, {"FILES/readme.txt", "r"}, {"FILES/SUB/DEEPER.TXT", "d"},
        {"FILESX/NOT.TXT", "n"},     {"TOP.TXT", "t"},          {"EMPTY/SUB/ONLY.TXT", "o"}};
    WriteArchive(Library() / "ARC.tar", Format::Tar, members);
    for (const File& f : members) Dir.Write("library/DIR/" + f.Path, f.Data);
  }
};

struct DirectoryCase {
  const char* Name;
  const char* Directory;
  const char* Listed;
};

std::ostream& operator<<(std::ostream& os, const DirectoryCase& c) {
  return os << c.Name;
}

class ListedDirectories : public ListOneDirectory,
                          public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(ListedDirectories, GiveTheNamesACallerTypesAfterThatVolumePath) {
  for (const char* volume : {"ARC", "DIR"}) {
    SCOPED_TRACE(volume);
    const Outcome outcome = Tape({"LIST", std::string("/v=") + volume, GetParam().Directory});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Err, "");
    EXPECT_EQ(outcome.Out, GetParam().Listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Directories, ListedDirectories,
                         ::testing::Values(DirectoryCase{"VolumePathAsWritten", "\\FILES\\",
                                                         "ALLBYTES.BIN\r\nreadme.txt\r\n"},
                                           DirectoryCase{"AnyCaseNoSeparators", "files",
                                                         "ALLBYTES.BIN\r\nreadme.txt\r\n"},
                                           DirectoryCase{"SlashesAndDots", "./FILES/SUB/",
                                                         "DEEPER.TXT\r\n"},
                                           DirectoryCase{"TheTop", "\\", "TOP.TXT\r\n"},
                                           DirectoryCase{"OnlySubdirectories", "\\EMPTY\\", ""}),
                         CaseName());

TEST_F(ListOneDirectory, ADirectoryNotOnTheVolumeOrOutsideItFails) {
  for (const char* directory : {"\\NOPE\\", "\\TOP.TXT\\", "\\FILES\\..\\..\\"}) {
    SCOPED_TRACE(directory);
    const Outcome outcome = Tape({"LIST", "/v=ARC", directory});
    ExpectOneLineFailure(outcome);
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(outcome.Out, "");
  }
  const Outcome two = Tape({"LIST", "/v=ARC", "\\FILES\\", "\\EMPTY\\"});
  ExpectOneLineFailure(two);
  EXPECT_EQ(two.ExitCode, 2);
}

// ---------------------------------------------------------------------------------------
// A deep directory volume

// A chain of directories, each holding the next; every tenth level and the last hold a
// file. Made and removed through descriptors: the paths run far past PATH_MAX.
class DeepVolume : public TapeFixture {
 protected:
  static constexpr const char* kLevel = "DIRECTORY";

  void MakeChain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
      ASSERT_EQ(mkdirat(fd, kLevel, 0755), 0);
      const int next = openat(fd, kLevel, O_RDONLY | O_DIRECTORY);
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      if (level % 10 == 0 || level == depth) {
        const int file = openat(fd, "F.TXT", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "f", 1), 1);
        close(file);
      }
    }
    close(fd);
  }

  // Short paths all the way: each level is moved up to the top before its parent goes.
  static void RemoveChain(const fs::path& top) {
    fs::path current = top;
    for (int step = 0;; ++step) {
      const fs::path child = current / kLevel;
      if (!fs::exists(child)) break;
      const fs::path moved = top.parent_path() / ("up" + std::to_string(step));
      fs::rename(child, moved);
      fs::remove_all(current);
      current = moved;
    }
    fs::remove_all(current);
  }

  Outcome ListChain(int depth) {
    const fs::path top = Library() / ("DEEP" + std::to_string(depth));
    MakeChain(top, depth);
    Outcome outcome = Tape({"LIST", "/v=DEEP" + std::to_string(depth)});
    RemoveChain(top);
    return outcome;
  }
};

TEST_F(DeepVolume, IsListedWholeInMemoryThatDoesNotGrowWithEveryPath) {
  constexpr int kShallow = 20, kDeep = 3000;
  // Under AddressSanitizer freed blocks are held back for a while, and the resident set
  // would count every block ever used rather than those in use.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Environment["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr ? ":" : "") + "quarantine_size_mb=0";
  const Outcome shallow = ListChain(kShallow);
  const Outcome deep = ListChain(kDeep);
  ASSERT_EQ(deep.ExitCode, 0) << deep.Err;
  EXPECT_EQ(deep.Err, "");

  // In byte order "DIRECTORY\\" comes before "F.TXT": the deepest file is listed first.
  std::string deepest;
  for (int level = 0; level < kDeep; ++level) deepest += std::string(kLevel) + "\\";
  deepest += "F.TXT\r\n";
  EXPECT_EQ(std::count(deep.Out.begin(), deep.Out.end(), '\n'), kDeep / 10);
  EXPECT_TRUE(deep.Out.starts_with(deepest)) << "first line of " << deep.Out.size() << " bytes";
  EXPECT_TRUE(deep.Out.ends_with("DIRECTORY\\F.TXT\r\n"));

  // The paths alone hold 45 MB at this depth; a walk that keeps one directory level at a
  // time needs a few hundred kilobytes more than a shallow one.
  std::printf("peak resident set: %ld kB at depth %d, %ld kB at depth %d\n", shallow.PeakKilobytes,
              kShallow, deep.PeakKilobytes, kDeep);
  EXPECT_LT(deep.PeakKilobytes - shallow.PeakKilobytes, 16 * 1024)
      << "shallow " << shallow.PeakKilobytes << " kB, deep " << deep.PeakKilobytes << " kB";
}

// A bind mount or a loop of hard-linked directories is met below itself; it is not
// entered again. Needs root for the mount.
TEST_F(DeepVolume, ADirectoryMetAgainBelowItselfIsNotEnteredTwice) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  Dir.Write("library/LOOP/A.TXT", "a");
  fs::create_directories(Library() / "LOOP" / "SUB" / "BACK");
  const fs::path back = Library() / "LOOP" / "SUB" / "BACK";
  if (std::system(
          ("mount --bind " + (Library() / "LOOP").string() + " " + back.string() + " 2>/dev/null")
              .c_str()) != 0) {
    GTEST_SKIP() << "mount --bind is not allowed here";
  }
  const Outcome outcome = Tape({"LIST", "/v=LOOP"});
  std::system(("umount " + back.string()).c_str());
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "A.TXT\r\n");
}

// ---------------------------------------------------------------------------------------
// CHECK

struct CheckCase {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  const char* ErrorHolds;  // "" for success
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) {
  return os << c.Name;
}

class CheckVolume : public TapeFixture, public ::testing::WithParamInterface<CheckCase> {
 protected:
  CheckVolume() {
    WriteArchive(Library() / "ARC.tar.gz", Format::TarGz, {{"A.TXT", "a"}});
    Dir.Write("library/BAD.tar", std::string(4096, 'z'));
    Dir.Write("library/DIR/A.TXT", "a");
    fs::create_directories(Library() / "LOCKED");
    Dir.Write("library/NOKEYS.restic", "repository=/nowhere\n");
  }
};

// Exit 0 when it opens, 1 with one line saying why not, 2 for a command line it cannot
// read; never a file restored.
TEST_P(CheckVolume, SaysWhetherTheVolumeOpens) {
  const CheckCase& c = GetParam();
  if (c.Name == std::string("UnreadableDirectory")) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    chmod((Library() / "LOCKED").c_str(), 0);
  }
  const Outcome outcome = Tape(c.Arguments);
  chmod((Library() / "LOCKED").c_str(), 0755);
  EXPECT_EQ(outcome.ExitCode, c.ExitCode) << outcome.Err;
  if (c.ExitCode == 0) {
    EXPECT_EQ(outcome.Err, "");
    EXPECT_NE(outcome.Out.find(" opens"), std::string::npos) << outcome.Out;
  } else {
    ExpectOneLineFailure(outcome);
    EXPECT_NE(outcome.Err.find(c.ErrorHolds), std::string::npos) << outcome.Err;
  }
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVolume,
    ::testing::Values(
        CheckCase{"Archive", {"CHECK", "/v=arc"}, 0, ""},
        CheckCase{"Directory", {"check", "/V=DIR"}, 0, ""},
        CheckCase{"NotAnArchive", {"CHECK", "/v=BAD"}, 1, "is not a tar"},
        CheckCase{"NotInTheLibrary", {"CHECK", "/v=NOPE"}, 1, "not in the tape library"},
        CheckCase{"VolumeFileWithoutPassword", {"CHECK", "/v=NOKEYS"}, 1, "password-file="},
        CheckCase{"UnreadableDirectory", {"CHECK", "/v=LOCKED"}, 1, "cannot read volume"},
        CheckCase{"NoVolume", {"CHECK"}, 2, "no volume given"},
        CheckCase{"AnArgumentTooMany", {"CHECK", "/v=ARC", "\\A.TXT"}, 2, "CHECK takes only"},
        CheckCase{"UnknownCommand", {"PROBE", "/v=ARC"}, 2, "unknown command PROBE"}),
    CaseName());

}  // namespace
}  // namespace quorl::testing::tape
