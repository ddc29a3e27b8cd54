// The host's side of a drop file's line: the descriptor checks, the sysop's settings that
// win, the stdio line over two pipes (end of input, broken output), and a telnet caller
// the BBS has negotiated with already.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/posix/line/host_line.h"
#include "platform/posix/line/line_kinds.h"
#include "platform/posix/line/line_transport_stdio.h"
#include "platform/posix/line/telnet_protocol.h"
#include "platform/posix/pc/drop_line_choice.h"
#include "platform/posix/pc/pc_host.h"
#include "support/case_name.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

using platform::DropLineSource;

std::string Cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(platform::telnet::kIac), static_cast<char>(verb),
          static_cast<char>(option)};
}

class DropLineTest : public ::testing::Test {
 protected:
  DropLineTest()
      : pc(
            [this](const std::string& name) -> std::optional<std::string> {
              const auto found = env.find(name);
              if (found == env.end()) return std::nullopt;
              return found->second;
            },
            nullptr, nullptr, [this](const std::string& m) { reports.push_back(m); }),
        choice(pc, [this](const std::string& name) -> std::optional<std::string> {
          const auto found = env.find(name);
          if (found == env.end()) return std::nullopt;
          return found->second;
        }) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    EXPECT_EQ(pipe(pipeFds), 0);
  }
  ~DropLineTest() override {
    for (int fd : {sockets[0], sockets[1], pipeFds[0], pipeFds[1]}) close(fd);
  }

  // What the caller's end of the socket pair has received within a second.
  std::string Received() {
    std::string got;
    pollfd pfd{sockets[1], POLLIN, 0};
    while (poll(&pfd, 1, got.empty() ? 1000 : 50) > 0) {
      char block[256];
      const ssize_t n = read(sockets[1], block, sizeof block);
      if (n <= 0) break;
      got.append(block, static_cast<std::size_t>(n));
    }
    return got;
  }

  std::map<std::string, std::string> env;
  std::vector<std::string> reports;
  platform::PcHost pc;
  platform::DropLineChoice choice;
  int sockets[2] = {-1, -1};
  int pipeFds[2] = {-1, -1};
};

TEST_F(DropLineTest, ADescriptorMustBeOpenAndOfTheKindNamed) {
  const int closed = dup(pipeFds[0]);
  close(closed);
  EXPECT_EQ(choice.UseLine(9, DropLineSource::TelnetSocket, closed, 0),
            "descriptor " + std::to_string(closed) + " is not open");
  EXPECT_EQ(choice.UseLine(9, DropLineSource::TelnetSocket, pipeFds[0], 0),
            "descriptor " + std::to_string(pipeFds[0]) + " is not a socket");
  EXPECT_EQ(choice.UseLine(9, DropLineSource::Terminal, sockets[0], 0),
            "descriptor " + std::to_string(sockets[0]) + " is not a terminal");
  EXPECT_EQ(choice.UseLine(9, DropLineSource::Terminal, -1, 0), "descriptor -1 is not open");
}

// The BBS has agreed the options with the caller: the door's offers go out all the same,
// and the caller's silence leaves them on (binary: a bare CR goes without a NUL).
TEST_F(DropLineTest, ASocketBecomesPortNinesTelnetLineWithTheOptionsAgreed) {
  ASSERT_EQ(choice.UseLine(9, DropLineSource::TelnetSocket, sockets[0], 0), "");
  platform::HostLine* line = pc.LineOf(9);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(pc.LineOf(1), nullptr);  // no other port gets it
  const std::string offers = Received();
  EXPECT_EQ(offers, Cmd(platform::telnet::kWill, platform::telnet::kEcho) +
                        Cmd(platform::telnet::kWill, platform::telnet::kSuppressGoAhead) +
                        Cmd(platform::telnet::kWill, platform::telnet::kBinary) +
                        Cmd(platform::telnet::kDo, platform::telnet::kSuppressGoAhead) +
                        Cmd(platform::telnet::kDo, platform::telnet::kBinary));
  line->Write("A\r\xff");
  line->Flush();
  EXPECT_EQ(Received(), std::string("A\r\xff\xff"));
}

TEST_F(DropLineTest, TheSysopsLineSettingWinsOverTheDropFile) {
  env["QUORL_LINE"] = "fd:" + std::to_string(sockets[0]);
  const int closed = dup(pipeFds[0]);
  close(closed);
  // The drop file's descriptor is not even looked at.
  ASSERT_EQ(choice.UseLine(9, DropLineSource::TelnetSocket, closed, 0), "");
  platform::HostLine* line = pc.LineOf(9);
  ASSERT_NE(line, nullptr);
  line->Write("\r");
  line->Flush();
  EXPECT_EQ(Received(), "\r");  // a plain line: no offers, no escaping
}

TEST_F(DropLineTest, AComPortTakesItsOwnSettingBeforeStandardIo) {
  env["QUORL_COM2"] = "fd:" + std::to_string(sockets[0]);
  ASSERT_EQ(choice.UseLine(9, DropLineSource::ComPort, -1, 2), "");
  platform::HostLine* line = pc.LineOf(9);
  ASSERT_NE(line, nullptr);
  line->Write("x");
  line->Flush();
  EXPECT_EQ(Received(), "x");
}

// Descriptors 0 and 1 replaced for the test by two pipes, and given back afterwards.
class StdioPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
    dup2(in_[0], 0);
    dup2(out_[1], 1);
    close(in_[0]);
    close(out_[1]);
  }
  void TearDown() override {
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    close(savedIn_);
    close(savedOut_);
    if (in_[1] >= 0) close(in_[1]);
    if (out_[0] >= 0) close(out_[0]);
  }
  int CallerWrites() const { return in_[1]; }
  int CallerReads() const { return out_[0]; }
  void CallerClosesInput() {
    close(in_[1]);
    in_[1] = -1;
  }
  void CallerClosesOutput() {
    close(out_[0]);
    out_[0] = -1;
  }

 private:
  int savedIn_ = -1;
  int savedOut_ = -1;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

