/*
 * Runs the main menu, its help screen and the about box with queued keys and checks the bytes the
 * caller gets. The same menu is compared for a plain, an ANSI and a pass-through caller; the key
 * tests then follow control into the list and restore menus and back, or out of the menu when the
 * time runs out. Each prompt and each pause takes a key from the queue, so a test has to queue
 * exactly as many as its path needs. The about box is read from the pass-through output, cut into
 * rows and held against a table in the same order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "app/menus.h"
#include "support/case_name.h"
#include "support/menu_fixture.h"
#include "support/occurrences.h"
#include "terminal/output.h"

namespace quorl::testing {
namespace {

const std::string kEsc = "\x1b";
// 75 rule characters, the full width of the menu's rules.
const std::string kRule(75, '\xC4');

// Wraps the parameters into a whole colour sequence: 1;36 becomes ESC [1;36m.
std::string Ansi(const std::string& parameters) {
  return kEsc + "[" + parameters + "m";
}

// No graphics mode is set here, unlike in the list menu's fixture: the tests start with
// MenuFixture's own mode, in which the ANSI test finds its colours, and plain tests switch to mode
// 0.
class MainMenuTest : public ::testing::Test {
 protected:
  MenuFixture f;
  DoorState& s = f.State;
};

// ---- the whole screen, byte for byte

TEST_F(MainMenuTest, PlainCallerGetsTextOnlyWithEmptyLinesForRules) {
  f.UseGraphicsMode(0);
  f.Answer("Q");
  MainMenu(s);
  // The two empty lines after the heading and after the Quit row stand where the other modes draw
  // a rule. The echoed Q is followed by the clear with no line end between them.
  const std::string expected =
      kEsc + "[2J" +
      "  QUORL Version 1.00g (6/12/93) - tape restore door, (c) The QUORL developers\r\n"
      "  Door kit and serial drivers: The QUORL developers\r\n"
      "\r\n"
      "  Commands - Main Menu\r\n"
      "\r\n"
      "  ( L)ist files available\r\n"
      "  ( R)estore files for download\r\n"
      "\r\n"
      "  ( Q)uit to QUORL TEST BBS\r\n"
      "\r\n"
      "  Please Select your choice ('H'elp)-=> Q" +
      kEsc + "[2J";
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(expected));
}

TEST_F(MainMenuTest, AnsiCallerGetsOnlyTheColourChangesThatChangeSomething) {
  f.Answer("q");
  MainMenu(s);
  // The clear leaves bright cyan in force, so the banner starts without a code of its own. The
  // credits line below it has none either, because plain cyan still holds from the line above.
  const std::string clear = Ansi("0") + Ansi("1;36") + kEsc + "[2J";
  const std::string cyan = Ansi("0;36");
  const std::string yellow = Ansi("1;33");
  const std::string white = Ansi("1;37");
  // Codes such as 34, 36 or 37 without a leading 1 follow a bright colour and keep it bright. A 0
  // appears where brightness has to go, as in 0;35 for the BBS name after bright white.
  const std::string expected = clear + "  QUORL Version 1.00g (6/12/93) " + cyan +
                               "- tape restore door, (c) The QUORL developers\r\n"
                               "  Door kit and serial drivers: The QUORL developers\r\n"
                               "\r\n"
                               "  " +
                               yellow + "Commands - Main Menu\r\n" +
                               // Rule colour 7 is bright blue; the text colour 1 follows the rule.
                               Ansi("34") + kRule + Ansi("36") + "\r\n" +  //
                               "  " + cyan + "(" + yellow + " L" + cyan + ")" + white +
                               "ist files available\r\n" +  //
                               "  " + cyan + "(" + yellow + " R" + cyan + ")" + white +
                               "estore files for download\r\n" + "\r\n" +  //
                               "  " + cyan + "(" + yellow + " Q" + cyan + ")" + white + "uit to " +
                               Ansi("0;35") + "QUORL TEST BBS\r\n" +                       //
                               Ansi("1;34") + kRule + Ansi("36") + "\r\n" +                //
                               Ansi("33") + "  Please Select your choice " + cyan + "(" +  //
                               yellow + "'H'" + Ansi("37") + "elp" + cyan + ")" + yellow + "-=> " +
                               Ansi("37") + "Q" + Ansi("36") + clear;
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(expected));
}

TEST_F(MainMenuTest, PassThroughCallerGetsCodeNumbersAndTheFramedPrompt) {
  auto line = f.GoRemote();
  f.UseGraphicsMode(3);
  f.Answer("Q");
  MainMenu(s);
  auto c = PassedCode;
  // In this mode the codes are sent even when they change nothing: the credits line repeats c(9),
  // where the ANSI caller gets no code.
  const std::string clear = c(0) + c(1) + kEsc + "[2J";
  // The prompt's visible width is 40, so the left cell of the frame is 42 wide.
  const std::string frame =
      c(7) + "\xDA" + std::string(42, '\xC4') + "\xC2\xC4\xBF" + c(1) + "\r\n" +  //
      c(7) + "\xB3 " + c(2) + "  Please Select your choice " + c(9) + "(" + c(2) + "'H'" + c(30) +
      "elp" + c(9) + ")" + c(2) + "-=> " + c(7) + " \xB3 \xB3" + c(1) + "\r\n" +  //
      c(7) + "\xC0" + std::string(42, '\xC4') + "\xC1\xC4\xD9" + c(1) +           //
      kEsc + "[A" + kEsc + "[2D" + c(30);
  // The frame is drawn before the answer, so it ends by moving the cursor back into the small
  // right cell. A row has 1 + 42 + 1 + 1 + 1 = 46 columns, which leaves the cursor in column 47 of
  // the bottom row; one up and two left puts it in column 45, the blank between the last two bars,
  // where the Q is echoed.
  const std::string expected =
      clear + "  QUORL Version 1.00g (6/12/93) " + c(9) +
      "- tape restore door, (c) The QUORL developers\r\n" +                             //
      "  " + c(9) + "Door kit and serial drivers: The QUORL developers\r\n" + "\r\n" +  //
      "  " + c(2) + "Commands - Main Menu\r\n" + c(7) + kRule + c(1) + "\r\n" +         //
      "  " + c(9) + "(" + c(2) + " L" + c(9) + ")" + c(30) + "ist files available\r\n" + "  " +
      c(9) + "(" + c(2) + " R" + c(9) + ")" + c(30) + "estore files for download\r\n" + "\r\n" +  //
      "  " + c(9) + "(" + c(2) + " Q" + c(9) + ")" + c(30) + "uit to " + c(3) +
      "QUORL TEST BBS\r\n" +  //
      c(7) + kRule + c(1) + "\r\n" + frame + "Q" + c(1) + "\r\n" + clear;
  EXPECT_EQ(Visible(line->Sent), Visible(expected));
}

// ---- the keys

struct KeyCase {
  const char* Name;
  // One character for each prompt or pause on the way, up to the final quit.
  std::string keys;
  // For the ignored keys this is the arrow, the Q and the clear in one piece, which proves that
  // none of the keys before it was echoed.
  std::string shows;  // a text that only the chosen function shows
  // 2 when a function returns to the menu, 1 when the menu is left directly. Ignored keys keep it
  // at 1, as they do not redraw the menu.
  std::size_t menus;  // how often the main menu is drawn
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.Name;
}

// MainMenuTest already brings the Test base, so only the parameter interface is added.
class MainMenuKey : public MainMenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MainMenuKey, ActsInEitherCaseAndComesBack) {
  const KeyCase& c = GetParam();
  f.UseGraphicsMode(0);
  f.Answer(c.keys);
  MainMenu(s);
  const std::string out = f.TakeOutput();
  EXPECT_NE(out.find(c.shows), std::string::npos) << Visible(out);
  EXPECT_EQ(Occurrences(out, "Commands - Main Menu"), c.menus) << Visible(out);
  // This and the next check pin the number of keys from both sides: one too many would be left
  // over, one too few would let the time run out.
  EXPECT_FALSE(f.Answers.KeysLeft());
  EXPECT_EQ(out.find("Time Expired."), std::string::npos) << Visible(out);
}

// The help takes two pauses; the list menu is left with "Q" and then paused; the restore
// menu is left with "Q".
INSTANTIATE_TEST_SUITE_P(
    Keys, MainMenuKey,
    ::testing::Values(KeyCase{"UpperH", "H  Q", "\xDA" + std::string(76, '\xC4') + "\xBF", 2},
                      KeyCase{"LowerH", "h  q", "\xDA" + std::string(76, '\xC4') + "\xBF", 2},
                      KeyCase{"UpperL", "LQ Q", "QUORL List Menu", 2},
                      KeyCase{"LowerL", "lQ q", "QUORL List Menu", 2},
                      KeyCase{"UpperR", "RQQ", "QUORL Restore Menu", 2},
                      KeyCase{"LowerR", "rQq", "QUORL Restore Menu", 2},
                      KeyCase{"UpperQ", "Q", "-=> Q", 1}, KeyCase{"LowerQ", "q", "-=> Q", 1},
                      KeyCase{"OtherKeysAreIgnored", "x1\r?q", "-=> Q\x1b[2J", 1}),
    CaseName());

TEST_F(MainMenuTest, ListMenuIsFollowedByTheStandardPauseBeforeTheMenuAgain) {
  f.UseGraphicsMode(0);
  // L opens the list menu, Q leaves it, the blank ends the pause and the last Q quits.
  f.Answer("LQ Q");
  MainMenu(s);
  const std::string out = f.TakeOutput();
  // The list prompt's answer, the pause text erased again, then the main menu's clear.
  const std::string pause = "Press any key";
  std::string erase;
  // Each character is erased by a step back, a blank over it and another step back, so the 13
  // characters of the pause text take 13 such triples.
  for (std::size_t i = 0; i < pause.size(); ++i) erase += "\b \b";
  EXPECT_NE(out.find("-=> Q\r\n" + pause + erase + kEsc + "[2J  QUORL Version"), std::string::npos)
      << Visible(out);
}

TEST_F(MainMenuTest, QuitClearsTheScreenLast) {
  f.UseGraphicsMode(0);
  f.Answer("q");
  MainMenu(s);
  const std::string out = f.TakeOutput();
  ASSERT_GE(out.size(), 5u);
  // Five bytes are the Q and the four bytes of the clear sequence.
  EXPECT_EQ(Visible(out.substr(out.size() - 5)), Visible("Q" + kEsc + "[2J"));
}

TEST_F(MainMenuTest, VisitEndingAtThePromptReturnsWithNothingMore) {
  f.UseGraphicsMode(0);
  MainMenu(s);  // no key comes: the caller's time runs out at the prompt
  const std::string out = f.TakeOutput();
  // The arrow is followed directly by the line end, as there was no answer to echo, and nothing
  // may come after the notice, not even a clear.
  const std::string end = "-=> \r\nTime Expired.\r\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(Visible(out.substr(out.size() - end.size())), Visible(end));
  EXPECT_EQ(s.Online, 0);
}

TEST_F(MainMenuTest, VisitEndingInTheListMenuGetsNoPauseAndNoNewMenu) {
  f.UseGraphicsMode(0);
  // The L is the only key, so the time runs out at the list menu's prompt and not at the main
  // menu's.
  f.Answer("L");
  MainMenu(s);
  const std::string out = f.TakeOutput();
  // A single notice shows that the main menu does not ask again once the visit has ended below it.
  EXPECT_EQ(Occurrences(out, "Time Expired."), 1u) << Visible(out);
  EXPECT_EQ(Occurrences(out, "Commands - Main Menu"), 1u) << Visible(out);
  EXPECT_EQ(out.find("Press any key"), std::string::npos) << Visible(out);
  EXPECT_EQ(s.Online, 0);
}

// ---- help screen and about box

struct HelpCase {
  const char* Name;
  const char* helpFile;  // nullptr: there is no help screen
};

void PrintTo(const HelpCase& c, std::ostream* os) {
  *os << c.Name;
}

class ShowHelpTest : public MainMenuTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(ShowHelpTest, ShowsTheHelpScreenPausesThenShowsTheAboutBoxAndPauses) {
  const HelpCase& c = GetParam();
  f.UseGraphicsMode(0);
  if (c.helpFile != nullptr) f.Dir.Write("TEXT/quorlhlp.ASC", c.helpFile);
  // One blank for the pause after the help screen and one for the pause after the about box.
  f.Answer("  ");
  ShowHelp(s);
  const std::string out = f.TakeOutput();
  const std::string clear = kEsc + "[2J";
  const std::string pause = "Press any key";
  const std::size_t firstClear = out.find(clear);
  const std::size_t help = out.find("HELP TEXT");
  const std::size_t firstPause = out.find(pause);
  const std::size_t secondClear = out.find(clear, firstClear + 1);
  // The top left corner of the frame marks the start of the about box.
  const std::size_t box = out.find('\xDA');
  const std::size_t secondPause = out.find(pause, firstPause + 1);
  EXPECT_EQ(firstClear, 0u) << Visible(out);
  if (c.helpFile != nullptr) {
    // The help text starts right behind the clear, at byte 4.
    EXPECT_EQ(help, clear.size()) << Visible(out);
  } else {
    // Without a help file the pause itself stands at byte 4, so no message about the missing file
    // may come before it.
    EXPECT_EQ(firstPause, clear.size()) << Visible(out);
  }
  EXPECT_LT(firstPause, secondClear);
  EXPECT_EQ(box, secondClear + clear.size());
  // Has to stop the test here: npos is the largest value and would pass the comparison below.
  ASSERT_NE(secondPause, std::string::npos) << Visible(out);
  EXPECT_GT(secondPause, box);
  EXPECT_FALSE(f.Answers.KeysLeft());
}

INSTANTIATE_TEST_SUITE_P(Help, ShowHelpTest,
                         ::testing::Values(HelpCase{"WithHelpScreen", "HELP TEXT\r\n"},
                                           HelpCase{"WithoutHelpScreen", nullptr}),
                         CaseName());

// Rows of the about box as the pass-through terminal gets them, so that every colour
// code is still there to look at.
class AboutBox : public MainMenuTest {
 protected:
  // Runs the help and returns the about box's rows without their line ends. A missing clear or
  // line end gives fewer rows, so callers check the count before they index.
  std::vector<std::string> Rows() {
    auto line = f.GoRemote();
    f.UseGraphicsMode(3);
    f.Answer("  ");
    ShowHelp(s);
    const std::string clear = kEsc + "[2J";
    const std::string& sent = line->Sent;
    // The about box is the last screen ShowHelp draws, so the last clear is the one in front of
    // it.
    const std::size_t start = sent.rfind(clear);
    std::vector<std::string> rows;
    if (start == std::string::npos) return rows;
    std::size_t at = start + clear.size();
    // 13 is the number of entries in kAboutRows; the limit keeps the pause text after the box out
    // of the result.
    for (int i = 0; i < 13; ++i) {
      const std::size_t end = sent.find("\r\n", at);
      if (end == std::string::npos) break;
      rows.push_back(sent.substr(at, end - at));
      at = end + 2;
    }
    return rows;
  }
};

// The colour code in force at a byte position of a pass-through row.
int ColourBefore(const std::string& row, std::size_t position) {
  // -1 stays when no code comes before the position.
  int colour = -1;
  for (std::size_t i = 0; i + 1 < position; ++i) {
    // A code is two bytes, \x03 and the number. Stepping over the number keeps a colour 3 from
    // being taken for the start of another code.
    if (row[i] == '\x03') colour = static_cast<unsigned char>(row[++i]);
  }
  return colour;
}

// The colour codes a row uses between its opening code and its closing reset.
std::vector<int> InnerColours(const std::string& row) {
  std::vector<int> colours;
  // Starting at 2 skips the opening code, and the bound leaves out the two bytes of the closing
  // one.
  for (std::size_t i = 2; i + 2 < row.size(); ++i) {
    if (row[i] == '\x03') colours.push_back(static_cast<unsigned char>(row[++i]));
  }
  return colours;
}

// Drops both bytes of each colour code, so an index into the result is a screen column counted
// from 0.
std::string Text(const std::string& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x03') {
      ++i;
    } else {
      text.push_back(row[i]);
    }
  }
  return text;
}

// What one row of the about box must look like. A leadingFill of 76 means that nothing but fill
// stands between the two bars.
struct AboutRowCase {
  const char* Name;
  char left;
  char right;
  int accent;       // the one other colour the row shows, 0 for none
  int atRightBar;   // the colour the right bar is drawn in
  int leadingFill;  // blanks (rule characters on the borders) first, -1 not fixed
  bool centred;
};

constexpr int kWhiteOnBlue = 4;
constexpr int kYellowOnBlue = 19;  // J
constexpr int kCyanOnBlue = 20;    // K

// Entry i is compared with row i, so the order is that of the screen. CreditsHeading is the one
// row whose right bar keeps the accent, because the colour is not set back before it.
const AboutRowCase kAboutRows[] = {
    {"Top", '\xDA', '\xBF', 0, kWhiteOnBlue, 76, false},
    {"Product", '\xB3', '\xB3', kCyanOnBlue, kWhiteOnBlue, 9, false},
    {"BlankAfterProduct", '\xB3', '\xB3', 0, kWhiteOnBlue, 76, false},
    {"CreditsHeading", '\xB3', '\xB3', kYellowOnBlue, kYellowOnBlue, 9, false},
    {"Credit1", '\xB3', '\xB3', 0, kWhiteOnBlue, 11, false},
    {"Credit2", '\xB3', '\xB3', 0, kWhiteOnBlue, 11, false},
    {"Credit3", '\xB3', '\xB3', 0, kWhiteOnBlue, 11, false},
    {"BlankAfterCredits", '\xB3', '\xB3', 0, kWhiteOnBlue, 76, false},
    {"Distribution", '\xB3', '\xB3', kCyanOnBlue, kWhiteOnBlue, -1, false},
    {"DialIn", '\xB3', '\xB3', kYellowOnBlue, kWhiteOnBlue, -1, false},
    {"Address1", '\xB3', '\xB3', 0, kWhiteOnBlue, -1, true},
    {"Address2", '\xB3', '\xB3', 0, kWhiteOnBlue, -1, true},
    {"Bottom", '\xC0', '\xD9', 0, kWhiteOnBlue, 76, false},
};

TEST_F(AboutBox, EveryRowIsFramedColouredAndSeventyEightColumnsWide) {
  const std::vector<std::string> rows = Rows();
  // The loop indexes kAboutRows by row number, so a wrong count has to stop the test before it.
  ASSERT_EQ(rows.size(), std::size(kAboutRows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AboutRowCase& c = kAboutRows[i];
    const std::string& row = rows[i];
    SCOPED_TRACE(c.Name);
    SCOPED_TRACE(Visible(row));
    // Two bytes of code and a bar at each end make six, the least that the two substr calls below
    // need without overlapping.
    ASSERT_GE(row.size(), 6u);
    // 76 columns of content and the two bars.
    EXPECT_EQ(VisibleLength(row), 78);
    EXPECT_EQ(row.substr(0, 3), PassedCode(kWhiteOnBlue) + c.left);
    EXPECT_EQ(row.substr(row.size() - 3), c.right + PassedCode(0));
    // The last three bytes are the bar and the closing code, so this position is the right bar
    // itself.
    EXPECT_EQ(ColourBefore(row, row.size() - 3), c.atRightBar);

    // Builds the codes expected inside the row: Product gives 20 and then 4 for its bar,
    // CreditsHeading only 19, and a row without an accent none.
    std::vector<int> expectedInner;
    if (c.accent != 0) expectedInner.push_back(c.accent);
    if (c.accent != 0 && c.atRightBar == kWhiteOnBlue) expectedInner.push_back(kWhiteOnBlue);
    EXPECT_EQ(InnerColours(row), expectedInner);

    // Leaves out the bar on each side.
    const std::string content = Text(row).substr(1, 76);
    const std::size_t first = content.find_first_not_of(c.left == '\xB3' ? ' ' : '\xC4');
    // A row of nothing but fill finds no other character; it counts as 76, the value the table
    // gives for borders and blank rows.
    const std::size_t leading = first == std::string::npos ? content.size() : first;
    if (c.leadingFill >= 0) {
      EXPECT_EQ(leading, static_cast<std::size_t>(c.leadingFill));
    }
    if (c.centred) {
      const std::size_t trailing = content.size() - 1 - content.find_last_not_of(' ');
      // An odd number of blanks cannot be split evenly, so one column of difference is allowed: a
      // text of 21 characters leaves 55 blanks, 27 and 28. The smaller count is always taken from
      // the larger because the values are unsigned.
      EXPECT_LE(leading > trailing ? leading - trailing : trailing - leading, 1u);
      // Keeps at least one blank between the text and the right bar.
      EXPECT_GT(trailing, 0u);
    }
  }
}

TEST_F(AboutBox, NamesTheProductAndAFictionalDialInNumber) {
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(kAboutRows));
  // The fixed row numbers follow kAboutRows: 1 is Product, 9 is DialIn and 4 to 6 are the credits,
  // so a row added to the box moves them.
  EXPECT_NE(Text(rows[1]).find("QUORL"), std::string::npos);
  EXPECT_NE(Text(rows[9]).find("555-01"), std::string::npos);
  for (std::size_t i = 4; i <= 6; ++i) EXPECT_NE(Text(rows[i]).find(" - "), std::string::npos);
}

}  // namespace
}  // namespace quorl::testing
