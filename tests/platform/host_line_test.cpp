// Host lines on real descriptors: pseudo-terminal pairs and socket pairs stand in for the
// caller's side.
#include "platform/posix/line/host_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/console/posix_wait.h"
#include "support/case_name.h"
#include "support/remote_door.h"

namespace quorl::testing {
namespace {

using platform::HostLine;
using platform::HostLineOptions;

// Options that look at the descriptor every time, so that a test sees each change at
// once.
HostLineOptions Immediate() {
  HostLineOptions options;
  options.SampleSeconds = 0;
  return options;
}

// The two ends of a connection: the door's (the host line) and the caller's.
struct Connection {
  int Door = -1;
  int Caller = -1;
  Connection() = default;
  Connection(Connection&& other) noexcept
      : Door(std::exchange(other.Door, -1)), Caller(std::exchange(other.Caller, -1)) {}
  Connection& operator=(Connection&& other) noexcept {
    std::swap(Door, other.Door);
    std::swap(Caller, other.Caller);
    return *this;
  }
  ~Connection() {
    if (Door >= 0) close(Door);
    if (Caller >= 0) close(Caller);
  }
  void HangUpCaller() {
    close(Caller);
    Caller = -1;
  }
};

enum class Medium { PtySlave, PtyMaster, Socket };

Connection Connect(Medium medium) {
  Connection c;
  if (medium == Medium::Socket) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    c.Door = pair[0];
    c.Caller = pair[1];
    return c;
  }
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The caller's side of a pseudo-terminal passes bytes unchanged as well.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  c.Door = medium == Medium::PtySlave ? slave : master;
  c.Caller = medium == Medium::PtySlave ? master : slave;
  return c;
}

std::unique_ptr<HostLine> OpenFd(int fd, HostLineOptions options = Immediate()) {
  std::string error;
  auto line = HostLine::Open("fd:" + std::to_string(fd), error, nullptr, std::move(options));
  EXPECT_NE(line, nullptr) << error;
  return line;
}

// Whether the caller's end sees the connection closed: end of input or a hang-up.
bool CallerSeesHangUp(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, 1000) <= 0) return false;
  if ((pfd.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte;
  return read(fd, &byte, 1) <= 0;
}

std::string ReadAll(int fd, std::size_t want) {
  std::string got;
  char block[4096];
  while (got.size() < want) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0) break;
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

struct MediumCase {
  const char* Name;
  Medium Kind;
  HostLine::Kind Expected;
  // Whether unread output survives the hang-up: the kernel discards what a
  // pseudo-terminal's slave had not read when its master closes.
  bool KeepsUnreadOutput;
};

std::ostream& operator<<(std::ostream& os, const MediumCase& c) {
  return os << c.Name;
}

class LineOnMedium : public ::testing::TestWithParam<MediumCase> {};

TEST_P(LineOnMedium, KnowsWhatItIs) {
  Connection c = Connect(GetParam().Kind);
  auto line = OpenFd(c.Door);
  EXPECT_EQ(line->LineKind(), GetParam().Expected);
}

TEST_P(LineOnMedium, HasCarrierUntilTheCallerHangsUp) {
  Connection c = Connect(GetParam().Kind);
  auto line = OpenFd(c.Door);
  EXPECT_TRUE(line->Carrier());
  EXPECT_TRUE(line->ClearToSend());
  c.HangUpCaller();
  EXPECT_FALSE(line->Carrier());
  EXPECT_FALSE(line->Alive());
}

TEST_P(LineOnMedium, LowDtrClosesTheConnection) {
  Connection c = Connect(GetParam().Kind);
  auto line = OpenFd(c.Door);
  line->Write("bye");
  line->SetDtr(false);
  // What was sent before the hang-up still arrives.
  if (GetParam().KeepsUnreadOutput) {
    EXPECT_EQ(ReadAll(c.Caller, 3), "bye");
  }
  EXPECT_TRUE(CallerSeesHangUp(c.Caller));
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->Fd(), -1);
  // The inherited number stays taken, so nothing opened later is mistaken for the line.
  EXPECT_GE(fcntl(c.Door, F_GETFD), 0);
  // Raising DTR again does not bring a closed connection back.
  line->SetDtr(true);
  EXPECT_FALSE(line->Carrier());
}

