#include "terminal/field_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "support/fakes.h"
#include "terminal/output.h"

namespace quorl {
namespace {

using testing::DoorFixture;
using testing::Visible;

const std::string kCtrlC = "\x03";
const std::string kCtrlP = "\x10";
const std::string kCtrlR = "\x12";
const std::string kCtrlX = "\x18";
const std::string kErase = "\b \b";

std::string Code(char c) {
  return kCtrlC + c;
}
std::string Repeat(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}
std::string Chars(std::size_t n, char c) {
  return std::string(n, c);
}

class FieldInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.GraphicsMode = 0;
    // Ten minutes left at noon; a script that runs short ends in a time expiry instead
    // of a hang.
    s.LogonMinute = 720;
    s.MinutesAvailable = 10;
  }
  std::string Read(std::string_view keys, std::string_view mode) {
    f.Console.TypeText(keys);
    std::string text = "left over";
    FieldInput(s, text, mode);
    return text;
  }

  DoorFixture f;
  DoorState& s = f.State;
};

// ---- plain mode

struct PlainCase {
  const char* Name;
  std::string keys;
  std::string text;
  std::string output;
};

void PrintTo(const PlainCase& c, std::ostream* os) {
  *os << c.Name;
}

class PlainFieldTest : public FieldInputTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainFieldTest, ReturnsTheLineAsTyped) {
  const PlainCase& c = GetParam();
  EXPECT_EQ(Visible(Read(c.keys, "f")), Visible(c.text));
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(c.output));
  EXPECT_FALSE(f.Console.KeysLeft());
}

const std::string kEightCodes = Repeat(8, kCtrlC + "1");

INSTANTIATE_TEST_SUITE_P(
    Keys, PlainFieldTest,
    ::testing::Values(
        PlainCase{"ReadmeKeepsItsCase", "readme\r", "readme", "readme\r\n"},
        PlainCase{"EnterOnEmptyFieldGivesEmptyText", "\r", "", "\r\n"},
        PlainCase{"PercentAndAmpersandRefused", "a%&b\r", "ab", "ab\r\n"},
        PlainCase{"TabAndCentringRefused", "a\tb" + kCtrlR + "c\r", "abc", "abc\r\n"},
        PlainCase{"OtherControlKeysRefused", "\x01\x1b\x05z\r", "z", "z\r\n"},
        PlainCase{"HighCharactersAccepted", "\x84\xFF\r", "\x84\xFF", "\x84\xFF\r\n"},
        PlainCase{"BackspaceRemovesLastCharacter", "ab\bc\r", "ac", "ab" + kErase + "c\r\n"},
        PlainCase{"DelActsAsBackspace", "ab\x7f\r", "a", "ab" + kErase + "\r\n"},
        PlainCase{"BackspaceOnOneCharacterClearsField", "a\b\r", "", "a" + kErase + "\r\n"},
        PlainCase{"BackspaceOnEmptyFieldErasesNothing", "\b\r", "", "\r\n"},
        PlainCase{"CtrlXClearsTheField", "abc" + kCtrlX + "d\r", "d",
                  "abc" + Repeat(3, kErase) + "d\r\n"},
        PlainCase{"CtrlXOnEmptyFieldErasesNothing", kCtrlX + "d\r", "d", "d\r\n"},
        PlainCase{"ColourCodeKeptButNotEchoed", "a" + kCtrlC + "2b\r", "a" + Code('2') + "b",
                  "ab\r\n"},
        PlainCase{"CtrlPCodeIsUpperCased", kCtrlP + "ax\r", Code('A') + "x", "x\r\n"},
        PlainCase{"InvalidCodeCharacterDropsBothKeys", kCtrlC + "!x\r", "x", "x\r\n"},
        // The refused ninth Ctrl-C leaves its code character to be typed as text.
        PlainCase{"NinthColourCodeRefused", kEightCodes + kCtrlC + "2\r",
                  Repeat(8, Code('1')) + "2", "2\r\n"},
        PlainCase{"CtrlXStartsColourCountAgain", kEightCodes + kCtrlX + kCtrlC + "3z\r",
                  Code('3') + "z", "z\r\n"},
        PlainCase{"EightyColumnsAcceptedEightyFirstRefused", Chars(81, 'x') + "\r", Chars(80, 'x'),
                  Chars(80, 'x') + "\r\n"},
        PlainCase{"ColourCodesDoNotCountTowardTheLimit",
                  kCtrlC + "2" + Chars(40, 'x') + kCtrlC + "3" + Chars(41, 'y') + "\r",
                  Code('2') + Chars(40, 'x') + Code('3') + Chars(40, 'y'),
                  Chars(40, 'x') + Chars(40, 'y') + "\r\n"}),
    quorl::testing::CaseName());

TEST_F(FieldInputTest, BackspaceOverColourCodeRestoresPreviousColourWithoutErasing) {
  s.GraphicsMode = 1;
  EXPECT_EQ(Visible(Read("a" + kCtrlC + "2" + kCtrlC + "9\b\b\r", "f")), "a");
  // Yellow, then cyan; the first Backspace goes back to yellow, the second to colour 0.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("a\x1b[1;33m\x1b[0;36m\x1b[1;33m\x1b[0m\r\n"));
}

