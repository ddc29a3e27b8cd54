// Output to both screens: colour translation per graphics mode, the screen helpers, page
// pauses and the text measuring helpers.
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/numbers.h"
#include "door/records.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/recording_driver.h"

namespace quorl {
namespace {

using quorl::testing::DoorFixture;
using quorl::testing::RecordingDriver;
using quorl::testing::Visible;
using namespace std::string_literals;

// Texts in the tables are written with ^C for ETX, as the door's own texts are.
std::string Marked(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "^C") {
      out.push_back(kEtx);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A door fixture with a recording driver on the line. Local cases keep the driver
// attached so that anything reaching the line by mistake shows.
class ScreenTest : public DoorFixture {
 public:
  ScreenTest() { State.Driver = Line; }
  void Configure(int16_t graphicsMode, bool remote, int16_t carrier = 1) {
    State.GraphicsMode = graphicsMode;
    State.LocalMode = remote ? 0 : 1;
    Line->CarrierPresent = carrier;
  }
  std::shared_ptr<RecordingDriver> Line = std::make_shared<RecordingDriver>();
};

// ---- SendText and SetColour: exact bytes on both screens.

struct ColourCase {
  const char* Name;
  int16_t GraphicsMode;
  bool Remote;
  std::vector<std::string> Texts;  // sent in turn, ^C for ETX
  std::string Console;
  std::string Line;
  int16_t Carrier = 1;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.Name;
}

const std::string kMenuTitle = "  ^C2Commands - Main Menu";

const ColourCase kColourCases[] = {
    {"AnsiChangesOnlyWhatDiffers",
     1,
     false,
     {kMenuTitle, "^C9)", "^CU"},
     "  \x1b[1;33mCommands - Main Menu\x1b[0;36m)\x1b[1;37m",
     ""},
    {"AnsiRemoteGetsTheSameBytes",
     2,
     true,
     {kMenuTitle, "^C9)"},
     "  \x1b[1;33mCommands - Main Menu\x1b[0;36m)",
     "  \x1b[1;33mCommands - Main Menu\x1b[0;36m)"},
    {"Mode0RemovesCodes",
     0,
     true,
     {kMenuTitle + "^C0!"},
     "  Commands - Main Menu!",
     "  Commands - Main Menu!"},
    {"Mode3PassesCodeNumbersToTheRemoteOnly",
     3,
     true,
     {kMenuTitle, "^C0."},
     "  Commands - Main Menu.",
     "  \x03\x02"
     "Commands - Main Menu\x03\x00."s},
    {"Mode3PassesOnlyNumbers0To70",
     3,
     true,
     {"a^C~b^C/c^C}d"},
     "abcd",
     "abc\x03"
     "Fd"},
    // Attribute 0 resets the terminal's colours, so what follows it is measured against
    // white on black.
    {"BrightOffStartsFromWhiteOnBlack",
     1,
     false,
     {"^C4a^C9b^C2c^CLd"},
     "\x1b[1;44;37ma\x1b[0;36mb\x1b[1;33mc\x1b[0;44md",
     ""},
    {"ResetIsAlwaysSent", 1, false, {"^C0^C0"}, "\x1b[0m\x1b[0m", ""},
    {"UnchangedColourSendsNothing", 1, true, {"^C2a", "^C2b^C2"}, "\x1b[1;33mab", "\x1b[1;33mab"},
    {"BracketIsBrightBlackOnCurrentBackground",
     1,
     false,
     {"^C4x^C[y"},
     "\x1b[1;44;37mx\x1b[30my",
     ""},
    {"LowerBIsBrightWhiteOnCurrentBackground", 1, false, {"^CNx^Cby"}, "\x1b[46mx\x1b[1;37my", ""},
    {"TrailingEtxIsDropped", 1, true, {"abc^C", "^C2d"}, "abc\x1b[1;33md", "abc\x1b[1;33md"},
    // Were these applied, the colour state would change and ^C2 would send less.
    {"OutOfRangeCodesAreIgnoredInAnsi",
     1,
     true,
     {"^C0a^Cc^C2b", "^C0c^C/^C2d"},
     "\x1b[0ma\x1b[1;33mb\x1b[0mc\x1b[1;33md",
     "\x1b[0ma\x1b[1;33mb\x1b[0mc\x1b[1;33md"},
    {"NothingIsShownOnceTheCarrierIsGone", 1, true, {kMenuTitle, "^C0"}, "", "", 0},
};

class SendTextCase : public ScreenTest, public ::testing::TestWithParam<ColourCase> {};

TEST_P(SendTextCase, GivesExactBytesOnBothScreens) {
  const ColourCase& c = GetParam();
  Configure(c.GraphicsMode, c.Remote, c.Carrier);
  for (const std::string& text : c.Texts) SendText(State, Marked(text));
  EXPECT_EQ(Visible(TakeOutput()), Visible(c.Console));
  EXPECT_EQ(Visible(Line->Sent), Visible(c.Line));
}

INSTANTIATE_TEST_SUITE_P(Output, SendTextCase, ::testing::ValuesIn(kColourCases),
                         testing::CaseName());

TEST(SetColour, KeepsColourStateWhenNothingIsShown) {
  ScreenTest t;
  t.Configure(1, true);
  SendText(t.State, Marked("^C2"));
  t.TakeOutput();
  t.State.Online = 0;  // the visit has ended, e.g. by a sysop hang-up key
  t.Line->Sent.clear();
  SetColour(t.State, 9);
  EXPECT_EQ(t.TakeOutput(), "");
  EXPECT_EQ(t.Line->Sent, "");
  EXPECT_EQ(t.State.CurrentForeground, 3);
  EXPECT_EQ(t.State.CurrentBright, 1);
}

// ---- Screen helpers.

struct ScreenCase {
  const char* Name;
  int16_t GraphicsMode;
  bool Remote;
  std::function<void(DoorState&)> Run;
  std::string Console;
  std::string Line;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.Name;
}

void Clear(DoorState& s) {
  ClearScreen(s);
}
void Rule(DoorState& s) {
  RuleLine(s, 3);
}

const std::string kRule = "\xC4\xC4\xC4";

const ScreenCase kScreenCases[] = {
    {"ClearScreenInMode0StillClears", 0, true, Clear, "\x1b[2J", "\x1b[2J"},
    {"ClearScreenResetsThenSetsTextColour", 1, true, Clear, "\x1b[0m\x1b[36m\x1b[2J",
     "\x1b[0m\x1b[36m\x1b[2J"},
    {"ClearScreenInMode3", 3, true, Clear, "\x1b[2J", "\x03\x00\x03\x09\x1b[2J"s},
    {"ClearLocalScreenLeavesTheCallerAlone", 1, true, ClearLocalScreen, "\x1b[2J\r\n\x1b[1;1H", ""},
    {"RuleLineInMode0IsALineEnd", 0, true, Rule, "\r\n", "\r\n"},
    {"RuleLineInRuleColourThenTextColour", 1, true, Rule, "\x1b[1;33m" + kRule + "\x1b[0;36m\r\n",
     "\x1b[1;33m" + kRule + "\x1b[0;36m\r\n"},
    {"RuleLineInMode3", 3, true, Rule, kRule + "\r\n", "\x03\x02" + kRule + "\x03\x09\r\n"},
    {"EraseCharsBacksOverEach", 1, true, [](DoorState& s) { EraseChars(s, 3); }, "\b \b\b \b\b \b",
     "\b \b\b \b\b \b"},
    {"EraseCharsOfNoneOrFewerSendsNothing", 1, true,
     [](DoorState& s) {
       EraseChars(s, 0);
       EraseChars(s, -2);
     },
     "", ""},
    {"MoveCursorInEveryMode", 0, true, [](DoorState& s) { MoveCursor(s, 5, 12); }, "\x1b[5;12H",
     "\x1b[5;12H"},
};

class ScreenOperation : public ScreenTest, public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenOperation, GivesExactBytesOnBothScreens) {
  const ScreenCase& c = GetParam();
  Configure(c.GraphicsMode, c.Remote);
  State.TextColour = c.GraphicsMode == 0 ? "" : Marked("^C9");
  records::Set(State.Caller, records::caller::RuleColourNumber, uint8_t{2});
  c.Run(State);
  EXPECT_EQ(Visible(TakeOutput()), Visible(c.Console));
  EXPECT_EQ(Visible(Line->Sent), Visible(c.Line));
}

INSTANTIATE_TEST_SUITE_P(Output, ScreenOperation, ::testing::ValuesIn(kScreenCases),
                         testing::CaseName());

// ---- Page pauses.

class PageCount : public DoorFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    records::SetText(State.MainConfig, records::mainconfig::PressKeyPrompt, "Hit a key   ");
    State.LogonMinute = 12 * 60;
    State.MinutesAvailable = 60;
  }
};

