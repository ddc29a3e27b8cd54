/*
 * Feeds scripted keys to the prompt functions and compares what the caller sees with exact bytes.
 * Keys are queued on the fixture's console before the call, because a prompt returns only once it
 * has its answer or the visit has ended. The prompt then runs on the shared DoorState, and the
 * test takes the output, the answer and what is left in CurrentPrompt and Online. The same state
 * carries the graphics mode and colours, which have to be set before the prompt runs.
 */
#include "terminal/prompts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "door/records.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "terminal/output.h"

namespace quorl {
namespace {

using testing::DoorFixture;
using testing::Visible;

// A string rather than a char, so that kEtx + c in Code joins two characters instead of adding two
// numbers.
const std::string kEtx = "\x03";
std::string Code(char c) {
  return kEtx + c;
}
// The piece may be several bytes long: Repeat(13, "\b \b") gives 39 bytes, which erase 13 columns.
std::string Repeat(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode 0 strips colour codes on sending, so the expected output is plain text unless a test
    // picks another mode.
    s.GraphicsMode = 0;
    // Ten minutes left at noon; a script that runs short ends in a time expiry instead
    // of a hang.
    s.LogonMinute = 720;
    s.MinutesAvailable = 10;
  }
  // The visit ends as soon as the scripted keys run out.
  void EndVisitAfterKeys() { s.MinutesAvailable = 0; }
  // Needed before a prompt whose colours are checked. Three colours are held as code texts, but
  // the rule colour is a number in the caller's record, which FramePrompt has to turn into a code
  // itself.
  void UseColours() {
    s.TextColour = Code('1');
    s.PromptColour = Code('2');
    s.InputColour = Code('U');
    records::Set(s.Caller, records::caller::RuleColourNumber, uint8_t{7});
  }

  // Must stay above s, which is bound to its State: members are initialised in the order they are
  // declared.
  DoorFixture f;
  DoorState& s = f.State;
};

// ---- NumberPrompt

struct NumberCase {
  const char* Name;
  int16_t maximum;
  // Letters stand here in upper case. A "\r" in the set makes Enter on an empty number an answer;
  // without it that Enter is ignored.
  std::string allowed;
  std::string keys;
  std::string answer;
  std::string echo;  // what the caller sees after the prompt, before the closing line end
};

// googletest finds this through the namespace of its argument, so it has to stay beside
// NumberCase. Without it a listing would show the case as a dump of bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.Name;
}

// WithParamInterface and not TestWithParam, because PromptTest already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class NumberPromptTest : public PromptTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberPromptTest, TakesTheNumberOrAnAllowedKey) {
  const NumberCase& c = GetParam();
  f.Console.TypeText(c.keys);
  // An old value shows that the prompt replaces the answer instead of adding to it.
  std::string answer = "stale";
  NumberPrompt(s, answer, c.allowed, c.maximum, "Volume: ");
  EXPECT_EQ(Visible(answer), Visible(c.answer));
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("Volume: " + c.echo + "\r\n"));
  EXPECT_EQ(s.CurrentPrompt, "");
  // Had the prompt still been waiting after the last key, the time would have run out and left
  // this 0. So it also proves that 12 of at most 12 ends without Enter.
  EXPECT_EQ(s.Online, 1);
}

