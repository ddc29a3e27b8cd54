/*
 * Writes screen files into a fake door directory, has ShowScreen print them and compares the
 * console output with what the caller should see. One fixture supplies the door state; two
 * parameterised classes build on it, each with its own table of cases, for lines tied to a
 * security level and for the choice between the MNU, ANS and ASC forms. Files, level and graphics
 * mode have to be in place before ShowScreen is called, since the tests look only at what it
 * wrote.
 */
#include "services/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "door/records.h"
#include "support/case_name.h"
#include "support/menu_fixture.h"

namespace quorl::testing {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetLevel(int16_t level) { records::Set(s.Caller, records::caller::SecurityLevel, level); }

  MenuFixture f;
  // An alias into f, so f must stay declared above it: members are initialised in declaration
  // order.
  DoorState& s = f.State;
};

// ---- lines limited to a security level

struct LevelCase {
  const char* Name;
  std::string line;
  int16_t callerLevel;
  // Includes the line end, so an empty string means that the line vanishes together with its line
  // end.
  std::string shown;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.Name;
}

class ScreenLevelLine : public ScreenTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ScreenLevelLine, IsShownFromItsFifthCharacterOnlyToThatLevel) {
  const LevelCase& c = GetParam();
  f.UseGraphicsMode(0);
  SetLevel(c.callerLevel);
  // The plain lines on either side show that a hidden line leaves no gap and does not stop the
  // rest of the screen.
  f.Dir.Write("TEXT/MENU.MNU", "before\r\n" + c.line + "\r\nafter\r\n");
  ShowScreen(s, "MENU");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("before\r\n" + c.shown + "after\r\n"));
}

// The level is read from characters two to four and the text starts at the fifth. "!1.6x" gives
// 1.6, rounded to 2, so a caller at level 1 sees nothing. "!1000x" gives 100 and leaves "0x" as
// text. "!-5 x" gives -5, which a caller at level 0 exceeds.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScreenLevelLine,
    ::testing::Values(LevelCase{"DigitsThenTextAtTheLevel", "!100text", 100, "text\r\n"},
                      LevelCase{"DigitsThenTextBelowTheLevel", "!100text", 99, ""},
                      LevelCase{"TwoDigitsAndABlankAtTheLevel", "!10 text", 10, "text\r\n"},
                      LevelCase{"TwoDigitsAndABlankBelowTheLevel", "!10 text", 9, ""},
                      LevelCase{"ThreeDigitsAndABlankKeepsTheBlank", "!100 text", 120, " text\r\n"},
                      LevelCase{"ExclamationMarkAloneIsLevelZero", "!", 0, "\r\n"},
                      LevelCase{"NoNumberIsLevelZero", "!abcshown", 0, "shown\r\n"},
                      LevelCase{"LevelIsRounded", "!1.6x", 1, ""},
                      LevelCase{"NegativeLevelIsBelowEveryone", "!-5 x", 0, "x\r\n"},
                      // Only the second to fourth characters hold the level.
                      LevelCase{"FourthDigitIsText", "!1000x", 100, "0x\r\n"},
                      LevelCase{"FourthDigitIsTextBelowTheLevel", "!1000x", 99, ""},
                      LevelCase{"OtherLinesAreShownWhole", "plain !100 line", 0,
                                "plain !100 line\r\n"},
                      LevelCase{"MarkNotFirstIsPlainText", " !100x", 0, " !100x\r\n"}),
    CaseName());

// ---- which form of a screen a caller gets

struct FormCase {
  const char* Name;
  const char* mnu;  // file contents; nullptr when the form does not exist
  const char* ans;
  const char* asc;
  int16_t mode;
  const char* shown;  // the contents expected on screen, or nullptr for nothing at all
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.Name;
}