TEST_F(PageCount, PausesAtTheLineEndThatFillsThePage) {
  State.PageLength = 23;
  Console.Type("x", Clock.Now + 5);  // only a waiting prompt gets this far in time
  for (int i = 0; i < 22; ++i) SendLine(State, "line");
  EXPECT_EQ(State.LineCount, 22);
  EXPECT_TRUE(Console.KeysLeft());
  EXPECT_EQ(TakeOutput().find("Hit a key"), std::string::npos);

  NewLine(State);  // line ends counted by NewLine fill the page too

  EXPECT_FALSE(Console.KeysLeft()) << "the pause did not wait for a key";
  EXPECT_EQ(State.LineCount, 0);
  EXPECT_NE(TakeOutput().find("Hit a key"), std::string::npos);
}

TEST_F(PageCount, NoPausesWithoutAPositivePageLength) {
  for (int16_t length : {int16_t{0}, int16_t{-1}}) {
    SCOPED_TRACE(length);
    State.PageLength = length;
    State.LineCount = 0;
    Console.Type("x", Clock.Now + 5);
    for (int i = 0; i < 30; ++i) SendLine(State, "line");
    EXPECT_TRUE(Console.KeysLeft());
    EXPECT_EQ(State.LineCount, 0);
    Clock.Advance(10);
    Console.ReadKey();
  }
}