TEST_F(FieldInputTest, BackspaceOnLoneColourCodeResendsInputColour) {
  s.GraphicsMode = 1;
  s.InputColour = Code('5');
  EXPECT_EQ(Read(kCtrlC + "9\b\r", "f"), "");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[1;32m\x1b[0;36m\x1b[1;32m\r\n"));
}

TEST_F(FieldInputTest, FieldStartsInInputColourAndEndsInTextColour) {
  s.GraphicsMode = 2;
  s.InputColour = Code('U');
  s.TextColour = Code('9');
  EXPECT_EQ(Read("ok\r", "f"), "ok");
  // Graphics mode 2 puts one more line end after the field.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[1;37mok\x1b[0;36m\r\n\r\n"));
}

struct EndedCase {
  const char* Name;
  std::string keys;
};

void PrintTo(const EndedCase& c, std::ostream* os) {
  *os << c.Name;
}

class EndedVisitTest : public FieldInputTest, public ::testing::WithParamInterface<EndedCase> {};

TEST_P(EndedVisitTest, ReturnsWhatWasTypedAndSendsNothingMore) {
  s.MinutesAvailable = 0;  // the visit ends once the keys run out
  EXPECT_EQ(Read(GetParam().keys, "f"), "ab");
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("ab\r\nTime Expired.\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Waits, EndedVisitTest,
                         ::testing::Values(EndedCase{"ForAKey", "ab"},
                                           EndedCase{"ForTheColourCodeCharacter", "ab" + kCtrlC}),
                         quorl::testing::CaseName());

// ---- chat mode

struct WrapCase {
  const char* Name;
  std::string line;  // 78 visible characters
  std::string kept;
  std::string carry;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.Name;
}

class ChatWrapTest : public FieldInputTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ChatWrapTest, CarriesPartialWordIntoNextLine) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(Read(c.line + "c", "W"), c.kept);
  EXPECT_EQ(s.WrapCarry, c.carry);
  const std::size_t erased = c.carry.size() - 1;
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(c.line + Repeat(erased, kErase) + "\r\n"));

  // The next chat line opens with the carried text, shown at once.
  EXPECT_EQ(Read("\r", "W"), c.carry);
  EXPECT_EQ(s.WrapCarry, "");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(c.carry + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ChatWrapTest,
    ::testing::Values(WrapCase{"BlankWellPastColumnForty", Chars(45, 'a') + " " + Chars(32, 'b'),
                               Chars(45, 'a'), Chars(32, 'b') + "c"},
                      WrapCase{"BlankAtColumnForty", Chars(39, 'a') + " " + Chars(38, 'b'),
                               Chars(39, 'a'), Chars(38, 'b') + "c"},
                      WrapCase{"BlankAtColumnThirtyNine", Chars(38, 'a') + " " + Chars(39, 'b'),
                               Chars(38, 'a') + " " + Chars(39, 'b'), "c"},
                      WrapCase{"NoBlank", Chars(78, 'a'), Chars(78, 'a'), "c"},
                      WrapCase{"LineEndsInBlank", Chars(77, 'a') + " ", Chars(77, 'a') + " ", "c"}),
    quorl::testing::CaseName());

TEST_F(FieldInputTest, ChatWrapMeasuresColumnsPastColourCodes) {
  // Colour codes take no column: the blank stands at column 41 and the last word moves
  // whole, its colour code with it.
  const std::string line =
      Code('2') + Chars(40, 'a') + " " + Chars(20, 'b') + Code('3') + Chars(17, 'd');
  f.Console.TypeText(line + "e");
  std::string text;
  FieldInput(s, text, "W");
  EXPECT_EQ(Visible(text), Visible(Code('2') + Chars(40, 'a')));
  EXPECT_EQ(Visible(s.WrapCarry), Visible(Chars(20, 'b') + Code('3') + Chars(17, 'd') + "e"));
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(Chars(40, 'a') + " " + Chars(20, 'b') +
                                             Chars(17, 'd') + Repeat(37, kErase) + "\r\n"));
}

TEST_F(FieldInputTest, ChatModeTakesPercentAndAmpersand) {
  EXPECT_EQ(Read("a%&b\r", "W"), "a%&b");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("a%&b\r\n"));
}

