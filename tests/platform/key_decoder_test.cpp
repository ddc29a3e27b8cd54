// Terminal key sequences decoded into the PC's keys.
#include "platform/posix/console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace quorl::testing {
namespace {

using platform::KeyDecoder;
using platform::KeyMatch;

// The tests feed raw terminal bytes to a KeyDecoder and compare the keys it hands back: one byte
// for a plain key, a NUL and then a scan code for an extended one. The fixture's clock is set by
// hand, so the wait that tells a lone ESC from the start of a sequence is tested without sleeping.
// A table of sequences is fed both whole and byte by byte, and further tests cover timeouts,
// unknown sequences and order. The last two tests query the matcher and its table without a
// decoder.
std::string Extended(int scanCode) {
  std::string key(1, '\0');
  key.push_back(static_cast<char>(scanCode));
  return key;
}

// A decoder on a clock that moves only when the test says so.
class DecoderTest : public ::testing::Test {
 protected:
  // Declared before decoder, so it already has its value if the constructor reads the clock. The
  // lambda captures this, so a later change to now shows at its next call.
  double now = 100.0;
  KeyDecoder decoder{[this] { return now; }};

  // Every key the decoder gives without more input or time.
  std::vector<std::string> Drain() {
    std::vector<std::string> keys;
    // An empty string means no key is ready yet, not that nothing is held: a partial sequence also
    // ends the loop. An extended key is two bytes long, so its leading NUL does not.
    for (std::string key = decoder.Next(); !key.empty(); key = decoder.Next()) {
      keys.push_back(key);
    }
    return keys;
  }
};

struct SequenceCase {
  const char* Name;
  std::string Bytes;
  int ScanCode;
};

std::ostream& operator<<(std::ostream& out, const SequenceCase& c) {
  return out << c.Name;
}

// Captured from the terminals named: what each sends for the key.
const SequenceCase kSequences[] = {
    // xterm
    {"xterm_F1", "\x1bOP", 59},
    {"xterm_F4", "\x1bOS", 62},
    {"xterm_ShiftF1", "\x1b[1;2P", 84},
    {"xterm_CtrlF1", "\x1b[1;5P", 94},
    {"xterm_AltF1", "\x1b[1;3P", 104},
    {"xterm_ShiftF3", "\x1b[1;2R", 86},
    {"xterm_F5", "\x1b[15~", 63},
    {"xterm_ShiftF5", "\x1b[15;2~", 88},
    {"xterm_F10", "\x1b[21~", 68},
    {"xterm_ShiftF10", "\x1b[21;2~", 93},
    {"xterm_CtrlF10", "\x1b[21;5~", 103},
    {"xterm_AltF10", "\x1b[21;3~", 113},
    {"xterm_F11", "\x1b[23~", 133},
    {"xterm_F12", "\x1b[24~", 134},
    {"xterm_ShiftF11", "\x1b[23;2~", 135},
    {"xterm_CtrlF12", "\x1b[24;5~", 138},
    {"xterm_Up", "\x1b[A", 72},
    {"xterm_Down", "\x1b[B", 80},
    {"xterm_Right", "\x1b[C", 77},
    {"xterm_Left", "\x1b[D", 75},
    {"xterm_ApplicationUp", "\x1bOA", 72},
    {"xterm_ApplicationLeft", "\x1bOD", 75},
    {"xterm_ShiftUp", "\x1b[1;2A", 72},
    {"xterm_CtrlUp", "\x1b[1;5A", 141},
    {"xterm_CtrlLeft", "\x1b[1;5D", 115},
    {"xterm_AltRight", "\x1b[1;3C", 157},
    {"xterm_Home", "\x1b[H", 71},
    {"xterm_End", "\x1b[F", 79},
    {"xterm_ApplicationHome", "\x1bOH", 71},
    {"xterm_ApplicationEnd", "\x1bOF", 79},
    {"xterm_CtrlHome", "\x1b[1;5H", 119},
    {"xterm_CtrlEnd", "\x1b[1;5F", 117},
    {"xterm_Insert", "\x1b[2~", 82},
    {"xterm_Delete", "\x1b[3~", 83},
    {"xterm_PageUp", "\x1b[5~", 73},
    {"xterm_PageDown", "\x1b[6~", 81},
    {"xterm_CtrlDelete", "\x1b[3;5~", 147},
    {"xterm_CtrlPageUp", "\x1b[5;5~", 132},
    {"xterm_AltPageDown", "\x1b[6;3~", 161},
    {"xterm_ShiftInsert", "\x1b[2;2~", 82},
    // older xterm and konsole put the modifier into the SS3 form
    {"oldxterm_ShiftF2", "\x1bO2Q", 85},
    // tmux and screen
    {"tmux_Home", "\x1b[1~", 71},
    {"tmux_End", "\x1b[4~", 79},
    {"tmux_F9", "\x1b[20~", 67},
    {"tmux_CtrlRight", "\x1b[1;5C", 116},
    // rxvt
    {"rxvt_F1", "\x1b[11~", 59},
    {"rxvt_F2", "\x1b[12~", 60},
    {"rxvt_F3", "\x1b[13~", 61},
    {"rxvt_F4", "\x1b[14~", 62},
    {"rxvt_Home", "\x1b[7~", 71},
    {"rxvt_End", "\x1b[8~", 79},
    {"rxvt_CtrlF1", "\x1b[11^", 94},
    {"rxvt_ShiftF2", "\x1b[12$", 85},
    {"rxvt_CtrlF10", "\x1b[21^", 103},
    {"rxvt_ShiftUp", "\x1b[a", 72},
    {"rxvt_CtrlLeft", "\x1bOd", 115},
    // Linux console
    {"linux_F1", "\x1b[[A", 59},
    {"linux_F2", "\x1b[[B", 60},
    {"linux_F3", "\x1b[[C", 61},
    {"linux_F4", "\x1b[[D", 62},
    {"linux_F5", "\x1b[[E", 63},
    {"linux_F6", "\x1b[17~", 64},
    {"linux_F8", "\x1b[19~", 66},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from DecoderTest.
class SequenceTest : public DecoderTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, WholeSequenceIsOneExtendedKey) {
  decoder.Feed(GetParam().Bytes);
  EXPECT_EQ(Drain(), std::vector<std::string>{Extended(GetParam().ScanCode)});
  // Drain stops at the first empty key, so bytes still held would not show in its result; this
  // catches them.
  EXPECT_EQ(decoder.Buffered(), 0u);
}

TEST_P(SequenceTest, SequenceReadOneByteAtATimeIsStillOneKey) {
  const std::string& bytes = GetParam().Bytes;
  std::vector<std::string> keys;
  for (char c : bytes) {
    // The clock stands still, so no prefix may time out. For "\x1b[15;2~" the first six drains
    // must be empty and the seventh gives scan code 88; giving up early would add a separate ESC.
    decoder.Feed(std::string_view(&c, 1));
    for (const std::string& key : Drain()) keys.push_back(key);
  }
  EXPECT_EQ(keys, std::vector<std::string>{Extended(GetParam().ScanCode)});
}

INSTANTIATE_TEST_SUITE_P(Terminals, SequenceTest, ::testing::ValuesIn(kSequences), CaseName());

TEST_F(DecoderTest, LoneEscIsTheEscKeyOnceTheEscapeTimeHasPassed) {
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Next(), "");
  EXPECT_NEAR(decoder.SecondsUntilKey(), KeyDecoder::kEscapeSeconds, 1e-9);
  now = 100.0 + 0.049;
  EXPECT_EQ(decoder.Next(), "");
  // The limit is inclusive: ESC is due at exactly kEscapeSeconds, and the remaining time reads 0
  // rather than a small positive number.
  now = 100.0 + KeyDecoder::kEscapeSeconds;
  EXPECT_EQ(decoder.SecondsUntilKey(), 0);
  EXPECT_EQ(decoder.Next(), "\x1b");
  EXPECT_EQ(decoder.Next(), "");
  EXPECT_LT(decoder.SecondsUntilKey(), 0) << "nothing is held any more";
}

