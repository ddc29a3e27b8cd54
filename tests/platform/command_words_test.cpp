// The argument words a host program gets: DOS path words that name something on the host
// become host paths, everything else reaches the program as typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/commands/posix_command_words.h"
#include "platform/posix/posix_files.h"
#include "support/case_name.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

using platform::HostArgument;
using platform::HostArguments;

// The work directory holds RESTORE/ (with HELLO.TXT) and Mixed/; drive C is cdrive/, with
// its own RESTORE/; drive D is not set.
class HostArgumentTest : public ::testing::Test {
 protected:
  HostArgumentTest()
      : files_(Dir.Path().string(), [this](char drive) -> std::optional<std::string> {
          if (drive == 'C') return (Dir.Path() / "cdrive").string();
          return std::nullopt;
        }) {
    Dir.Write("RESTORE/HELLO.TXT", "hello");
    Dir.Write("cdrive/RESTORE/HELLO.TXT", "hello");
    std::filesystem::create_directories(Dir.Path() / "Mixed");
  }

  std::string Host(const std::string& relative) const { return (Dir.Path() / relative).string(); }

  TempDir Dir;
  platform::PosixFileSystem files_;
};

struct WordCase {
  const char* Name;
  const char* Word;
  const char* Expected;  // relative to the work directory; nullptr: the word is unchanged
};

std::ostream& operator<<(std::ostream& os, const WordCase& c) {
  return os << c.Name;
}

class WordTest : public HostArgumentTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordTest, ReachesTheProgramAs) {
  const WordCase& c = GetParam();
  const std::string expected = c.Expected == nullptr ? c.Word : Host(c.Expected);
  EXPECT_EQ(HostArgument(files_, c.Word), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Words, WordTest,
    ::testing::Values(
        // Mapped: they name something on the host.
        WordCase{"DriveFile", "C:\\RESTORE\\HELLO.TXT", "cdrive/RESTORE/HELLO.TXT"},
        WordCase{"DriveDirectoryKeepsItsTrailingSlash", "C:\\RESTORE\\", "cdrive/RESTORE/"},
        WordCase{"DriveDirectory", "C:\\RESTORE", "cdrive/RESTORE"},
        WordCase{"DriveLetterInLowerCase", "c:\\restore\\hello.txt", "cdrive/RESTORE/HELLO.TXT"},
        WordCase{"DriveRoot", "C:\\", "cdrive/"},
        WordCase{"DriveWithoutBackslash", "C:RESTORE", "cdrive/RESTORE"},
        WordCase{"RelativeFile", "RESTORE\\HELLO.TXT", "RESTORE/HELLO.TXT"},
        WordCase{"RelativeDirectoryKeepsItsTrailingSlash", "RESTORE\\", "RESTORE/"},
        WordCase{"NamesFoundWithoutRegardToCase", "restore\\hello.txt", "RESTORE/HELLO.TXT"},
        WordCase{"NewNameInAnExistingDirectory", "RESTORE\\NEW.ZIP", "RESTORE/NEW.ZIP"},
        WordCase{"NewNameKeepsItsCase", "mixed\\New.Zip", "Mixed/New.Zip"},
        // Unchanged.
        WordCase{"TapeMemberInAMissingDirectory", "\\GAMES\\DOOM.ZIP", nullptr},
        WordCase{"MissingDirectoryOnADrive", "C:\\NOWHERE\\FILE.TXT", nullptr},
        WordCase{"DriveThatDoesNotExist", "D:\\RESTORE\\", nullptr},
        WordCase{"SwitchWord", "/o/p/v=VOL1", nullptr},
        WordCase{"SwitchWithADriveLikeValue", "/v=C:", nullptr},
        WordCase{"PlainWord", "RESTORE", nullptr}, WordCase{"PlainFileName", "HELLO.TXT", nullptr},
        WordCase{"HostPath", "/etc/hostname", nullptr}, WordCase{"NumberWithColon", "1:2", nullptr},
        WordCase{"BelowAFile", "RESTORE\\HELLO.TXT\\X", nullptr}),
    CaseName());

TEST_F(HostArgumentTest, ProgramNameIsNotAnArgument) {
  const std::vector<std::string> words{"C:\\RESTORE\\", "-b", "C:\\RESTORE\\HELLO.TXT"};
  const std::vector<std::string> expected{"C:\\RESTORE\\", "-b", Host("cdrive/RESTORE/HELLO.TXT")};
  EXPECT_EQ(HostArguments(files_, words), expected);
}

}  // namespace
}  // namespace quorl::testing