// A colour code carried in from a wrapped line was never counted in this field: Backspace
// takes it out without sending a colour, and the count does not drop below zero.
TEST_F(FieldInputTest, BackspaceOverCarriedColourCodeSendsNoColour) {
  struct Case {
    const char* Name;
    std::string keys;
    std::string text;
    std::string afterCarry;  // output after the carried text is shown
  };
  const Case cases[] = {
      {"CarriedCodeOnly", "\b\b\r", "a", kErase + "\r\n"},
      // The typed code goes back to colour 0; the carried one below it sends nothing.
      {"TypedCodeAboveIt", kCtrlC + "3\b\b\r", "ab", "\x1b[0;35m\x1b[0m\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    s.GraphicsMode = 1;
    SetColour(s, 0);
    f.TakeOutput();
    s.WrapCarry = "ab" + Code('2');
    EXPECT_EQ(Visible(Read(c.keys, "W")), Visible(c.text));
    EXPECT_EQ(Visible(f.TakeOutput()), Visible("ab\x1b[1;33m" + c.afterCarry));
  }
}

struct TabCase {
  std::size_t length;
  std::size_t spaces;
};

TEST_F(FieldInputTest, ChatTabMovesToNextStopOfFive) {
  const TabCase cases[] = {{0, 5}, {12, 3}, {15, 5}, {70, 5}, {71, 0}};
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string typed = Chars(c.length, 'x');
    EXPECT_EQ(Read(typed + "\t\r", "W"), typed + Chars(c.spaces, ' '));
    EXPECT_EQ(Visible(f.TakeOutput()), Visible(typed + Chars(c.spaces, ' ') + "\r\n"));
  }
}

TEST_F(FieldInputTest, ChatCentringPutsBlanksInFrontAndRedrawsTheLine) {
  const std::string typed = Chars(20, 'x');
  EXPECT_EQ(Read(typed + kCtrlR + "\r", "W"), Chars(29, ' ') + typed);
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible(typed + Repeat(20, kErase) + Chars(29, ' ') + typed + "\r\n"));

  // A full line is not centred.
  const std::string full = Chars(78, 'x');
  EXPECT_EQ(Read(full + kCtrlR + "\r", "W"), full);
}

// Bytes 80h-9Fh typed into a field (9Bh "2J" clears an 8-bit terminal's screen) reach the
// console only to be drawn, whenever the field shows them: as typed, and again when a
// chat line is centred or carried to the next line. The text keeps them.
struct C1Case {
  const char* Name;
  std::string keys;
  std::string mode;
  std::string text;
  int drawn;  // times the console is given 9Bh to draw
};

void PrintTo(const C1Case& c, std::ostream* os) {
  *os << c.Name;
}

class C1FieldTest : public FieldInputTest, public ::testing::WithParamInterface<C1Case> {};

TEST_P(C1FieldTest, AreDrawnAtTheConsoleAndKeptInTheText) {
  const C1Case& c = GetParam();
  EXPECT_EQ(Read(c.keys, c.mode), c.text);
  if (!s.WrapCarry.empty()) {
    const std::string next = Read("\r", c.mode);  // the line the carried word opens
    EXPECT_EQ(next,
              "ab\x9B"
              "cdefg");
  }
  int drawn = 0;
  for (char b : f.Console.Glyphs) drawn += b == '\x9B' ? 1 : 0;
  EXPECT_EQ(drawn, c.drawn) << Visible(f.Console.Glyphs);
}

INSTANTIATE_TEST_SUITE_P(Table, C1FieldTest,
                         ::testing::Values(C1Case{"PlainField",
                                                  "a\x9B"
                                                  "2J\r",
                                                  "f",
                                                  "a\x9B"
                                                  "2J",
                                                  1},
                                           C1Case{"ChatLine",
                                                  "\x9B"
                                                  "2J\x90\r",
                                                  "W",
                                                  "\x9B"
                                                  "2J\x90",
                                                  1},
                                           C1Case{"CentredChatLine",
                                                  "\x9B"
                                                  "2J" +
                                                      kCtrlR + "\r",
                                                  "W",
                                                  Chars(38, ' ') + "\x9B"
                                                                   "2J",
                                                  2},
                                           C1Case{"CarriedWord",
                                                  Chars(70, 'x') + " ab\x9B"
                                                                   "cdefg\r",
                                                  "W", Chars(70, 'x'), 2}),
                         quorl::testing::CaseName());

TEST_F(FieldInputTest, ChatTimeWarningShownOncePerMinutesValue) {
  struct Step {
    int16_t minutesLeft;
    std::string output;
  };
  const Step steps[] = {
      {5, "\r\n"},
      {3, "***Warning: 3 min(s). left\r\n\r\n"},
      {3, "\r\n"},
      {2, "***Warning: 2 min(s). left\r\n\r\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.minutesLeft);
    s.MinutesAvailable = step.minutesLeft;
    // Typed once the warning is out: the check after each line of output would take a
    // key that was already waiting.
    f.Console.Type("\r", f.Clock.Now + 0.01);
    std::string text = "left over";
    FieldInput(s, text, "W");
    EXPECT_EQ(text, "");
    EXPECT_EQ(Visible(f.TakeOutput()), Visible(step.output));
  }
  EXPECT_EQ(s.LastTimeWarning, 2);
}

TEST_F(FieldInputTest, PlainModeIgnoresAndDropsChatCarry) {
  s.WrapCarry = "word";
  EXPECT_EQ(Read("x\r", "f"), "x");
  EXPECT_EQ(s.WrapCarry, "");
  // Mode names are case-sensitive: "w" is a plain field, which neither wraps nor warns.
  s.MinutesAvailable = 3;
  EXPECT_EQ(Read(Chars(81, 'y') + "\r", "w"), Chars(80, 'y'));
  EXPECT_EQ(s.LastTimeWarning, 0);
}

}  // namespace
}  // namespace quorl