TEST(KeyDecoderEscapeTime, ZeroEscapeTimeGivesEscAtOnce) {
  KeyDecoder decoder([] { return 0.0; }, 0.0);
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Next(), "\x1b");
}

TEST_F(DecoderTest, RestOfSequenceArrivingWithinTheEscapeTimeCompletesIt) {
  decoder.Feed("\x1b");
  now += 0.03;
  EXPECT_EQ(decoder.Next(), "");
  decoder.Feed("[1;");
  now += 0.03;
  // ESC is now 0.06 old but the latest bytes only 0.03, so the wait has to be measured from the
  // last arrival.
  EXPECT_EQ(decoder.Next(), "") << "each byte that arrives gives the rest more time";
  decoder.Feed("5A");
  EXPECT_EQ(Drain(), std::vector<std::string>{Extended(141)});
}

TEST_F(DecoderTest, PartialSequenceThatTimesOutGoesThroughAsPlainBytes) {
  decoder.Feed("\x1b[1;");
  now += KeyDecoder::kEscapeSeconds;
  // A timeout releases every held byte in order, not just the ESC, so nothing typed is lost.
  EXPECT_EQ(Drain(), (std::vector<std::string>{"\x1b", "[", "1", ";"}));
}

TEST_F(DecoderTest, EscFollowedByALetterIsEscThenTheLetter) {
  decoder.Feed("\x1bx");
  EXPECT_EQ(Drain(), (std::vector<std::string>{"\x1b", "x"})) << "no waiting for the escape time";
}

