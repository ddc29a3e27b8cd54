// The table of line kinds and the stack a setting becomes: what each kind gives a program,
// and how a HostLine uses the stack beneath it (one look for input and carrier, a read
// only when input waits, whole buffers through a protocol layer).
#include "platform/posix/line/line_kinds.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/line/host_line.h"
#include "platform/posix/line/line_layers.h"
#include "support/case_name.h"
#include "support/quiet_transport.h"

namespace quorl::platform {
namespace {

// ---------------------------------------------------------------------------------------
// Settings

enum class Media { Socket, Terminal };

struct KindCase {
  const char* Name;
  const char* Prefix;  // before "fd:N" or the terminal's path
  Media Medium;
  ConsoleCharset Charset;
  TransportKind Kind;
  bool Relayed;  // a program gets a relay end, not the descriptor
};

std::ostream& operator<<(std::ostream& os, const KindCase& c) {
  return os << c.Name;
}

class LineKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(LineKinds, BuildTheTransportAndGiveAProgramARelayOnlyOverAProtocol) {
  const KindCase& c = GetParam();
  int door = -1, caller = -1;
  std::string setting = c.Prefix;
  if (c.Medium == Media::Socket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    door = pair[0];
    caller = pair[1];
    setting += "fd:" + std::to_string(door);
  } else {
    ASSERT_EQ(openpty(&caller, &door, nullptr, nullptr, nullptr), 0);
    setting += ttyname(door);
  }
  {
    std::string error;
    HostLineOptions options;
    options.Charset = c.Charset;
    auto line = HostLine::Open(setting, error, nullptr, options);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->LineKind(), c.Kind);
    EXPECT_EQ(line->Relayed(), c.Relayed);
    EXPECT_FALSE(line->CarrierNeedsAsking());
    const int given = line->HandOver();
    ASSERT_GE(given, 0);
    // The transport's own descriptor, or the program's end of the relay.
    EXPECT_EQ(given == line->Fd(), !c.Relayed);
    line->EndProgram();
  }
  close(door);
  close(caller);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineKinds,
    ::testing::Values(KindCase{"Descriptor", "", Media::Socket, ConsoleCharset::Cp437,
                               TransportKind::Socket, false},
                      KindCase{"DescriptorUtf8", "", Media::Socket, ConsoleCharset::Utf8,
                               TransportKind::Socket, false},
                      KindCase{"TelnetDescriptor", "telnet:", Media::Socket, ConsoleCharset::Cp437,
                               TransportKind::Socket, true},
                      KindCase{"TelnetDescriptorUtf8", "telnet:", Media::Socket,
                               ConsoleCharset::Utf8, TransportKind::Socket, true},
                      KindCase{"DevicePath", "", Media::Terminal, ConsoleCharset::Cp437,
                               TransportKind::Terminal, false},
                      KindCase{"TelnetDevicePath", "telnet:", Media::Terminal,
                               ConsoleCharset::Cp437, TransportKind::Terminal, true}),
    testing::CaseName());

TEST(LineKinds, ProtocolWordStandsOnlyBeforeATransport) {
  // After "telnet:" comes a descriptor or a device: a second "telnet:" is a path.
  std::string error;
  LineStack stack = OpenLineStack("telnet:telnet:fd:0", ConsoleCharset::Cp437, false, error);
  EXPECT_EQ(stack.Top, nullptr);
  EXPECT_EQ(error, "telnet:telnet:fd:0: No such file or directory");
  stack = OpenLineStack("telnet:", ConsoleCharset::Cp437, false, error);
  EXPECT_EQ(stack.Top, nullptr);
  EXPECT_EQ(error, "telnet:: no line named");
}

// ---------------------------------------------------------------------------------------
// A HostLine over a stack

// Counts what the line asks of it. Input is there only when the test puts it there; the
// writes take at most `room` bytes in all until the test makes more.
class CountingTransport : public testing::QuietTransport {
 public:
  ssize_t Read(char* buffer, std::size_t size) override {
    ++Reads;
    return testing::TakeQueued(Input, buffer, size);
  }
  ssize_t Write(const char* data, std::size_t size) override {
    const std::size_t take = std::min(size, Room);
    if (take == 0) {
      errno = EAGAIN;
      return -1;
    }
    Room -= take;
    Writes.push_back(take);
    Sent.append(data, take);
    return static_cast<ssize_t>(take);
  }
  bool Look(LineLook& look) override {
    ++Looks;
    look.Readable = !Input.empty();
    return true;
  }
  void Push() override { PushedAfter.push_back(Sent.size()); }

  std::string Input;
  std::size_t Room = SIZE_MAX;
  int Reads = 0;
  int Looks = 0;
  std::vector<std::size_t> Writes;
  std::string Sent;
  std::vector<std::size_t> PushedAfter;  // how much had been sent at each push
};

std::unique_ptr<HostLine> Over(std::unique_ptr<LineTransport> top, ProtocolLayer* program) {
  HostLineOptions options;
  options.SampleSeconds = 0;  // every ask looks
  options.WaitWritable = [](int, int) { return true; };
  LineStack stack;
  stack.Top = std::move(top);
  stack.Program = program;
  return HostLine::Open(std::move(stack), nullptr, options);
}

TEST(LineOverAStack, ReadsOnlyWhenALookFoundInputWaiting) {
  auto owned = std::make_unique<CountingTransport>();
  CountingTransport& transport = *owned;
  auto line = Over(std::move(owned), nullptr);
  // A driver sending a long list asks for input and carrier once or twice per byte.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(line->Available(), 0u);
    EXPECT_TRUE(line->Carrier());
  }
  EXPECT_EQ(transport.Reads, 0);
  EXPECT_GE(transport.Looks, 1000);
  transport.Input = "q";
  EXPECT_EQ(line->TakeByte(), 'q');
  EXPECT_EQ(transport.Reads, 1);
}