// A digit is taken if ten times the number plus the digit stays within the maximum, and the prompt
// ends once ten times the number is past it. With 12, a 1 waits because 10 fits, 13 is refused,
// and 2 ends at once because 20 does not fit. With 32767, 3276 waits (32760 fits) but 3277 ends
// (32770). For 6553 the product 65530 would be -6 in 16 bits and seem to fit, so the prompt would
// wrongly go on waiting.
INSTANTIATE_TEST_SUITE_P(
    Keys, NumberPromptTest,
    ::testing::Values(
        NumberCase{"MaxFiveRefusesSevenAndTakesThreeAtOnce", 5, "Q", "73", "3", "3"},
        NumberCase{"MaxFiveTakesFiveAtOnce", 5, "Q", "5", "5", "5"},
        NumberCase{"MaxTwelveOneWaitsAndRefusesThree", 12, "Q", "13\r", "1", "1"},
        NumberCase{"MaxTwelveTakesTwelveWithoutEnter", 12, "Q", "12", "12", "12"},
        NumberCase{"MaxTwelveTwoCannotGrow", 12, "Q", "2", "2", "2"},
        NumberCase{"MaxFortyFourWaitsFiveRefusedZeroEnds", 40, "Q", "450", "40", "40"},
        NumberCase{"MaxFortyThirtyNineEnds", 40, "Q", "39", "39", "39"},
        NumberCase{"MaxFortyFourThenEnter", 40, "Q", "41\r", "4", "4"},
        NumberCase{"MaxZeroTakesNoDigit", 0, "Q", "0159q", "Q", "Q"},
        NumberCase{"LeadingZeroRefused", 12, "Q", "011", "11", "11"},
        NumberCase{"LetterAsFirstKeyIsUpperCased", 12, "Q", "q", "Q", "Q"},
        NumberCase{"LetterAfterDigitIgnored", 12, "Q", "1Q\r", "1", "1"},
        NumberCase{"LetterOutsideSetIgnored", 12, "Q", "x3", "3", "3"},
        NumberCase{"BackspaceLeavesNothingTypedSoLetterIsTaken", 12, "Q", "1\bQ", "Q", "1\b \bQ"},
        NumberCase{"BackspaceOnNothingIgnored", 12, "Q", "\b\b3", "3", "3"},
        NumberCase{"DelIsNoBackspace", 12, "Q", "1\x7f\r", "1", "1"},
        NumberCase{"EnterOnNothingIgnoredWithoutCr", 12, "Q", "\r\rQ", "Q", "Q"},
        NumberCase{"EnterOnNothingTakenWithCr", 12, "Q\r", "\r", "\r", ""},
        // The largest maximum: values past 16 bits must not wrap into the allowed range,
        // neither when a digit is checked nor when the prompt asks whether one more fits.
        NumberCase{"TopMaximumTakesItsFiveDigitsAtOnce", 32767, "Q", "32767", "32767", "32767"},
        NumberCase{"TopMaximumRefusesTheDigitPastIt", 32767, "Q", "32768\r", "3276", "3276"},
        NumberCase{"TopMaximumEndsFourDigitsThatCannotGrow", 32767, "Q", "3277", "3277", "3277"},
        NumberCase{"TopMaximumEndsWhereTenTimesWouldWrapNearZero", 32767, "Q", "6553", "6553",
                   "6553"}),
    quorl::testing::CaseName());

TEST_F(PromptTest, NumberPromptInAnsiModeClosesWithTheTextColourLine) {
  s.GraphicsMode = 1;
  UseColours();
  struct Case {
    std::string keys;
    std::string answer;
  };
  for (const Case& c : {Case{"3", "3"}, Case{"1\r", "1"}, Case{"q", "Q"}}) {
    SCOPED_TRACE(Visible(c.keys));
    // Each prompt starts from a reset terminal, so that it sends its full colour changes.
    SetColour(s, 0);
    // Throws away the bytes of the reset, which would otherwise stand in front of the prompt in
    // the comparison.
    f.TakeOutput();
    f.Console.TypeText(c.keys);
    std::string answer;
    // All three colours are bright, so just the first change carries the 1; the later two send the
    // foreground alone, 37 and 36.
    NumberPrompt(s, answer, "Q", 5, "Volume: ");
    EXPECT_EQ(answer, c.answer);
    // Prompt colour 2 (bright yellow), input colour U (bright white), then the closing
    // line: text colour 1 (bright cyan) and the line end.
    EXPECT_EQ(Visible(f.TakeOutput()),
              Visible("\x1b[1;33mVolume: \x1b[37m" + c.answer + "\x1b[36m\r\n"));
    EXPECT_EQ(s.CurrentPrompt, "");
  }
}

TEST_F(PromptTest, NumberPromptReturnsNothingWhenTheVisitEndsMidNumber) {
  EndVisitAfterKeys();
  // With a maximum of 12 the 1 can still become 10, 11 or 12, so the prompt is waiting when the
  // time runs out. The half-typed number is dropped, not returned.
  f.Console.TypeText("1");
  std::string answer = "stale";
  NumberPrompt(s, answer, "Q", 12, "Volume: ");
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(answer, "");
  // Left registered: the visit is over and nothing will redraw it.
  EXPECT_EQ(s.CurrentPrompt, "Volume: ");
}

// ---- HotKeyPrompt

struct HotKeyCase {
  const char* Name;
  std::string allowed;
  std::string keys;
  std::string answer;
};

void PrintTo(const HotKeyCase& c, std::ostream* os) {
  *os << c.Name;
}

class HotKeyPromptTest : public PromptTest, public ::testing::WithParamInterface<HotKeyCase> {};

