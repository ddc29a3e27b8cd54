// The telnet and UTF-8 layers on a transport that takes only a few bytes per write, as a
// full line does: whatever the split, the caller gets every byte once and in order.
#include "platform/posix/line/line_layers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/posix/cp437.h"
#include "platform/posix/line/host_line.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/quiet_transport.h"

namespace quorl::platform {
namespace {

using testing::Visible;

// Takes at most `step` bytes per write (none every third call) and gives back what was
// queued for reading.
class NarrowTransport : public testing::QuietTransport {
 public:
  NarrowTransport(std::string& sent, std::string& toRead, std::size_t step)
      : sent_(sent), toRead_(toRead), step_(step) {}
  ssize_t Read(char* buffer, std::size_t size) override {
    return testing::TakeQueued(toRead_, buffer, size);
  }
  ssize_t Write(const char* data, std::size_t size) override {
    if (++calls_ % 3 == 0) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t take = std::min(size, step_);
    sent_.append(data, take);
    return static_cast<ssize_t>(take);
  }
  bool Look(LineLook& look) override {
    look.Carrier = look.ClearToSend = true;
    look.Readable = !toRead_.empty();
    return true;
  }

 private:
  std::string& sent_;
  std::string& toRead_;
  std::size_t step_;
  unsigned calls_ = 0;
};

// Writes all of data the way the host line does: again from where each count left it.
void WriteAll(LineTransport& line, std::string_view data) {
  for (int guard = 0; !data.empty() && guard < 100000; ++guard) {
    const ssize_t put = line.Write(data.data(), data.size());
    if (put > 0) data.remove_prefix(static_cast<std::size_t>(put));
  }
  ASSERT_TRUE(data.empty());
}

std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\r\n\r\xff\xff\x1b[2J\x03\x81";
  }
  return bytes;
}

class Steps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Steps, TelnetLayerSendsTheEscapedBytesWhole) {
  std::string sent, toRead;
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, GetParam()));
  std::string opening = telnet::Parser().Start();
  // The opening requests go out first, then the data as the caller must see it.
  WriteAll(line, AllBytes());
  std::string expected;
  telnet::Escape(AllBytes(), true, expected);
  EXPECT_EQ(Visible(sent), Visible(opening + expected));
}

TEST_P(Steps, Utf8LayerSendsWholeCharactersAndTheHomeAfterAClear) {
  std::string sent, toRead;
  Utf8Layer line(std::make_unique<NarrowTransport>(sent, toRead, GetParam()));
  const std::string text = "\x1b[2J\xc4\xc4 \x03\xb3|\x1b[2Jx\xdb\x1b[2";
  WriteAll(line, text);
  WriteAll(line, "J!");  // a clear split across writes is still a clear
  EXPECT_EQ(Visible(sent), Visible("\x1b[2J\x1b[H" + Cp437ToUtf8("\xc4\xc4 ") + "\x03\xb3" + "|" +
                                   "\x1b[2J\x1b[Hx" + Cp437ToUtf8("\xdb") + "\x1b[2J\x1b[H!"));
}

INSTANTIATE_TEST_SUITE_P(BytesPerWrite, Steps, ::testing::Values(1, 2, 3, 5, 64, 100000));

TEST_P(Steps, TelnetLayerKeepsCrLfTogetherAcrossItsChunks) {
  // Lines ending right at the layer's chunk bounds: each CR LF must stay CR LF, with no
  // NUL between, and every bare CR gets its NUL.
  std::string text;
  while (text.size() < 3 * TelnetLayer::kChunk) {
    text.append(TelnetLayer::kChunk - 1 - text.size() % TelnetLayer::kChunk, 'x');
    text += "\r\n\r\r\xff";
  }
  std::string sent, toRead;
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, GetParam() * 997));
  sent.clear();
  WriteAll(line, text);
  std::string expected;
  telnet::Escape(text, true, expected);
  EXPECT_TRUE(sent == expected) << sent.size() << " bytes sent, " << expected.size() << " expected";
}

TEST(TelnetLayer, AnswersWhileReadingAndGivesOnlyData) {
  std::string sent, toRead;
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, 1000));
  sent.clear();
  // A terminal-type request and a window size offer come before the first key.
  toRead = std::string("\xff\xfd\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15);
  char buffer[256];
  EXPECT_EQ(line.Read(buffer, sizeof buffer), -1);  // commands only
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(Visible(sent), Visible("\xff\xfc\x18\xff\xfe\x1f"));
  toRead = "r\r\n";
  ASSERT_EQ(line.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "r\r");
}

