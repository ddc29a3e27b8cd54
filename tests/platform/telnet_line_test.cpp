// Telnet lines and the lines a program is given, on real descriptors: a socket pair or a
// pseudo-terminal stands in for the caller, the test's own reads and writes for the
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/posix/cp437.h"
#include "platform/posix/line/host_line.h"
#include "platform/posix/line/line_kinds.h"
#include "platform/posix/line/line_relay.h"
#include "platform/posix/line/telnet_protocol.h"
#include "platform/posix/pc/pc_host.h"
#include "support/fakes.h"
#include "support/telnet_caller.h"

namespace quorl::testing {
namespace {

using platform::HostLine;
using platform::HostLineOptions;
using platform::PcHost;
using platform::UartPlacement;

// Drives telnet and plain lines over real descriptors and compares the exact bytes on both sides.
// The early tests use a HostLine directly; the later ones go through a PcHost, which hands a
// program a descriptor and moves its bytes while TendPrograms() runs, until ReleasePrograms()
// gives the line back to the door. Most tests first read kOpening off the caller's end, so that
// later comparisons start from an empty stream. Loops are bounded by rounds or a deadline, so lost
// bytes show up as a failed comparison.
const std::string kOpening("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00", 15);
// The caller's consent to kOpening. Both hold five commands of three bytes, 5 x 3 = 15, and the
// length is given because a C string would end at the first zero byte.
const std::string kAgreement("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);

// A short write counts as a failure. The ASSERT leaves only this helper, so the calling test goes
// on.
void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What arrives within the time, up to want bytes; `pump` runs between looks.
std::string Collect(int fd, std::size_t want, const std::function<void()>& pump = {},
                    double seconds = 5) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The size is checked between reads, so one read can bring more than want. The surplus is kept
  // and makes the caller's comparison fail.
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    if (pump) pump();
    pollfd pfd{fd, POLLIN, 0};
    // With a pump the wait is 1 ms, because the expected bytes may appear only after the next pump
    // call; without one, 50 ms saves idle rounds.
    if (poll(&pfd, 1, pump ? 1 : 50) <= 0) continue;
    char block[4096];
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

// Owns both ends and closes what is still open. Close-on-exec keeps the ends out of programs
// started by Start(), where a leftover copy would hold the connection open after it was closed
// here.
struct SocketPair {
  int Door = -1;
  int Caller = -1;
  SocketPair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Door = ends[0];
    Caller = ends[1];
  }
  ~SocketPair() {
    if (Door >= 0) close(Door);
    if (Caller >= 0) close(Caller);
  }
  void HangUpCaller() {
    close(Caller);
    // Marks the end as closed, so the destructor does not close a number that may by then belong
    // to another descriptor.
    Caller = -1;
  }
};

HostLineOptions Immediate() {
  HostLineOptions options;
  options.SampleSeconds = 0;
  return options;
}

std::unique_ptr<HostLine> Open(const std::string& setting) {
  std::string error;
  auto line = HostLine::Open(setting, error, nullptr, Immediate());
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_NE(line, nullptr) << error;
  return line;
}

std::string Keys(HostLine& line, std::size_t want) {
  std::string keys;
  // Gives up after 200 looks, so a key that never comes yields a short string instead of a hang.
  for (int i = 0; i < 200 && keys.size() < want; ++i) {
    if (line.WaitForByte(20)) keys += static_cast<char>(line.TakeByte());
  }
  return keys;
}

TEST(TelnetLine, NegotiatesAtOpenAndGivesOnlyTheCallersKeys) {
  SocketPair c;
  auto line = Open("telnet:fd:" + std::to_string(c.Door));
  EXPECT_TRUE(line->Relayed());
  EXPECT_EQ(Visible(Collect(c.Caller, kOpening.size())), Visible(kOpening));

  // What a Linux telnet client sends first: terminal type, window size, and so on.
  Send(c.Caller, std::string("\xff\xfd\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15) +
                     kAgreement + "r");
  EXPECT_EQ(Keys(*line, 1), "r");
  // The r came after the commands in the stream, so once Keys() has returned it the line has gone
  // through them. Both of the client's own options are refused, three bytes each.
  EXPECT_EQ(Visible(Collect(c.Caller, 6)), Visible("\xff\xfc\x18\xff\xfe\x1f"));
  // CR NUL and CR LF each count as one Enter, and a doubled 0xFF is one byte, so 10 bytes become 7
  // keys. The literal is split after \0 because \02 would be read as a single octal escape.
  Send(c.Caller, std::string("1\r\0"
                             "2\r\n"
                             "3\r\xff\xff",
                             10));
  EXPECT_EQ(Visible(Keys(*line, 7)), Visible("1\r2\r3\r\xff"));
}

TEST(TelnetLine, DoublesIacAndSendsCrNulOnlyToACallerWithoutBinary) {
  SocketPair c;
  auto line = Open("telnet:fd:" + std::to_string(c.Door));
  Collect(c.Caller, kOpening.size());
  Send(c.Caller, std::string("\xff\xfe\x00", 3));  // DONT BINARY
  // Called for its effect, the count being dropped: it lets the line take in the caller's refusal
  // before anything is written.
  line->Available();
  line->Write("\xff\r\nA\rB");
  line->Flush();
  // Six bytes become eight: 0xFF is doubled, CR LF stays as it is, and the CR before B gains a
  // NUL.
  const std::string expected("\xff\xff\r\nA\r\0B", 8);
  EXPECT_EQ(Visible(Collect(c.Caller, expected.size())), Visible(expected));
}

TEST(TelnetLine, BinaryCallerGetsTheDoorsBytesWithOnlyIacDoubled) {
  SocketPair c;
  auto line = Open("telnet:fd:" + std::to_string(c.Door));
  Collect(c.Caller, kOpening.size());
  Send(c.Caller, kAgreement);
  line->Available();
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (char byte : all) line->WriteByte(byte);
  line->Flush();
  std::string expected = all;
  // 0xFF is the last of the 256 bytes, at index 255, so one more there makes 257. The CR at index
  // 13 gets no NUL, unlike for a caller without binary.
  expected.insert(255, 1, '\xff');
  EXPECT_EQ(Visible(Collect(c.Caller, expected.size())), Visible(expected));
}

TEST(TelnetLine, PlainLineStaysByteExact) {
  SocketPair c;
  auto line = Open("fd:" + std::to_string(c.Door));
  EXPECT_FALSE(line->Relayed());
  line->Write("\xff\r");
  line->Flush();
  // On a plain line the bytes of a telnet command are ordinary input: all five come back as keys,
  // the NUL after the CR included.
  Send(c.Caller, std::string("\xff\xfd\x18\r\0", 5));
  EXPECT_EQ(Visible(Collect(c.Caller, 2)), Visible("\xff\r"));
  EXPECT_EQ(Visible(Keys(*line, 5)), Visible(std::string("\xff\xfd\x18\r\0", 5)));
}

// A PC host whose port 1 is the given setting.
struct Host {
  std::map<std::string, std::string> Env;
  std::vector<std::string> Reports;
  // Declared last and so destroyed first, as its callbacks reach Env and Reports through this. For
  // the same reason a Host must stay where it was built.
  std::unique_ptr<PcHost> Pc;
  explicit Host(std::map<std::string, std::string> env) : Env(std::move(env)) {
    Pc = std::make_unique<PcHost>(
        [this](const std::string& name) -> std::optional<std::string> {
          auto found = Env.find(name);
          // Names the test did not set are absent, so the real environment cannot influence the
          // ports.
          if (found == Env.end()) return std::nullopt;
          return found->second;
        },
        nullptr, [] { return UartPlacement{}; },
        [this](const std::string& message) { Reports.push_back(message); }, Immediate());
  }
};

std::string ReadProgram(int fd, std::size_t want, PcHost& pc) {
  std::string got;
  for (int i = 0; i < 500 && got.size() < want; ++i) {
    // The program's own descriptor serves as the wake descriptor, so tending returns as soon as
    // relayed bytes can be read from it.
    pc.TendPrograms(fd, 10);
    char block[4096];
    const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(ProgramOnATelnetLine, GetsARelayThatEscapesOnlyIac) {
  SocketPair c;
  Host host({{"QUORL_COM1", "telnet:fd:" + std::to_string(c.Door)}});
  PcHost& pc = *host.Pc;
  ASSERT_NE(pc.LineOf(1), nullptr);
  Collect(c.Caller, kOpening.size());
  const int program = pc.ProgramDescriptor(1);
  ASSERT_GE(program, 0);
  EXPECT_NE(program, c.Door);                   // never the raw connection
  EXPECT_EQ(pc.ProgramDescriptor(1), program);  // <COM1 >COM1: one relay

  // The program's ZMODEM-like bytes: CR LF and 0xFF as sent, 0xFF doubled on the line,
  // no NUL after the CR though the caller never took binary.
  const std::string frame = std::string(
                                "**\x18"
                                "B00\r\n\xff\x11\r",
                                12) +
                            "end";
  Send(program, frame);
  const std::string onLine = std::string(
                                 "**\x18"
                                 "B00\r\n\xff\xff\x11\r",
                                 13) +
                             "end";
  // The relay moves bytes while it is tended, so the pump has to run between the looks at the
  // caller's end.
  EXPECT_EQ(Visible(Collect(c.Caller, onLine.size(), [&] { pc.TendPrograms(-1, 0); })),
            Visible(onLine));

  // The caller's bytes reach the program without the commands, CR LF kept.
  Send(c.Caller, std::string("\xff\xfd\x18"
                             "a\r\n\xff\xff\r\0",
                             10));
  // Ten bytes become six: the three-byte command is taken out and the doubled 0xFF becomes one.
  // Unlike the door's own keys, CR LF and CR NUL arrive unchanged.
  EXPECT_EQ(Visible(ReadProgram(program, 6, pc)), Visible(std::string("a\r\n\xff\r\0", 6)));
  // The command the program never saw is still answered to the caller.
  EXPECT_EQ(Visible(Collect(c.Caller, 3)), Visible("\xff\xfc\x18"));

  // What the program wrote last goes out when it has ended; then the line is the door's
  // again, with its Enter rule and CR NUL.
  Send(program, "bye\xff");
  // Nothing tended the relay since the last Send, so the release itself must carry these four
  // bytes out, five once 0xFF is doubled.
  pc.ReleasePrograms();
  EXPECT_EQ(Visible(Collect(c.Caller, 5)), Visible("bye\xff\xff"));
  HostLine* line = pc.LineOf(1);
  line->Write("ok\r");
  line->Flush();
  EXPECT_EQ(Visible(Collect(c.Caller, 4)), Visible(std::string("ok\r\0", 4)));
  Send(c.Caller, std::string("x\r\0", 3));
  EXPECT_EQ(Visible(Keys(*line, 2)), Visible("x\r"));
}

TEST(ProgramOnATelnetLine, ABigTransferOfIacBytesArrivesWholeAndInOrder) {
  SocketPair c;
  Host host({{"QUORL_COM1", "telnet:fd:" + std::to_string(c.Door)}});
  PcHost& pc = *host.Pc;
  pc.LineOf(1);
  Collect(c.Caller, kOpening.size());
  const int program = pc.ProgramDescriptor(1);
  // One thread both fills and empties the relay. A blocking write on a full socket would stop it
  // from ever tending or reading.
  fcntl(program, F_SETFL, O_NONBLOCK);
  std::string data(300000, '\xff');
  // Every seventh byte gets the low eight bits of its index, so lost or swapped blocks show in a
  // run of otherwise equal bytes.
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  std::string expected;
  // The expected bytes come from the production escape, so this test is about completeness and
  // order; the escape rule itself is checked with literals above.
  platform::telnet::Escape(data, false, expected);
  std::size_t sent = 0;
  std::string got;
  for (int i = 0; i < 20000 && got.size() < expected.size(); ++i) {
    if (sent < data.size()) {
      const ssize_t n = write(program, data.data() + sent, data.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(pc.TendPrograms(-1, 5));
    char block[65536];
    const ssize_t n = recv(c.Caller, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) got.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing more than half a million bytes.
  EXPECT_TRUE(got == expected);
  pc.ReleasePrograms();
}

// Starts a program with io as its standard input and output, and its errors discarded. dup2 clears
// close-on-exec on the copies, so they survive the exec while the originals marked with it are
// closed.
pid_t Start(const std::vector<std::string>& args, int io, const std::filesystem::path& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(io, 0);
    dup2(io, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and buffered output that
    // the child copied from the test process.
    _exit(127);
  }
  return pid;
}

// sz on the door's side of a telnet line, tended as the command interpreter tends a
// running program; rz on the caller's side behind a telnet decoder of the test's own.
TEST(ProgramOnATelnetLine, ZmodemSendOfIacBytesIsReceivedWholeByRz) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("quorl-zmodem-" + std::to_string(getpid()));
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "in");
  std::string file(100 * 1024, '\xff');
  // The replacement is five bytes for five, so the file stays at 102400 bytes. It mixes line ends
  // and control bytes into the run of 0xFF.
  for (std::size_t i = 0; i < file.size(); i += 777) file.replace(i, 5, "\r\n\x18\x11\r");
  std::ofstream(dir / "out" / "ALLFF.BIN", std::ios::binary) << file;

  SocketPair c;
  Host host({{"QUORL_COM1", "telnet:fd:" + std::to_string(c.Door)}});
  PcHost& pc = *host.Pc;
  pc.LineOf(1);
  Send(c.Caller, kAgreement);
  const int program = pc.ProgramDescriptor(1);
  ASSERT_GE(program, 0);
  const pid_t sz = Start({"sz", "-b", "ALLFF.BIN"}, program, dir / "out");
  int receiverPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, receiverPair), 0);
  const pid_t rz = Start({"rz", "-b", "-y"}, receiverPair[1], dir / "in");
  // The parent drops its copy of rz's end; kept open, it would hide from the receiver side that rz
  // has gone.
  close(receiverPair[1]);
  const int receiver = receiverPair[0];
  // The loop below serves both directions in turn, so neither descriptor may block it.
  fcntl(receiver, F_SETFL, O_NONBLOCK);
  fcntl(c.Caller, F_SETFL, O_NONBLOCK);

  TelnetDecoder decoder;
  std::string toReceiver, toLine;
  bool szEnded = false, rzEnded = false;
  int szStatus = -1, rzStatus = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(szEnded && rzEnded) && std::chrono::steady_clock::now() < end) {
    // Once sz has ended and its descriptor has been released, there is no relay left to tend.
    if (!szEnded) {
      ASSERT_TRUE(pc.TendPrograms(-1, 5));
    }
    char block[65536];
    ssize_t n = read(c.Caller, block, sizeof block);
    if (n > 0) decoder.Feed(std::string_view(block, static_cast<std::size_t>(n)), toReceiver);
    if (!toReceiver.empty()) {
      n = write(receiver, toReceiver.data(), toReceiver.size());
      // A non-blocking write may take only part; the rest stays at the front of the buffer for the
      // next round, which keeps the order.
      if (n > 0) toReceiver.erase(0, static_cast<std::size_t>(n));
    }
    n = read(receiver, block, sizeof block);
    if (n > 0) TelnetEscape(std::string_view(block, static_cast<std::size_t>(n)), toLine);
    if (!toLine.empty()) {
      n = write(c.Caller, toLine.data(), toLine.size());
      if (n > 0) toLine.erase(0, static_cast<std::size_t>(n));
    }
    if (!szEnded && waitpid(sz, &szStatus, WNOHANG) == sz) {
      szEnded = true;
      pc.ReleasePrograms();  // the program's last frames go out
    }
    if (!rzEnded && waitpid(rz, &rzStatus, WNOHANG) == rz) rzEnded = true;
  }
  // Whatever outlived the deadline is killed and reaped. Its ended flag stays false, so the checks
  // below fail even though a status has been filled in.
  for (auto [ended, pid, status] : {std::tuple{szEnded, sz, &szStatus}, {rzEnded, rz, &rzStatus}}) {
    if (ended) continue;
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
  }
  close(receiver);
  EXPECT_TRUE(szEnded && WIFEXITED(szStatus) && WEXITSTATUS(szStatus) == 0);
  EXPECT_TRUE(rzEnded && WIFEXITED(rzStatus) && WEXITSTATUS(rzStatus) == 0);
  std::ifstream got(dir / "in" / "ALLFF.BIN", std::ios::binary);
  std::ostringstream bytes;
  bytes << got.rdbuf();
  EXPECT_EQ(bytes.str().size(), file.size());
  EXPECT_TRUE(bytes.str() == file);
  fs::remove_all(dir);
}

// Selects how the caller is attached: a telnet line with a relay, or a plain line on a socket or
// terminal.
enum class CallerSide { TelnetSocket, PlainSocket, PlainPseudoTerminal };

struct HangUpCase {
  const char* Name;
  CallerSide Side;
};

class ProgramLineHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(ProgramLineHangUp, EndsTheTendingWithinAFewRounds) {
  SocketPair pair;
  int master = -1, slave = -1;
  std::string setting;
  if (GetParam().Side == CallerSide::PlainPseudoTerminal) {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setting = "fd:" + std::to_string(slave);
  } else {
    setting = std::string(GetParam().Side == CallerSide::TelnetSocket ? "telnet:" : "") +
              "fd:" + std::to_string(pair.Door);
  }
  Host host({{"QUORL_COM1", setting}});
  PcHost& pc = *host.Pc;
  ASSERT_GE(pc.ProgramDescriptor(1), 0);
  EXPECT_TRUE(pc.TendPrograms(-1, 10));
  // Tending must report a live line more than once before the hang-up, so the false below can be
  // put down to the hang-up.
  EXPECT_TRUE(pc.TendPrograms(-1, 10));
  if (master >= 0) {
    close(master);
  } else {
    pair.HangUpCaller();
  }
  bool tending = true;
  const auto start = std::chrono::steady_clock::now();
  // A single round may wait 1000 ms, longer than the 900 ms allowed for the whole loop, so one
  // round that sleeps through the hang-up fails the test.
  for (int i = 0; i < 50 && tending; ++i) tending = pc.TendPrograms(-1, 1000);
  EXPECT_FALSE(tending);
  // The hang-up wakes the poll: no round waits out its time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  pc.ReleasePrograms();
  EXPECT_FALSE(pc.LineOf(1)->Carrier());
  if (slave >= 0) close(slave);
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgramLineHangUp,
                         ::testing::Values(HangUpCase{"TelnetSocket", CallerSide::TelnetSocket},
                                           HangUpCase{"PlainSocket", CallerSide::PlainSocket},
                                           HangUpCase{"PlainPseudoTerminal",
                                                      CallerSide::PlainPseudoTerminal}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// Neither side reads: each direction of the relay holds at most its bound, however much
// the other side sends.
TEST(ProgramOnATelnetLine, RelayHoldsAtMostItsBoundEachWay) {
  SocketPair c;
  std::string error;
  platform::LineStack stack = platform::OpenLineStack(
      "telnet:fd:" + std::to_string(c.Door), platform::ConsoleCharset::Cp437, false, error);
  ASSERT_NE(stack.Program, nullptr) << error;
  // The relay is started without a PcHost, since the test needs its held-byte counts and its
  // single pump steps.
  auto relay = platform::LineRelay::Start(*stack.Program);
  ASSERT_NE(relay, nullptr);
  const int program = relay->ProgramFd();
  fcntl(program, F_SETFL, O_NONBLOCK);
  fcntl(c.Caller, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'z');
  std::size_t mostToProgram = 0, mostToLine = 0;
  for (int round = 0; round < 200; ++round) {
    // Both senders write until their socket is full; nobody reads.
    while (write(c.Caller, block.data(), block.size()) > 0) {
    }
    while (write(program, block.data(), block.size()) > 0) {
    }
    std::vector<pollfd> fds;
    relay->Watch(fds);
    poll(fds.data(), fds.size(), 0);
    // Pump() gets the very array that Watch() filled and poll() answered, so nothing may be added
    // or reordered in between.
    ASSERT_TRUE(relay->Pump(fds.data()));
    mostToProgram = std::max(mostToProgram, relay->HeldToProgram());
    mostToLine = std::max(mostToLine, relay->HeldToLine());
  }
  // Without bytes actually held, the upper bounds below would pass without testing anything.
  EXPECT_GT(mostToProgram, 0u);
  EXPECT_GT(mostToLine, 0u);
  EXPECT_LE(mostToProgram, platform::LineRelay::kHeld + 4096);
  EXPECT_LE(mostToLine, platform::LineRelay::kHeld + 4096);
}

TEST(ProgramLines, TendingReturnsWhenTheWakeDescriptorIsReadable) {
  SocketPair c;
  Host host({{"QUORL_COM1", "telnet:fd:" + std::to_string(c.Door)}});
  PcHost& pc = *host.Pc;
  ASSERT_GE(pc.ProgramDescriptor(1), 0);
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  // The byte is in the pipe before tending starts, so the 5000 ms wait should end at once. The
  // result is still true, as a wake-up is not a hang-up.
  Send(wake[1], "x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pc.TendPrograms(wake[0], 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  close(wake[0]);
  close(wake[1]);
  pc.ReleasePrograms();
}

TEST(ProgramLines, PlainLineIsHandedOverItselfAndKeepsItsCarrier) {
  SocketPair c;
  Host host({{"QUORL_COM1", "fd:" + std::to_string(c.Door)}});
  PcHost& pc = *host.Pc;
  EXPECT_EQ(pc.ProgramDescriptor(1), c.Door);
  Send(c.Caller, "typed");  // for the program, not a sign of anything
  EXPECT_TRUE(pc.TendPrograms(-1, 10));
  char block[8];
  // All five typed bytes must still be there: tending a plain line may watch it but must not read
  // from it.
  EXPECT_EQ(read(c.Door, block, sizeof block), 5);
  pc.ReleasePrograms();
}

TEST(LineCharset, Utf8CallerGetsUtf8AndTypesCodePage437) {
  SocketPair c;
  Host host({{"QUORL_COM1", "fd:" + std::to_string(c.Door)}, {"QUORL_COM1_CHARSET", "utf8"}});
  HostLine* line = host.Pc->LineOf(1);
  ASSERT_NE(line, nullptr);
  line->Write("\xc4\xb3\x1b[2J\x03\x81");
  line->Flush();
  // ANSI.SYS moves the cursor home when it clears the screen and other terminals may not, so an
  // explicit ESC[H is expected after ESC[2J.
  const std::string expected = platform::Cp437ToUtf8("\xc4\xb3") + "\x1b[2J\x1b[H\x03\x81";
  EXPECT_EQ(Visible(Collect(c.Caller, expected.size())), Visible(expected));
  Send(c.Caller, "\xe2\x94\x82");
  // The three bytes are one UTF-8 character, the vertical box line, and arrive as the single code
  // page 437 byte 0xB3.
  EXPECT_EQ(Visible(Keys(*line, 1)), Visible("\xb3"));
}

TEST(LineCharset, LineSettingIsTheDefaultForEveryPortAndCp437KeepsTheBytes) {
  SocketPair one, two;
  Host host({{"QUORL_COM1", "fd:" + std::to_string(one.Door)},
             {"QUORL_COM2", "fd:" + std::to_string(two.Door)},
             {"QUORL_COM2_CHARSET", "cp437"},
             {"QUORL_LINE_CHARSET", "UTF-8"}});
  host.Pc->LineOf(1)->Write("\xc4");
  host.Pc->LineOf(1)->Flush();
  host.Pc->LineOf(2)->Write("\xc4");
  host.Pc->LineOf(2)->Flush();
  // Port 1 has no character set of its own and takes the common one, so 0xC4 becomes three bytes.
  // Port 2's own setting wins over it.
  EXPECT_EQ(Visible(Collect(one.Caller, 3)), Visible(platform::Cp437ToUtf8("\xc4")));
  EXPECT_EQ(Visible(Collect(two.Caller, 1)), Visible("\xc4"));
}

TEST(LineCharset, UnknownCharsetIsReportedAndGivesNoLine) {
  SocketPair c;
  Host host({{"QUORL_LINE", "fd:" + std::to_string(c.Door)}, {"QUORL_LINE_CHARSET", "latin1"}});
  // The descriptor itself is good; the bad name alone denies the line, with no fallback to cp437.
  EXPECT_EQ(host.Pc->LineOf(1), nullptr);
  ASSERT_EQ(host.Reports.size(), 1u);
  EXPECT_EQ(host.Reports[0], "QUORL_LINE_CHARSET=latin1: unknown character set (cp437 or utf8)");
}

}  // namespace
}  // namespace quorl::testing
