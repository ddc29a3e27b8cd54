// Reports on standard error: control bytes from BBS files never reach the terminal raw.
#include "platform/posix/report.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::platform {
namespace {

// Passes text through EscapeControlBytes and compares the result with a literal, then checks that
// Report() uses the same form on standard error. An escaped byte becomes a backslash, an x and two
// upper-case hex digits, so a line feed turns into the four characters \x0A.
struct EscapeCase {
  const char* Name;
  std::string text;
  std::string shown;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsControlBytesAsHexAndKeepsTheRest) {
  EXPECT_EQ(EscapeControlBytes(GetParam().text), GetParam().shown);
}

// ZeroByte gives its length, or the string would stop after the a. The 0x9B row splits its literal
// because the 2 that follows would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeTest,
    ::testing::Values(
        EscapeCase{"PlainDosPath", "C:\\DATA\\userfile.dat", "C:\\DATA\\userfile.dat"},
        EscapeCase{"EscapeAndCarriageReturn", "C:\\D\x1b[2J\rX", "C:\\D\\x1B[2J\\x0DX"},
        EscapeCase{"LineFeedAndBell", "a\nb\x07", "a\\x0Ab\\x07"},
        EscapeCase{"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"Delete", "a\x7f", "a\\x7F"},
        EscapeCase{"EightBitControlSequenceIntroducer",
                   "a\x9b"
                   "2J",
                   "a\\x9B2J"},
        EscapeCase{"CodePageLettersAboveTheControls", "\xa0\xe1\xff", "\xa0\xe1\xff"},
        EscapeCase{"BlankAndTilde", " ~", " ~"}),
    [](const ::testing::TestParamInfo<EscapeCase>& p) { return p.param.Name; });

TEST(ReportTest, WritesOnePrefixedLine) {
  ::testing::internal::CaptureStderr();
  // Exactly one line feed is expected, and Report() adds it itself.
  Report("bad\x1b]0;title\x07 name");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quorl: bad\\x1B]0;title\\x07 name\n");
}

}  // namespace
}  // namespace quorl::platform