// The echo is the answer, not the key typed: l shows as L. An accepted Enter is echoed as a bare
// carriage return, whereas NumberPrompt echoes nothing for it and just ends the line.
TEST_P(HotKeyPromptTest, TakesOneAllowedKeyAndEchoesIt) {
  const HotKeyCase& c = GetParam();
  f.Console.TypeText(c.keys);
  std::string answer = "stale";
  HotKeyPrompt(s, answer, c.allowed, "Command? ");
  EXPECT_EQ(Visible(answer), Visible(c.answer));
  // No line end in modes 0 and 1: the cursor stays after the echoed key.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("Command? " + c.answer));
  EXPECT_EQ(s.CurrentPrompt, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyPromptTest,
                         ::testing::Values(HotKeyCase{"LowerCaseIsUpperCased", "HLRQ", "l", "L"},
                                           HotKeyCase{"KeyOutsideSetIgnored", "HLRQ", "xl", "L"},
                                           HotKeyCase{"EnterIgnoredWithoutCr", "HLRQ", "\rq", "Q"},
                                           HotKeyCase{"EnterTakenWithCr", "XYQ?\r", "\r", "\r"},
                                           HotKeyCase{"OnlyPlainLettersChangeCase", "HLRQ\x84",
                                                      "\x84", "\x84"}),
                         quorl::testing::CaseName());

TEST_F(PromptTest, HotKeyPromptInAnsiModeShowsColoursAndEndsInTextColour) {
  s.GraphicsMode = 1;
  UseColours();
  f.Console.TypeText("l");
  std::string answer;
  HotKeyPrompt(s, answer, "HLRQ", "Choose");
  EXPECT_EQ(answer, "L");
  // Prompt colour 2 (bright yellow), input colour U (bright white), text colour 1
  // (bright cyan) after the echo.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\x1b[1;33mChoose\x1b[37mL\x1b[36m"));
}

// In modes 0 and 1 the prompt is shown as it is, between the prompt and input colours;
// what waits is seen in CurrentPrompt, which an ended visit leaves in place.
class UnframedPromptTest : public PromptTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(UnframedPromptTest, RegistersPromptBetweenPromptAndInputColour) {
  s.GraphicsMode = GetParam();
  UseColours();
  // No keys are scripted, so the prompt finds nothing to take and the visit ends while it waits.
  EndVisitAfterKeys();
  std::string answer = "stale";
  HotKeyPrompt(s, answer, "HLRQ", "Command:");
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(answer, "");
  // The colour codes stay in the registered text even in mode 0, where sending removes them.
  EXPECT_EQ(Visible(s.CurrentPrompt), Visible(Code('2') + "Command:" + Code('U')));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnframedPromptTest, ::testing::Values(0, 1));

// ---- FramePrompt

struct FrameCase {
  const char* Name;
  std::string prompt;
  // Columns of the answer cell between its two borders.
  int16_t width;
  std::string frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.Name;
}

class FramePromptTest : public PromptTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramePromptTest, DrawsBoxAndLeavesCursorInAnswerCell) {
  const FrameCase& c = GetParam();
  s.GraphicsMode = 2;
  UseColours();
  std::string frame = "stale";
  FramePrompt(s, c.prompt, frame, c.width);
  EXPECT_EQ(Visible(frame), Visible(c.frame));
}

// Both must match the rule and text colours set by UseColours. They are built during static
// initialisation, in order of definition, so kEtx has to stand above them.
const std::string kRule = Code('7');
const std::string kText = Code('1');

// The left cell is the visible prompt plus a blank on each side: "Vol? " has 5 columns, so 7. No
// line end follows the bottom row, which leaves the cursor just right of the corner. One row up
// and width + 1 columns back is the first column of the answer cell: 2 back for width 1, 5 for
// width 4.
INSTANTIATE_TEST_SUITE_P(
    Prompts, FramePromptTest,
    ::testing::Values(
        // Seven visible characters once the colon is gone: a left cell of nine.
        FrameCase{"ColonRemovedAndColourCodesTakeNoColumn", Code('U') + "Command:", 1,
                  kRule + "\xDA" + Repeat(9, "\xC4") + "\xC2" + "\xC4" + "\xBF" + kText + "\r\n" +
                      kRule + "\xB3" + " " + Code('2') + Code('U') + "Command" + kRule + " " +
                      "\xB3" + " " + "\xB3" + kText + "\r\n" + kRule + "\xC0" + Repeat(9, "\xC4") +
                      "\xC1" + "\xC4" + "\xD9" + kText + "\x1b[A" + "\x1b[2D" + Code('U')},
        FrameCase{"PromptWithoutColonKeptWhole", "Vol? ", 4,
                  kRule + "\xDA" + Repeat(7, "\xC4") + "\xC2" + Repeat(4, "\xC4") + "\xBF" + kText +
                      "\r\n" + kRule + "\xB3" + " " + Code('2') + "Vol? " + kRule + " " + "\xB3" +
                      "    " + "\xB3" + kText + "\r\n" + kRule + "\xC0" + Repeat(7, "\xC4") +
                      "\xC1" + Repeat(4, "\xC4") + "\xD9" + kText + "\x1b[A" + "\x1b[5D" +
                      Code('U')}),
    quorl::testing::CaseName());