TEST_F(StdioPipes, InputComesFromZeroAndOutputGoesToOne) {
  std::string error;
  auto line = platform::OpenStdioTransport("", platform::kStdioLine, error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(line->Kind(), platform::TransportKind::Stream);
  ASSERT_EQ(write(CallerWrites(), "keys", 4), 4);
  char buffer[16];
  ASSERT_EQ(line->Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "keys");
  ASSERT_EQ(line->Write("screen", 6), 6);
  ASSERT_EQ(read(CallerReads(), buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "screen");
  platform::LineLook look;
  look.Carrier = false;
  EXPECT_TRUE(line->Look(look));
  EXPECT_TRUE(look.Carrier);
  // Nothing to read is not an end.
  EXPECT_EQ(line->Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(StdioPipes, EndOfInputIsAHangUp) {
  std::string error;
  auto line = platform::OpenStdioTransport("", platform::kStdioLine, error);
  ASSERT_NE(line, nullptr) << error;
  CallerClosesInput();
  char buffer[16];
  EXPECT_EQ(line->Read(buffer, sizeof buffer), 0);
  platform::LineLook look;
  EXPECT_FALSE(line->Look(look));
}

TEST_F(StdioPipes, ABrokenOutputIsAHangUpNotTheEndOfTheProgram) {
  std::string error;
  auto line = platform::OpenStdioTransport("", platform::kStdioLine, error);
  ASSERT_NE(line, nullptr) << error;
  CallerClosesOutput();
  platform::LineLook look;
  EXPECT_FALSE(line->Look(look));
  EXPECT_EQ(line->Write("x", 1), -1);  // no SIGPIPE: the test goes on
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(StdioPipes, AHangUpLeavesBothNumbersOnDevNull) {
  std::string error;
  auto line = platform::OpenStdioTransport("", platform::kStdioLine, error);
  ASSERT_NE(line, nullptr) << error;
  line->HangUp();
  EXPECT_EQ(line->Fd(), -1);
  // The caller's side sees the end on both pipes.
  char buffer[4];
  EXPECT_EQ(read(CallerReads(), buffer, sizeof buffer), 0);
  EXPECT_EQ(write(1, "x", 1), 1);  // /dev/null takes it
  EXPECT_GE(fcntl(0, F_GETFD), 0);
}

// A program redirected to the line reads descriptor 0 and writes descriptor 1.
TEST_F(StdioPipes, AProgramGetsInputAndOutputEachOnItsOwnDescriptor) {
  std::string error;
  auto line = platform::HostLine::Open(platform::kStdioLine, error, nullptr);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(line->HandOver(false), 0);
  EXPECT_EQ(line->HandOver(true), 1);
  // Handed over, the descriptors block again, as a program expects.
  EXPECT_EQ(fcntl(0, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(1, F_GETFL) & O_NONBLOCK, 0);
}

// A standard descriptor that is not open, as each of its three checks tells it: the
// opening of the stdio line, its check for quorl --check, and a drop file's COMn route.
struct ClosedStandardCase {
  const char* Name;
  int Fd;
  const char* Opening;
  const char* Route;
};

class ClosedStandardDescriptor : public StdioPipes,
                                 public ::testing::WithParamInterface<ClosedStandardCase> {};

TEST_P(ClosedStandardDescriptor, EachCheckNamesIt) {
  const ClosedStandardCase& c = GetParam();
  close(c.Fd);
  std::string error;
  EXPECT_EQ(platform::OpenStdioTransport("", platform::kStdioLine, error), nullptr);
  bool inherited = true;
  const std::string problem = platform::LineSettingProblem(platform::kStdioLine, inherited);
  const std::string route = platform::StandardIoProblem(3);
  // Given back before anything is printed.
  TearDown();
  SetUp();
  EXPECT_EQ(error, c.Opening);
  EXPECT_EQ(problem, "standard input or output is not open");
  EXPECT_FALSE(inherited);
  EXPECT_EQ(route, c.Route);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStandardDescriptor,
    ::testing::Values(ClosedStandardCase{"Input", 0, "stdio: standard input is not open",
                                         "COM3 is the door's standard input, which is not open"},
                      ClosedStandardCase{"Output", 1, "stdio: standard output is not open",
                                         "COM3 is the door's standard output, which is not open"}),
    CaseName());

TEST(TelnetAgreedStart, OffersTheSameButCountsTheOptionsOnAndAnswersNoAgreement) {
  platform::telnet::Parser fresh, agreed;
  EXPECT_EQ(agreed.Start(true), fresh.Start());
  EXPECT_TRUE(agreed.CallerReceivesBinary());
  EXPECT_FALSE(fresh.CallerReceivesBinary());
  std::string data, replies;
  // A caller that had not agreed yet agrees now: nothing is owed back.
  agreed.Feed(Cmd(platform::telnet::kDo, platform::telnet::kEcho) +
                  Cmd(platform::telnet::kWill, platform::telnet::kBinary),
              data, replies);
  EXPECT_EQ(replies, "");
  // One that refuses gets the refusal acknowledged, once.
  agreed.Feed(Cmd(platform::telnet::kDont, platform::telnet::kBinary), data, replies);
  EXPECT_EQ(replies, Cmd(platform::telnet::kWont, platform::telnet::kBinary));
  EXPECT_FALSE(agreed.CallerReceivesBinary());
  EXPECT_EQ(data, "");
}

}  // namespace
}  // namespace quorl::testing