class ScreenForm : public ScreenTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ScreenForm, PrefersColourCodesThenTheFormForTheGraphicsMode) {
  const FormCase& c = GetParam();
  f.UseGraphicsMode(c.mode);
  // A null pointer leaves the file absent, while an empty string creates it with no bytes; the
  // table expects the same fallback for an MNU form in either state.
  if (c.mnu != nullptr) f.Dir.Write("TEXT/quorlhlp.MNU", c.mnu);
  if (c.ans != nullptr) f.Dir.Write("TEXT/quorlhlp.ANS", c.ans);
  if (c.asc != nullptr) f.Dir.Write("TEXT/quorlhlp.ASC", c.asc);
  ShowScreen(s, "quorlhlp");
  const std::string out = f.TakeOutput();
  // Nothing at all includes the resets: in mode 1 a screen without text must not send them either.
  if (c.shown == nullptr) {
    EXPECT_EQ(Visible(out), "");
    return;
  }
  // The colours are reset before and after the screen in the ANSI modes.
  const std::string reset = c.mode == 0 ? "" : "\x1b[0m";
  EXPECT_EQ(Visible(out), Visible(reset + c.shown + "\r\n" + reset));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ScreenForm,
    ::testing::Values(
        FormCase{"ColourFormForPlainCaller", "mnu\r\n", "ans\r\n", "asc\r\n", 0, "mnu"},
        FormCase{"ColourFormForAnsiCaller", "mnu\r\n", "ans\r\n", "asc\r\n", 1, "mnu"},
        FormCase{"ColourFormForFramedCaller", "mnu\r\n", "ans\r\n", nullptr, 2, "mnu"},
        FormCase{"AnsiFormOnlyWithGraphics", nullptr, "ans\r\n", "asc\r\n", 1, "ans"},
        FormCase{"PlainFormWithoutGraphics", nullptr, "ans\r\n", "asc\r\n", 0, "asc"},
        FormCase{"AnsiFormAloneGivesPlainCallerNothing", nullptr, "ans\r\n", nullptr, 0, nullptr},
        FormCase{"PlainFormAloneGivesAnsiCallerNothing", nullptr, nullptr, "asc\r\n", 1, nullptr},
        FormCase{"EmptyColourFormCountsAsMissingWithGraphics", "", "ans\r\n", "asc\r\n", 1, "ans"},
        FormCase{"EmptyColourFormCountsAsMissingWithout", "", "ans\r\n", "asc\r\n", 0, "asc"},
        FormCase{"EmptyFallbackShowsNothing", "", "", "", 1, nullptr},
        FormCase{"NoFormAtAll", nullptr, nullptr, nullptr, 1, nullptr},
        // An ANSI screen ends at its Ctrl-Z; the SAUCE record after it is not shown.
        FormCase{"AnsiFormEndsAtCtrlZ", nullptr, "ans\r\n\x1aSAUCE00 title    author\r\n", nullptr,
                 1, "ans"}),
    CaseName());

TEST_F(ScreenTest, MissingTextDirectoryShowsNothing) {
  s.TextDir = "NOWHERE\\";
  ShowScreen(s, "quorlhlp");
  EXPECT_EQ(Visible(f.TakeOutput()), "");
}

// ---- the stop key

TEST_F(ScreenTest, StopKeyEndsTheScreenAfterTheCurrentLineWithColoursReset) {
  std::string screen;
  // The colour code stands on every line, yet the expected output has it only once: a colour
  // already in force is not sent again.
  for (int n = 1; n <= 50; ++n) screen += Markup("^C2line ") + std::to_string(n) + "\r\n";
  f.Dir.Write("TEXT/LONG.MNU", screen);
  // Each line end looks for one key: two ordinary keys are dropped, then Ctrl-C stops.
  f.Console.TypeText("xx\x03");
  ShowScreen(s, "LONG");
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible("\x1b[0m\x1b[1;33mline 1\r\nline 2\r\nline 3\r\n\x1b[0m"));
  EXPECT_FALSE(f.Console.KeysLeft());
}

TEST_F(ScreenTest, ColourCodesAreTranslatedForTheCaller) {
  f.Dir.Write("TEXT/C.MNU", Markup("^C6red ^C9cyan\r\n"));
  ShowScreen(s, "C");
  // Each translated code sets intensity as well as colour: 1;31 is bold red, and the 0 in 0;36
  // drops the bold before cyan.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[0m\x1b[1;31mred \x1b[0;36mcyan\r\n\x1b[0m"));
}

}  // namespace
}  // namespace quorl::testing