TEST(LineOverAStack, ProtocolLayerWritesTheLinesWholeBufferAtOnce) {
  auto owned = std::make_unique<CountingTransport>();
  CountingTransport& transport = *owned;
  auto telnet = std::make_unique<TelnetLayer>(std::move(owned));
  ProtocolLayer* program = telnet.get();
  auto line = Over(std::move(telnet), program);
  transport.Writes.clear();
  const std::string text(3 * HostLine::kHighWater + 100, 'x');
  line->Write(text);
  line->Flush();
  ASSERT_EQ(transport.Writes.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(transport.Writes[i], HostLine::kHighWater);
  EXPECT_EQ(transport.Writes[3], 100u);
}

// A flush pushes what it wrote through the layers, once, after its last write; a piece
// written while the buffer filled is pushed by the next flush; nothing new, no push.
TEST(LineOverAStack, FlushPushesWhatWasWrittenSinceTheLastPush) {
  auto owned = std::make_unique<CountingTransport>();
  CountingTransport& transport = *owned;
  auto telnet = std::make_unique<TelnetLayer>(std::move(owned), true);
  auto line = Over(std::move(telnet), nullptr);
  line->Flush();
  transport.PushedAfter.clear();
  line->Write("hello");
  line->Flush();
  EXPECT_EQ(transport.PushedAfter, (std::vector<std::size_t>{transport.Sent.size()}));
  line->Flush();
  EXPECT_EQ(transport.PushedAfter.size(), 1u);

  const std::size_t before = transport.Sent.size();
  line->Write(std::string(HostLine::kHighWater / 2 + 1, 'x'));
  line->MakeRoom();  // written as a piece without a flush
  ASSERT_EQ(transport.Sent.size(), before + HostLine::kHighWater / 2 + 1);
  EXPECT_EQ(transport.PushedAfter.size(), 1u);
  line->Flush();
  EXPECT_EQ(transport.PushedAfter, (std::vector<std::size_t>{before, transport.Sent.size()}));
}

TEST(LineOverAStack, FlushSendsTheAnswersAProtocolStillOwes) {
  auto owned = std::make_unique<CountingTransport>();
  CountingTransport& transport = *owned;
  transport.Room = 4;  // the opening requests do not fit
  auto telnet = std::make_unique<TelnetLayer>(std::move(owned));
  TelnetLayer& layer = *telnet;
  auto line = Over(std::move(telnet), &layer);
  ASSERT_GT(layer.Owed(), 0u);
  transport.Room = SIZE_MAX;
  line->Flush();
  EXPECT_EQ(layer.Owed(), 0u);
  EXPECT_EQ(transport.Sent.size(), 15u);
}

TEST(LineOverAStack, CallerWhoOnlySendsRequestsAndReadsNothingIsGone) {
  auto owned = std::make_unique<CountingTransport>();
  CountingTransport& transport = *owned;
  transport.Room = 0;  // the caller reads nothing
  auto telnet = std::make_unique<TelnetLayer>(std::move(owned));
  TelnetLayer& layer = *telnet;
  auto line = Over(std::move(telnet), &layer);
  for (int round = 0; round < 100 && line->Alive(); ++round) {
    for (int option = 0; option < 256; ++option) {
      transport.Input += std::string{'\xff', '\xfd', static_cast<char>(option)};
      transport.Input += std::string{'\xff', '\xfb', static_cast<char>(option)};
    }
    while (!transport.Input.empty() && line->Alive()) line->Available();
  }
  EXPECT_FALSE(line->Alive());
  EXPECT_FALSE(line->Carrier());
  EXPECT_LE(layer.Owed(), TelnetLayer::kMostOwed + HostLine::kReadAhead);
}

// ---------------------------------------------------------------------------------------
// The stdio pair, in a child whose standard input and output are two pipes

TEST(StdioLine, TakesInputOnZeroSendsOnOneAndEndsWithItsInput) {
  int toDoor[2], fromDoor[2];
  ASSERT_EQ(pipe(toDoor), 0);
  ASSERT_EQ(pipe(fromDoor), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toDoor[0], 0);
    dup2(fromDoor[1], 1);
    for (int fd : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]}) close(fd);
    std::string error;
    HostLineOptions options;
    options.SampleSeconds = 0;
    auto line = HostLine::Open("stdio", error, nullptr, options);
    if (!line || line->LineKind() != TransportKind::Stream || line->OutputFd() != 1) _exit(2);
    if (!line->WaitForByte(5000)) _exit(3);
    line->Write("got " + std::string(1, static_cast<char>(line->TakeByte())));
    line->Flush();
    // The end of input is the caller's hang-up.
    for (int i = 0; i < 100 && line->Carrier(); ++i) line->WaitForByte(50);
    _exit(line->Carrier() ? 4 : 0);
  }
  close(toDoor[0]);
  close(fromDoor[1]);
  ASSERT_EQ(write(toDoor[1], "k", 1), 1);
  std::string got;
  char block[16];
  for (ssize_t n; got.size() < 5 && (n = read(fromDoor[0], block, sizeof block)) > 0;) {
    got.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "got k");
  close(toDoor[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fromDoor[0]);
}

}  // namespace
}  // namespace quorl::platform