TEST_P(LineOnMedium, PassesBytesBothWaysUnchanged) {
  Connection c = Connect(GetParam().Kind);
  auto line = OpenFd(c.Door);
  const std::string all = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  ASSERT_EQ(write(c.Caller, all.data(), all.size()), 256);
  std::string received;
  for (int tries = 0; received.size() < 256 && tries < 1000; ++tries) {
    if (line->Available() == 0) line->WaitForByte(100);
    while (line->PeekByte() >= 0) received.push_back(static_cast<char>(line->TakeByte()));
  }
  EXPECT_EQ(received, all);
  line->Write(all);
  line->Flush();
  EXPECT_EQ(ReadAll(c.Caller, 256), all);
}

INSTANTIATE_TEST_SUITE_P(
    Media, LineOnMedium,
    ::testing::Values(MediumCase{"PtySlave", Medium::PtySlave, HostLine::Kind::Terminal, true},
                      MediumCase{"PtyMaster", Medium::PtyMaster, HostLine::Kind::Terminal, false},
                      MediumCase{"Socket", Medium::Socket, HostLine::Kind::Socket, true}),
    CaseName());

TEST(HostLine, SocketPeerThatStopsSendingCountsAsGone) {
  Connection c = Connect(Medium::Socket);
  auto line = OpenFd(c.Door);
  shutdown(c.Caller, SHUT_WR);
  EXPECT_FALSE(line->Carrier());
}

int NoDelay(int fd) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
  return value;
}

// The door's large writes keep Nagle's algorithm as the BBS set it, before, during and
// after a flush (which pushes the last partial segment out).
TEST(HostLine, TcpLineKeepsTheBbsDelaySettingAndDeliversAFlushWhole) {
  for (const int bbsSetting : {0, 1}) {
    SCOPED_TRACE(bbsSetting);
    Connection c;
    ASSERT_TRUE(LoopbackConnection(c.Door, c.Caller));
    ASSERT_EQ(setsockopt(c.Door, IPPROTO_TCP, TCP_NODELAY, &bbsSetting, sizeof bbsSetting), 0);
    {
      auto line = OpenFd(c.Door);
      ASSERT_NE(line, nullptr);
      const std::string text = std::string(HostLine::kHighWater + 7, 'x') + "end";
      line->Write(text);
      EXPECT_EQ(NoDelay(c.Door) != 0, bbsSetting != 0);
      line->Flush();
      EXPECT_EQ(NoDelay(c.Door) != 0, bbsSetting != 0);
      EXPECT_EQ(ReadAll(c.Caller, text.size()), text);
    }
    EXPECT_EQ(NoDelay(c.Door) != 0, bbsSetting != 0);
  }
}

TEST(HostLine, TerminalPathIsOpenedInRawModeAndGivenBackItsMode) {
  Connection c = Connect(Medium::PtySlave);
  termios cooked{};
  tcgetattr(c.Door, &cooked);
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  tcsetattr(c.Door, TCSANOW, &cooked);
  {
    std::string error;
    auto line = HostLine::Open(ttyname(c.Door), error, nullptr, Immediate());
    ASSERT_NE(line, nullptr) << error;
    termios now{};
    tcgetattr(c.Door, &now);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_cflag, cooked.c_cflag);  // speed and data format are the BBS's
  }
  termios after{};
  tcgetattr(c.Door, &after);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), cooked.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON), cooked.c_iflag & (ICRNL | IXON));
}

struct BadSetting {
  const char* Name;
  std::string Value;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const BadSetting& c, std::ostream* os) {
  *os << c.Name;
}

class RefusedSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(RefusedSetting, GivesNoLineAndSaysWhy) {
  std::string error;
  auto line = HostLine::Open(GetParam().Value, error, nullptr);
  EXPECT_EQ(line, nullptr);
  EXPECT_NE(error.find(GetParam().Value), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedSetting,
                         ::testing::Values(BadSetting{"NoNumber", "fd:"},
                                           BadSetting{"NotANumber", "fd:x1"},
                                           BadSetting{"NotOpen", "fd:987654"},
                                           BadSetting{"MissingDevice", "/nonexistent/ttyS0"},
                                           BadSetting{"NotATerminal", "/dev/null"}),
                         CaseName());

TEST(HostLine, OutputWaitsForFlushAndGoesInLargePieces) {
  // Each send on a packet socket arrives as one packet, so the caller's end counts the
  // writes the line made.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  Connection c;
  c.Door = pair[0];
  c.Caller = pair[1];
  auto line = OpenFd(c.Door);

  line->Write("held");
  pollfd pfd{c.Caller, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 0), 0) << "a small text must wait for the flush";