TEST_F(DecoderTest, UnknownSequencesGoThroughAsPlainBytes) {
  // These fail at different points: the number, the modifier, the final letter, and the last byte
  // of the SS3 and double-bracket forms. The clock never moves, so each must be given up without
  // waiting.
  const std::string kUnknown[] = {"\x1b[99~", "\x1b[1;7A", "\x1b[1;5Z", "\x1bOZ", "\x1b[[F"};
  for (const std::string& bytes : kUnknown) {
    SCOPED_TRACE(bytes.substr(1));
    // One decoder serves all the cases, so bytes left from one would turn up among the next one's
    // keys.
    decoder.Feed(bytes);
    std::vector<std::string> expected;
    for (char c : bytes) expected.emplace_back(1, c);
    EXPECT_EQ(Drain(), expected);
  }
}

TEST_F(DecoderTest, KeysAroundSequencesKeepTheirOrder) {
  // ESC followed by ESC starts no sequence, so the first is a key by itself and the second opens
  // F1.
  decoder.Feed("a\x1b[Ab\x1b\x1bOP\r");
  EXPECT_EQ(Drain(),
            (std::vector<std::string>{"a", Extended(72), "b", "\x1b", Extended(59), "\r"}));
}

TEST_F(DecoderTest, PlainAndControlBytesAreOneKeyEach) {
  const std::string bytes = "A\r\x03\x08\x13\x7f\xc4 ";
  decoder.Feed(bytes);
  std::vector<std::string> expected;
  for (char c : bytes) expected.emplace_back(1, c);
  EXPECT_EQ(Drain(), expected);
}

TEST_F(DecoderTest, NulByteIsThePcsCtrlAtKey) {
  // The explicit length is needed because a string built from the bare literal would end at the
  // NUL.
  decoder.Feed(std::string("\0x", 2));
  // A lone NUL would read as the prefix of an extended key and swallow the x as its scan code, so
  // it becomes NUL and 3.
  EXPECT_EQ(Drain(), (std::vector<std::string>{Extended(3), "x"}));
}

TEST_F(DecoderTest, AHeldKeyIsReadyAtOnceButAPartialSequenceIsNot) {
  decoder.Feed("x\x1b[");
  EXPECT_EQ(decoder.SecondsUntilKey(), 0);
  EXPECT_EQ(decoder.Next(), "x");
  EXPECT_GT(decoder.SecondsUntilKey(), 0);
}

struct MatchCase {
  std::string Bytes;
  KeyMatch Expected;
  // Compared for Complete only; the zeros in the other cases are placeholders.
  std::size_t Length;
};

TEST(MatchKeySequence, AnswersCompleteNoMatchOrPartial) {
  // Partial requires that some known sequence still begins this way, so "\x1b[1;4" fails before
  // its final letter arrives. Complete counts only the sequence itself: "\x1b[15;5~~" gives 7 and
  // leaves the second tilde.
  const MatchCase kCases[] = {
      {"\x1b", KeyMatch::Partial, 0},       {"\x1b[", KeyMatch::Partial, 0},
      {"\x1b[1;", KeyMatch::Partial, 0},    {"\x1b[1;5", KeyMatch::Partial, 0},
      {"\x1b[15;2", KeyMatch::Partial, 0},  {"\x1b[[", KeyMatch::Partial, 0},
      {"\x1b[9", KeyMatch::NoMatch, 0},     {"\x1bx", KeyMatch::NoMatch, 0},
      {"\x1b[1;4", KeyMatch::NoMatch, 0},   {"\x1b[A", KeyMatch::Complete, 3},
      {"\x1b[Axyz", KeyMatch::Complete, 3}, {"\x1b[15;5~~", KeyMatch::Complete, 7},
  };
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(c.Bytes.substr(1));
    uint8_t scanCode = 0;
    std::size_t length = 0;
    EXPECT_EQ(platform::MatchKeySequence(c.Bytes, scanCode, length), c.Expected);
    if (c.Expected == KeyMatch::Complete) {
      EXPECT_EQ(length, c.Length);
    }
  }
}

TEST(KeySequences, ReachEveryKeyTheDoorActsOn) {
  // Several sequences share a scan code, such as the xterm, rxvt and Linux forms of F1 (59). The
  // set merges them, since one way to reach each key is enough.
  std::set<int> codes;
  for (const auto& seq : platform::KeySequences()) codes.insert(seq.ScanCode);
  // F1-F10 plain, Shift, Ctrl and Alt, F11, F12 and the cursor and editing keys.
  for (int code = 59; code <= 68; ++code) EXPECT_TRUE(codes.count(code)) << code;
  // Three runs of ten: 84 to 93 with Shift, 94 to 103 with Ctrl, 104 to 113 with Alt.
  for (int code = 84; code <= 113; ++code) EXPECT_TRUE(codes.count(code)) << code;
  for (int code : {133, 134, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83}) {
    EXPECT_TRUE(codes.count(code)) << code;
  }
}

}  // namespace
}  // namespace quorl::testing
