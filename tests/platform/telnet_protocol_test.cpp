// The telnet protocol unit: what the door asks for, how it answers, and what reaches the
// door's keys, fed in the pieces a connection delivers.
#include "platform/posix/line/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace quorl::platform::telnet {
namespace {

using testing::Visible;

// Exercises both directions of the telnet layer through expected byte strings. One table of
// exchanges feeds a Parser piece by piece and compares the data bytes and the replies gathered
// over the whole exchange. A second table runs Escape on output text and checks the short cut and
// the size count against its result. Two separate tests cover the opening requests and the state
// that says whether the caller takes binary output. The small builders at the top spell the
// command sequences, so that a row reads as the protocol does.
std::string Cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}
// Two-byte form, for commands that carry no option. With kSb and kSe it also makes the frame
// around a subnegotiation's bytes.
std::string Iac(uint8_t command) {
  return {static_cast<char>(kIac), static_cast<char>(command)};
}
// Built by count and joined with +, because a hex escape takes every hex digit after it: "\xffb"
// would be read as one escape, not as 0xff and then 'b'. The split literals in the tables are
// there for the same reason.
const std::string kFF(1, '\xff');
// 24 is 0x18, and some rows write that byte directly, as in "\x18y", so a change here has to be
// made there too.
constexpr uint8_t kTerminalType = 24;
constexpr uint8_t kWindowSize = 31;
constexpr uint8_t kLineMode = 34;
constexpr uint8_t kNop = 241;
constexpr uint8_t kGoAhead = 249;
constexpr uint8_t kAreYouThere = 246;

// The whole string is compared, so the order of the five requests is fixed as well as their
// content.
TEST(TelnetParser, OpensAskingForCharacterModeWithTheDoorEchoingAndBinaryBothWays) {
  Parser parser;
  EXPECT_EQ(Visible(parser.Start()),
            Visible(Cmd(kWill, kEcho) + Cmd(kWill, kSuppressGoAhead) + Cmd(kWill, kBinary) +
                    Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kBinary)));
  // Asked once: asking again sends nothing.
  EXPECT_EQ(parser.Start(), "");
}

// Rows fill the fields by position, so a new field belongs at the end with a default, as EnterRule
// has.
struct Exchange {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* Name;
  bool Started;                     // the door's opening requests went out first
  std::vector<std::string> Pieces;  // what the caller sent, read by read
  std::string Data;                 // what reaches the door
  std::string Replies;              // what the door answers
  // When true, CR LF and CR NUL each reach the door as a single CR. When false, both pairs pass
  // whole, while a doubled 0xff still becomes one byte.
  bool EnterRule = true;
};

class Negotiation : public ::testing::TestWithParam<Exchange> {};

TEST_P(Negotiation, AnswersAndData) {
  const Exchange& e = GetParam();
  Parser parser;
  parser.SetEnterRule(e.EnterRule);
  // The opening changes what a later DO means. After it, DO for an option the door offered is
  // agreement and gets no answer; without it, the same DO is a new request and is answered with
  // WILL. The returned requests are dropped here, so Replies lists only what Feed produced.
  if (e.Started) parser.Start();
  std::string data, replies;
  // One parser and the same two strings serve all pieces, so Feed has to append and to remember an
  // unfinished sequence. With "x\xff" and then the rest of a DO, the first call gives "x" and the
  // second completes the command.
  for (const std::string& piece : e.Pieces) parser.Feed(piece, data, replies);
  EXPECT_EQ(Visible(data), Visible(e.Data));
  EXPECT_EQ(Visible(replies), Visible(e.Replies));
}