  constexpr std::size_t kLines = 20000;
  std::string expected = "held";
  std::atomic<int> packets{0};
  std::string received;
  std::thread reader([&] {
    char packet[256 * 1024];
    for (;;) {
      const ssize_t n = recv(c.Caller, packet, sizeof packet, 0);
      if (n <= 0) return;
      ++packets;
      received.append(packet, static_cast<std::size_t>(n));
    }
  });
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string text = "line " + std::to_string(i) + " of the volume list\r\n";
    expected += text;
    line->Write(text);
  }
  line->Flush();
  shutdown(c.Door, SHUT_WR);
  reader.join();

  EXPECT_EQ(received, expected);
  // About 600 kB in 64 kB pieces.
  EXPECT_LE(packets.load(), static_cast<int>(expected.size() / HostLine::kHighWater) + 2);
}

// The caller's end takes nothing; time is the fake clock's, moved by the waits.
class StalledLine : public ::testing::Test {
 protected:
  void SetUp() override {
    c = Connect(Medium::Socket);
    int small = 4096;
    setsockopt(c.Door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    HostLineOptions options = Immediate();
    options.Now = [this] { return now; };
    options.WaitWritable = [this](int, int milliseconds) {
      now += milliseconds / 1000.0;
      if (OnWait) OnWait();
      return false;
    };
    options.EndRequested = [this] { return EndAskedAt > 0 && now >= EndAskedAt; };
    line = OpenFd(c.Door, options);
  }

  void Fill() {
    line->Write(std::string(HostLine::kHighWater - 1, 'x'));
    line->Write(std::string(HostLine::kHighWater - 1, 'y'));
  }

  Connection c;
  double now = 1000;
  double EndAskedAt = 0;  // when a signal asks the visit to end; 0: never
  std::function<void()> OnWait;
  std::unique_ptr<HostLine> line;
};

TEST_F(StalledLine, IsGoneAfterSixtySecondsWithoutProgress) {
  Fill();
  line->Flush();
  EXPECT_FALSE(line->Alive());
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->Buffered(), 0u);
  EXPECT_GE(now - 1000, 60.0);
  EXPECT_LT(now - 1000, 62.0);
  // From then on output is dropped at once.
  line->Write("more");
  EXPECT_EQ(line->Buffered(), 0u);
}

TEST_F(StalledLine, IsGoneWithinTheGraceOnceAnEndIsAskedFor) {
  EndAskedAt = 1015;
  Fill();
  line->Flush();
  EXPECT_FALSE(line->Alive());
  EXPECT_EQ(line->Held(), 0u);
  EXPECT_GE(now, EndAskedAt);
  EXPECT_LE(now - EndAskedAt, 1.0);
}

TEST_F(StalledLine, ThatTakesSomethingNowAndThenStays) {
  fcntl(c.Caller, F_SETFL, O_NONBLOCK);
  double lastRead = now;
  std::string received;
  OnWait = [&] {
    // Every 59 seconds the caller takes what has arrived.
    if (now - lastRead < 59) return;
    lastRead = now;
    char block[4096];
    ssize_t n;
    while ((n = read(c.Caller, block, sizeof block)) > 0) {
      received.append(block, static_cast<std::size_t>(n));
    }
  };
  Fill();
  line->Flush();
  EXPECT_TRUE(line->Alive());
  EXPECT_GT(now - 1000, 120.0);
  received += ReadAll(c.Caller, 2 * (HostLine::kHighWater - 1) - received.size());
  EXPECT_EQ(received.size(), 2 * (HostLine::kHighWater - 1));
}

// Output through the two buffers in turn, to a caller that reads a little at a time and
// now and then nothing at all. The line waits only through the fake WaitWritable, which
// is where the caller gets to read.
struct WritePattern {
  const char* Name;
  std::size_t Chunk;      // 1: WriteByte, else Write of this many bytes
  std::size_t RoomEvery;  // MakeRoom after every so many bytes (0: never)
};

std::ostream& operator<<(std::ostream& os, const WritePattern& p) {
  return os << p.Name;
}