// NewLine is not a line of output the caller can stop: a stop key waiting when it runs
// is left for the check after the next SendLine.
TEST(NewLine, LeavesAWaitingStopKeyForTheNextLine) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote space" : "local space");
    DoorFixture f;
    auto line = std::make_shared<RecordingDriver>();
    f.State.Driver = line;
    f.State.LocalMode = remote ? 0 : 1;
    if (remote) {
      line->Receive(" ");
    } else {
      f.Console.Type(" ");
    }
    auto keyWaiting = [&] { return remote ? !line->Received.empty() : f.Console.KeysLeft(); };

    NewLine(f.State);

    EXPECT_TRUE(keyWaiting()) << "NewLine took the key";
    EXPECT_EQ(f.State.StopFlag, 0);
    EXPECT_EQ(Visible(f.TakeOutput()), "\\r\\n");

    SendLine(f.State, "x");

    EXPECT_FALSE(keyWaiting());
    EXPECT_EQ(f.State.StopFlag, 1);
  }
}

// ---- Number and code texts.

struct NumberCase {
  int32_t Value;
  const char* Long;    // LongText, and IntText when the value fits 16 bits
  const char* Signed;  // SignedText
};

TEST(NumberTexts, DropTheSignPositionOrKeepIt) {
  const NumberCase cases[] = {
      {0, "0", " 0"},
      {7, "7", " 7"},
      {-7, "7", "-7"},
      {19200, "19200", " 19200"},
      {32767, "32767", " 32767"},
      {-32768, "32768", "-32768"},
      {std::numeric_limits<int32_t>::max(), "2147483647", " 2147483647"},
      {std::numeric_limits<int32_t>::min(), "2147483648", "-2147483648"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(LongText(c.Value), c.Long);
    EXPECT_EQ(SignedText(c.Value), c.Signed);
    if (c.Value >= std::numeric_limits<int16_t>::min() &&
        c.Value <= std::numeric_limits<int16_t>::max()) {
      EXPECT_EQ(IntText(static_cast<int16_t>(c.Value)), c.Long);
    }
  }
}

TEST(CodeNumber, FollowsTheCharacterArithmetic) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {':', 3},  {'@', 9},  {'A', 10},  {'Z', 35},
      {'[', 36}, {'b', 43}, {'c', 44}, {'/', -1}, {' ', -16}, {'\xFF', 200},
  };
  for (const auto& [character, number] : cases) {
    SCOPED_TRACE(std::string(1, character));
    EXPECT_EQ(CodeNumber(character), number);
  }
}

TEST(ColourCodeText, NamesTheCodeCharacter) {
  const std::pair<int, std::string> cases[] = {
      {0, "^C0"},
      {5, "^C5"},
      {9, "^C9"},
      {10, "^CA"},
      {30, "^CU"},
      {35, "^CZ"},
      {36, "^C["},
      {43, "^Cb"},
      {200, "^C\xFF"},
      // No code character exists for these: they become the reset.
      {201, "^C0"},
      {255, "^C0"},
      {-5, "^C0"},
  };
  for (const auto& [number, text] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(Visible(ColourCodeText(number)), Visible(Marked(text)));
  }
}

TEST(ColourCodeText, ReadsBackAsTheSameCodeNumber) {
  for (int n = 0; n <= 200; ++n) {
    std::string code = ColourCodeText(n);
    ASSERT_EQ(code.size(), 2u) << n;
    EXPECT_EQ(code[0], kEtx) << n;
    EXPECT_EQ(CodeNumber(code[1]), n);
  }
}

TEST(VisibleLength, CountsOnlyCharactersThatTakeAColumn) {
  const std::pair<std::string, int16_t> cases[] = {
      {"", 0},
      {Marked("^C2ab") + "\x1b[0;36mc", 3},
      {Marked("abc^C"), 3},
      {Marked("^C^Cx"), 1},  // the code character is skipped whatever it is
      {"\x05x\x05", 1},
      {"\xC4\xC4 ", 3},
      {"\x1b[2Jab", 0},  // only sequences ending in "m" are recognised
      {"\x1b[1;33mHi\x1b[0m!", 3},
  };
  for (const auto& [text, length] : cases) {
    SCOPED_TRACE(Visible(text));
    EXPECT_EQ(VisibleLength(text), length);
  }
}

TEST(LoadColourTable, FillsRowsOneToThirtyFive) {
  DoorState s;
  LoadColourTable(s);
  const struct {
    int Row;
    ColourRow Expected;
  } rows[] = {{1, {1, 6, 0}}, {4, {1, 7, 4}}, {23, {0, 0, 6}}, {30, {1, 7, 0}}, {35, {1, 7, 6}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Row);
    const ColourRow& got = s.ColourTable[static_cast<std::size_t>(r.Row)];
    EXPECT_EQ(got.Bright, r.Expected.Bright);
    EXPECT_EQ(got.Foreground, r.Expected.Foreground);
    EXPECT_EQ(got.Background, r.Expected.Background);
  }
}

}  // namespace
}  // namespace quorl