// Strings holding a NUL are given with their length, since a plain literal would end there:
// "\x18\x00VT100" is 7 bytes. A CR that ends the input is expected in the data, so the parser
// cannot hold it back to wait for the next byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(
        // Refusals: options the door does not have stay off, each request refused.
        Exchange{"RefusesTerminalType",
                 true,
                 {Cmd(kDo, kTerminalType) + "a"},
                 "a",
                 Cmd(kWont, kTerminalType)},
        Exchange{
            "RefusesWindowSizeOffer", true, {Cmd(kWill, kWindowSize)}, "", Cmd(kDont, kWindowSize)},
        Exchange{"RefusesLineMode",
                 true,
                 {Cmd(kWill, kLineMode), Cmd(kDo, kLineMode)},
                 "",
                 Cmd(kDont, kLineMode) + Cmd(kWont, kLineMode)},
        Exchange{"RefusesToLetTheCallerEcho", true, {Cmd(kWill, kEcho)}, "", Cmd(kDont, kEcho)},
        Exchange{"OffOptionsSwitchedOffAgainGetNoAnswer",
                 true,
                 {Cmd(kWont, kTerminalType) + Cmd(kDont, kTerminalType)},
                 "",
                 ""},
        // Agreement to what the door asked for is not answered again.
        Exchange{"AgreementToTheOpeningIsNotAnswered",
                 true,
                 {Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kBinary) +
                  Cmd(kWill, kSuppressGoAhead) + Cmd(kWill, kBinary)},
                 "",
                 ""},
        Exchange{"RepeatedRequestsOfAnOnOptionGetNoAnswer",
                 true,
                 {Cmd(kDo, kEcho), Cmd(kDo, kEcho), Cmd(kDo, kEcho) + "x"},
                 "x",
                 ""},
        Exchange{"RequestsWithoutTheOpeningAreAccepted",
                 false,
                 {Cmd(kDo, kSuppressGoAhead) + Cmd(kWill, kBinary) + Cmd(kDo, kSuppressGoAhead)},
                 "",
                 Cmd(kWill, kSuppressGoAhead) + Cmd(kDo, kBinary)},
        Exchange{"RefusalOfAnAskedOptionIsNotAnswered",
                 true,
                 {Cmd(kDont, kBinary) + Cmd(kWont, kBinary)},
                 "",
                 ""},
        Exchange{"OptionSwitchedOffAfterAgreementIsConfirmed",
                 true,
                 {Cmd(kDo, kBinary), Cmd(kDont, kBinary), Cmd(kDont, kBinary)},
                 "",
                 Cmd(kWont, kBinary)},
        Exchange{"OptionAskedForAgainAfterARefusalIsAccepted",
                 true,
                 {Cmd(kDont, kEcho), Cmd(kDo, kEcho)},
                 "",
                 Cmd(kWill, kEcho)},
        // Commands and subnegotiations are taken out, wherever the reads split them.
        Exchange{"SimpleCommandsAreDropped",
                 true,
                 {"a" + Iac(kNop) + "b" + Iac(kGoAhead) + Iac(kAreYouThere) + "c"},
                 "abc",
                 ""},
        Exchange{"SubnegotiationIsSkipped",
                 true,
                 {"a" + Iac(kSb) + std::string("\x18\x00VT100", 7) + Iac(kSe) + "b"},
                 "ab",
                 ""},
        Exchange{"SubnegotiationSplitAcrossReads",
                 true,
                 {"a" + Iac(kSb), std::string("\x1f\x00", 2), "P\xff",
                  "\xff"
                  "Q",
                  "\xff", std::string(1, static_cast<char>(kSe)) + "b"},
                 "ab",
                 ""},
        Exchange{"SubnegotiationEndingWithoutSeKeepsTheCommandAfterIt",
                 true,
                 {Iac(kSb) + "\x18" + Cmd(kDo, kTerminalType) + "z"},
                 "z",
                 Cmd(kWont, kTerminalType)},
        Exchange{"IacAtTheEndOfARead",
                 true,
                 {"x\xff", Cmd(kDo, kTerminalType).substr(1) + "y"},
                 "xy",
                 Cmd(kWont, kTerminalType)},
        Exchange{
            "VerbAtTheEndOfARead", true, {"x\xff\xfd", "\x18y"}, "xy", Cmd(kWont, kTerminalType)},
        Exchange{"DoubledIacIsOneDataByte",
                 true,
                 {"a\xff\xff"
                  "b"},
                 "a" + kFF + "b",
                 ""},
        Exchange{"DoubledIacSplitAcrossReads",
                 true,
                 {"a\xff",
                  "\xff"
                  "b"},
                 "a" + kFF + "b",
                 ""},
        // Enter in its three forms is one CR for the door's keys.
        Exchange{"CrNulIsCr", true, {std::string("a\r\0b", 4)}, "a\rb", ""},
        Exchange{"CrLfIsCr", true, {"a\r\nb"}, "a\rb", ""},
        Exchange{"BareCrStays", true, {"a\rb\r\r"}, "a\rb\r\r", ""},
        Exchange{"CrNulSplitAcrossReads", true, {"a\r", std::string("\0b", 2)}, "a\rb", ""},
        Exchange{
            "CrThenCommandThenLfIsStillOneEnter", true, {"\r" + Cmd(kDo, kEcho), "\nq"}, "\rq", ""},
        Exchange{"LoneLfAndNulStay", true, {std::string("\n\0", 2)}, std::string("\n\0", 2), ""},
        Exchange{"ProgramBytesPassAsSent",
                 true,
                 {std::string("\r\n\r\0\r", 5), "\n\xff\xff"},
                 std::string("\r\n\r\0\r\n", 6) + kFF,
                 "",
                 false}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(TelnetParser, BinaryOutputFollowsTheCallersAnswer) {
  Parser parser;
  parser.Start();
  std::string data, replies;
  EXPECT_FALSE(parser.CallerReceivesBinary());  // asked, not yet agreed
  parser.Feed(Cmd(kDo, kBinary), data, replies);
  EXPECT_TRUE(parser.CallerReceivesBinary());
  // Agreement can be withdrawn at any time, so the answer has to be asked for again after each
  // Feed.
  parser.Feed(Cmd(kDont, kBinary), data, replies);
  EXPECT_FALSE(parser.CallerReceivesBinary());
}