TEST(TelnetLayer, BareCrGetsNulUntilTheCallerTakesBinaryAndNeverForAProgram) {
  std::string sent, toRead;
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, 1000));
  sent.clear();
  WriteAll(line, "a\rb");
  EXPECT_EQ(Visible(sent), Visible(std::string("a\r\0b", 4)));
  line.SetProgramMode(true);
  sent.clear();
  WriteAll(line, "a\rb");
  EXPECT_EQ(Visible(sent), Visible("a\rb"));
  line.SetProgramMode(false);
  toRead = "\xff\xfd";  // DO BINARY
  toRead += '\0';
  char buffer[16];
  line.Read(buffer, sizeof buffer);
  sent.clear();
  WriteAll(line, "a\rb");
  EXPECT_EQ(Visible(sent), Visible("a\rb"));
}

TEST(Utf8Layer, TypedUtf8BecomesCodePage437) {
  std::string sent, toRead;
  Utf8Layer line(std::make_unique<NarrowTransport>(sent, toRead, 1000));
  toRead = "a\xe2\x94";  // "a", then the start of U+2502 (the vertical rule)
  char buffer[256];
  ASSERT_EQ(line.Read(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'a');
  toRead = "\x82\xc3\xa9";  // its end, then U+00E9
  ASSERT_EQ(line.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(Visible(std::string(buffer, 2)), Visible("\xb3\x82"));
}

// ---------------------------------------------------------------------------------------
// A caller who sends requests and never reads

struct FloodCase {
  const char* Name;
  uint8_t First;  // the two verbs sent in turn
  uint8_t Second;
  uint8_t Option;
};

std::ostream& operator<<(std::ostream& os, const FloodCase& c) {
  return os << c.Name;
}

class RequestFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(RequestFlood, OwesEachAnswerOnceAndStaysBounded) {
  const FloodCase& c = GetParam();
  std::string sent, toRead;
  // The caller's side takes nothing: every answer stays owed.
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, 0));
  const std::string pair{static_cast<char>(telnet::kIac), static_cast<char>(c.First),
                         static_cast<char>(c.Option),     static_cast<char>(telnet::kIac),
                         static_cast<char>(c.Second),     static_cast<char>(c.Option)};
  char buffer[HostLine::kReadAhead];
  std::size_t most = 0;
  for (int round = 0; round < 2000; ++round) {
    for (int i = 0; i < 50; ++i) toRead += pair;
    while (!toRead.empty()) {
      ASSERT_EQ(line.Read(buffer, sizeof buffer), -1);
      ASSERT_EQ(errno, EAGAIN) << "the line must not count as gone";
      most = std::max(most, line.Owed());
    }
  }
  // The opening requests, and at most one read's worth of answers behind them.
  EXPECT_LE(most, telnet::Parser().Start().size() + sizeof buffer);
  EXPECT_EQ(sent, "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestFlood,
    ::testing::Values(FloodCase{"DoDontUnsupported", telnet::kDo, telnet::kDont, 24},
                      FloodCase{"DoDoUnsupported", telnet::kDo, telnet::kDo, 24},
                      FloodCase{"DoDontEcho", telnet::kDo, telnet::kDont, telnet::kEcho},
                      FloodCase{"WillWontUnsupported", telnet::kWill, telnet::kWont, 31},
                      FloodCase{"WillWontBinary", telnet::kWill, telnet::kWont, telnet::kBinary},
                      FloodCase{"DontDoBinary", telnet::kDont, telnet::kDo, telnet::kBinary}),
    testing::CaseName());

TEST(TelnetLayer, TooManyAnswersOwedMakeTheLineGone) {
  std::string sent, toRead;
  TelnetLayer line(std::make_unique<NarrowTransport>(sent, toRead, 0));
  // A request for every option on both sides: more distinct answers than may be owed.
  for (int option = 0; option < 256; ++option) {
    for (uint8_t verb : {telnet::kDo, telnet::kWill}) {
      toRead += static_cast<char>(telnet::kIac);
      toRead += static_cast<char>(verb);
      toRead += static_cast<char>(option);
    }
  }
  char buffer[HostLine::kReadAhead];
  ssize_t got = -1;
  while (!toRead.empty() && (got = line.Read(buffer, sizeof buffer)) < 0 && errno == EAGAIN) {
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_LE(line.Owed(), TelnetLayer::kMostOwed + sizeof buffer);
  // From then on the line takes nothing and shows as gone.
  EXPECT_EQ(line.Write("x", 1), -1);
  LineLook look;
  EXPECT_FALSE(line.Look(look));
}

}  // namespace
}  // namespace quorl::platform