TEST_F(PromptTest, FramedPromptsUseAnswerCellsOfOneAndFourColumns) {
  s.GraphicsMode = 2;
  UseColours();
  EndVisitAfterKeys();
  std::string hotKeyFrame;
  std::string numberFrame;
  // Frames built directly with widths 1 and 4 serve as the expected values for what the two
  // prompts register.
  FramePrompt(s, "Command:", hotKeyFrame, 1);
  FramePrompt(s, "Command:", numberFrame, 4);

  std::string answer;
  HotKeyPrompt(s, answer, "HLRQ", "Command:");
  EXPECT_EQ(Visible(s.CurrentPrompt), Visible(hotKeyFrame));
  // The first prompt ended the visit, so it is put online again for the second. The minutes are
  // still 0, so that one also ends unanswered and leaves its frame registered.
  s.Online = 1;
  NumberPrompt(s, answer, "Q", 12, "Command:");
  EXPECT_EQ(Visible(s.CurrentPrompt), Visible(numberFrame));
}

TEST_F(PromptTest, FramedPromptsEndWithAnExtraLine) {
  s.GraphicsMode = 2;
  // Both keys are queued at once; the first prompt must take the l and leave the 3 for the second.
  f.Console.TypeText("l3");
  std::string answer;
  HotKeyPrompt(s, answer, "HLRQ", "Command:");
  EXPECT_EQ(answer, "L");
  std::string out = f.TakeOutput();
  // The answer is typed in the middle row of the box, so one line end only reaches the bottom
  // border. NumberPrompt below sends two, which brings the cursor under the box.
  EXPECT_EQ(Visible(out.substr(out.size() - 3)), Visible("L\r\n"));

  NumberPrompt(s, answer, "Q", 5, "Volume:");
  EXPECT_EQ(answer, "3");
  out = f.TakeOutput();
  EXPECT_EQ(Visible(out.substr(out.size() - 5)), Visible("3\r\n\r\n"));
}

// ---- PressAnyKey

struct PauseCase {
  const char* Name;
  int16_t graphicsMode;
  std::string standardText;  // MAIN.CFG's pause text, stored blank-padded
  // Empty selects the standard text from the configuration.
  std::string prompt;
  std::string output;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.Name;
}

class PressAnyKeyTest : public PromptTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PressAnyKeyTest, ShowsPauseTextAndErasesItAfterTheKey) {
  const PauseCase& c = GetParam();
  s.GraphicsMode = c.graphicsMode;
  records::SetText(s.MainConfig, records::mainconfig::PressKeyPrompt, c.standardText);
  f.Console.TypeText("x");
  PressAnyKey(s, c.prompt);
  // One "\b \b" goes out per visible column, counted after the padding is trimmed: 13 for "Press
  // any key", and 11 for "Press a key", whose two-byte colour code takes no column. The key itself
  // is not echoed.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(c.output));
  EXPECT_EQ(s.CurrentPrompt, "");
  // The key is used up, so it cannot answer the next prompt.
  EXPECT_FALSE(f.Console.KeysLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PressAnyKeyTest,
    ::testing::Values(PauseCase{"StandardTextWithoutTrailingBlanks", 0, "Press any key", "",
                                "Press any key" + Repeat(13, "\b \b")},
                      PauseCase{"ColourCodeInStandardTextIsNotErased", 1, Code('B') + "Press a key",
                                "", "\x1b[1;35mPress a key" + Repeat(11, "\b \b")},
                      PauseCase{"GivenTextOverridesStandardText", 0, "Press any key",
                                "Press a key to continue",
                                "Press a key to continue" + Repeat(23, "\b \b")}),
    quorl::testing::CaseName());

TEST_F(PromptTest, PagePauseInsideAWaitingPromptGivesThatPromptBack) {
  // A page pause during the time display of a waiting prompt: the prompt shown again
  // after later interruptions is still the waiting one.
  s.CurrentPrompt = "Your choice: ";
  f.Console.TypeText("x");
  PressAnyKey(s, "");
  EXPECT_EQ(s.CurrentPrompt, "Your choice: ");
}

TEST_F(PromptTest, PressAnyKeyLeavesTextStandingWhenTheVisitEnds) {
  records::SetText(s.MainConfig, records::mainconfig::PressKeyPrompt, "Press any key");
  EndVisitAfterKeys();
  PressAnyKey(s, "");
  EXPECT_EQ(s.Online, 0);
  std::string out = f.TakeOutput();
  // Just the start is compared, so anything shown after the pause text as the visit ends does not
  // matter.
  EXPECT_EQ(out.rfind("Press any key", 0), 0u) << Visible(out);
  EXPECT_EQ(out.find('\b'), std::string::npos) << Visible(out);
  // Unlike NumberPrompt and HotKeyPrompt, which leave their prompt registered when the visit ends,
  // a pause leaves none behind here.
  EXPECT_EQ(s.CurrentPrompt, "");
}

}  // namespace
}  // namespace quorl