// A pattern in which a lost, doubled or moved byte shows.
char PatternByte(std::size_t i) {
  return static_cast<char>(i * 131 + (i >> 13));
}

class SwitchingBuffers : public ::testing::TestWithParam<WritePattern> {
 protected:
  void SetUp() override {
    c = Connect(Medium::Socket);
    int small = 4096;
    setsockopt(c.Door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(c.Caller, F_SETFL, O_NONBLOCK);
    HostLineOptions options = Immediate();
    options.Now = [this] { return now; };
    options.WaitWritable = [this](int, int milliseconds) {
      now += milliseconds / 1000.0;
      ++waits;
      // Every third time the caller takes nothing.
      if (waits % 3 != 0) Take(3000);
      return false;
    };
    line = OpenFd(c.Door, options);
  }
  void Take(std::size_t most) {
    char block[4096];
    const ssize_t n = read(c.Caller, block, std::min(most, sizeof block));
    if (n > 0) received.append(block, static_cast<std::size_t>(n));
  }

  Connection c;
  double now = 1000;
  long waits = 0;
  std::string received;
  std::unique_ptr<HostLine> line;
};

TEST_P(SwitchingBuffers, KeepOrderUnderAStallingReader) {
  const WritePattern& p = GetParam();
  // Ten buffers' worth, so that the two change places several times.
  const std::size_t total = 10 * HostLine::kHighWater + 12345;
  std::string chunk;
  for (std::size_t at = 0; at < total;) {
    const std::size_t size = std::min(p.Chunk, total - at);
    if (size == 1) {
      line->WriteByte(PatternByte(at));
    } else {
      chunk.clear();
      for (std::size_t i = 0; i < size; ++i) chunk.push_back(PatternByte(at + i));
      line->Write(chunk);
    }
    const std::size_t before = at;
    at += size;
    if (p.RoomEvery != 0 && at / p.RoomEvery != before / p.RoomEvery) line->MakeRoom();
    ASSERT_TRUE(line->Alive());
  }
  line->Flush();
  EXPECT_TRUE(line->Alive());
  EXPECT_EQ(line->Held(), 0u);
  EXPECT_GT(waits, 0) << "the caller never held the line up";
  fcntl(c.Caller, F_SETFL, 0);
  received += ReadAll(c.Caller, total - received.size());
  ASSERT_EQ(received.size(), total);
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_EQ(received[i], PatternByte(i)) << "first difference at byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, SwitchingBuffers,
                         ::testing::Values(WritePattern{"ByteByByte", 1, 0},
                                           WritePattern{"ByteByByteWithRoomMade", 1, 997},
                                           WritePattern{"SmallWrites", 100, 0},
                                           WritePattern{"SmallWritesWithRoomMade", 100, 4096},
                                           WritePattern{"WritesLargerThanABuffer",
                                                        HostLine::kHighWater + 1001, 0}),
                         CaseName());

TEST(HostLine, HandsOverTheDescriptorInBlockingModeAndTakesItBack) {
  Connection c = Connect(Medium::Socket);
  const int original = fcntl(c.Door, F_GETFL);
  ASSERT_EQ(original & O_NONBLOCK, 0);
  {
    auto line = OpenFd(c.Door);
    EXPECT_NE(fcntl(c.Door, F_GETFL) & O_NONBLOCK, 0);
    line->Write("before the program");
    EXPECT_EQ(line->HandOver(), c.Door);
    EXPECT_EQ(fcntl(c.Door, F_GETFL) & O_NONBLOCK, 0);
    // Everything held reached the caller before the program starts.
    EXPECT_EQ(ReadAll(c.Caller, 18), "before the program");
    line->Carrier();
    EXPECT_NE(fcntl(c.Door, F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(fcntl(c.Door, F_GETFL), original);
}

TEST(HostLine, FlushesBeforeEveryWait) {
  Connection c = Connect(Medium::Socket);
  platform::PosixInputWait wait(nullptr);
  std::string error;
  auto line = HostLine::Open("fd:" + std::to_string(c.Door), error, &wait);
  ASSERT_NE(line, nullptr);
  line->Write("prompt: ");
  wait.WaitForInput(0);
  EXPECT_EQ(ReadAll(c.Caller, 8), "prompt: ");
}

}  // namespace
}  // namespace quorl::testing