struct Escaping {
  const char* Name;
  std::string In;
  // When true, a CR with no LF after it is sent as CR NUL. A caller that receives binary gets
  // false, and its CR goes out alone; 0xff is doubled either way.
  bool BareCrNul;
  std::string Out;
};

class Escapes : public ::testing::TestWithParam<Escaping> {};

TEST_P(Escapes, Output) {
  const Escaping& e = GetParam();
  std::string out;
  Escape(e.In, e.BareCrNul, out);
  EXPECT_EQ(Visible(out), Visible(e.Out));
  // The short way may only be taken where escaping changes nothing.
  if (NeedsNoEscape(e.In, e.BareCrNul)) {
    // This holds in one direction only: NeedsNoEscape may answer false for text that would come
    // out unchanged, but a true answer must be right.
    EXPECT_EQ(Visible(out), Visible(e.In));
  }
  // The size of a byte can depend on the one after it, so EscapedSize gets the whole string and an
  // index. For "\r\n\r\r\n" the sizes are 1, 1, 2, 1 and 1, which gives the 6 bytes Escape writes.
  std::size_t sizes = 0;
  for (std::size_t i = 0; i < e.In.size(); ++i) sizes += EscapedSize(e.In, i, e.BareCrNul);
  EXPECT_EQ(sizes, out.size());
}

// The end of the string counts as no LF following, so "a\r" gains a NUL. In "\r\n\r\r\n" only the
// middle CR does, as the other two have their LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escapes,
    ::testing::Values(Escaping{"PlainTextUnchanged", "Hello\r\n", true, "Hello\r\n"},
                      Escaping{"IacDoubled",
                               "a\xff"
                               "b\xff",
                               false,
                               "a\xff\xff"
                               "b\xff\xff"},
                      Escaping{"BareCrGetsNul", "a\rb", true, std::string("a\r\0b", 4)},
                      Escaping{"CrAtTheEndGetsNul", "a\r", true, std::string("a\r\0", 3)},
                      Escaping{"CrLfStays", "\r\n\r\r\n", true, std::string("\r\n\r\0\r\n", 6)},
                      Escaping{"BinaryCallerGetsBareCr", "a\rb\xff", false, "a\rb\xff\xff"},
                      Escaping{"Empty", "", true, ""}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

}  // namespace
}  // namespace quorl::platform::telnet
