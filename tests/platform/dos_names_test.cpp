// DOS name matching on the host: only ASCII letters fold, so code page 437 letters (which
// the C library's toupper might fold by locale) stay distinct, and a directory's matches
// come in byte order, the order every lookup relies on to pick the same file.
#include "platform/posix/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fakes.h"

namespace quorl::testing {
namespace {

using platform::EqualIgnoringAsciiCase;
using platform::NamesIgnoringAsciiCase;

TEST(EqualIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT", true},
      {"Mixed-Name_1", "mIXED-nAME_1", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a@", "A`", false},  // '@' and '`' sit 32 apart but are not letters
      {"[", "{", false},
      {"\x84", "\x8E", false},  // code page 437 a-umlaut and A-umlaut
      {"\xE4", "\xC4", false},  // the same letters in Latin-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

TEST(NamesIgnoringAsciiCase, EveryCaseVariantInByteOrderAndNothingElse) {
  TempDir dir;
  for (const char* name : {"readme.txt", "README.TXT", "ReadMe.txt", "readme.txt.bak", "readme",
                           "\x84X.txt", "\x8EX.txt"}) {
    dir.Write(name, "x");
  }
  const std::string path = dir.Path().string();
  const std::vector<std::string> readme = {"README.TXT", "ReadMe.txt", "readme.txt"};
  EXPECT_EQ(NamesIgnoringAsciiCase(path, "Readme.Txt"), readme);
  EXPECT_EQ(NamesIgnoringAsciiCase(path, "readme.txt"), readme);
  EXPECT_EQ(NamesIgnoringAsciiCase(path, "\x84x.TXT"), std::vector<std::string>{"\x84X.txt"});
  EXPECT_TRUE(NamesIgnoringAsciiCase(path, "other.txt").empty());
}

TEST(NamesIgnoringAsciiCase, DirectoryThatCannotBeReadHasNoNames) {
  TempDir dir;
  dir.Write("file", "x");
  EXPECT_TRUE(NamesIgnoringAsciiCase((dir.Path() / "missing").string(), "file").empty());
  EXPECT_TRUE(NamesIgnoringAsciiCase((dir.Path() / "file").string(), "file").empty());
}

}  // namespace
}  // namespace quorl::testing
