// The PC host: INT 14h answers, and the 8250/8259 emulation with its interrupt rule. The
// caller's end of each line is the other half of a socket pair.
#include "platform/posix/pc/pc_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/case_name.h"

namespace quorl::testing {
namespace {

using platform::PcHost;
using platform::Registers;
using platform::UartPlacement;

struct Pair {
  int Door = -1;
  int Caller = -1;
};

// A PcHost whose environment names socket pairs; Caller(n) is the far end of the line
// that setting n names.
class PcFixture {
 public:
  // Lines look at their descriptor at every ask unless options say otherwise.
  // Without a lookup the UART stays where WireUart puts it.
  explicit PcFixture(const std::vector<std::string>& settings,
                     platform::HostLineOptions options = Immediately(), bool lookup = true) {
    for (const std::string& name : settings) {
      int pair[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      pairs_[name] = {pair[0], pair[1]};
      env_[name] = "fd:" + std::to_string(pair[0]);
    }
    pc = std::make_unique<PcHost>(
        [this](const std::string& name) -> std::optional<std::string> {
          auto found = env_.find(name);
          if (found == env_.end()) return std::nullopt;
          return found->second;
        },
        nullptr,
        lookup ? PcHost::PlacementLookup([this] {
          ++Placements;
          return Placement;
        })
               : PcHost::PlacementLookup(),
        [this](const std::string& message) { Reports.push_back(message); }, options);
  }
  ~PcFixture() {
    pc.reset();
    for (auto& [name, pair] : pairs_) {
      close(pair.Door);
      if (pair.Caller >= 0) close(pair.Caller);
    }
  }

  void Send(const std::string& setting, const std::string& bytes) {
    ASSERT_EQ(write(pairs_.at(setting).Caller, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the caller's end has received, after everything held was written.
  std::string Received(const std::string& setting) {
    pc->FlushLines();
    return Drain(setting);
  }
  // What the caller's end has received so far.
  std::string Drain(const std::string& setting) {
    std::string got;
    char block[4096];
    const int fd = pairs_.at(setting).Caller;
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      got.append(block, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool CallerSeesHangUp(const std::string& setting) {
    pollfd pfd{pairs_.at(setting).Caller, POLLIN, 0};
    if (poll(&pfd, 1, 1000) <= 0) return false;
    char byte;
    return read(pfd.fd, &byte, 1) == 0;
  }
  void HangUp(const std::string& setting) {
    close(pairs_.at(setting).Caller);
    pairs_.at(setting).Caller = -1;
  }

  static platform::HostLineOptions Immediately() {
    platform::HostLineOptions options;
    options.SampleSeconds = 0;
    return options;
  }
  int CallerFd(const std::string& setting) const { return pairs_.at(setting).Caller; }

  UartPlacement Placement{0x2F8, 3, 1};
  // How often the placement was asked: the long way of a port access asks it, the short
  // way does not.
  long Placements = 0;
  std::vector<std::string> Reports;
  std::unique_ptr<PcHost> pc;

 private:
  std::map<std::string, Pair> pairs_;
  std::map<std::string, std::string> env_;
};

// ---------------------------------------------------------------------------------------
// INT 14h

struct Call {
  Call(uint16_t ax, uint16_t dx, uint16_t cx = 0, std::string far = "")
      : AX(ax), DX(dx), CX(cx), Far(std::move(far)) {}
  uint16_t AX;
  uint16_t DX;
  uint16_t CX;
  std::string Far;
};

struct Int14Case {
  Int14Case(const char* name, std::string setting, std::string callerSent, std::vector<Call> before,
            Call ask, uint16_t wantAX, std::optional<uint16_t> wantBX = std::nullopt)
      : Name(name),
        Setting(std::move(setting)),
        CallerSent(std::move(callerSent)),
        Before(std::move(before)),
        Ask(std::move(ask)),
        WantAX(wantAX),
        WantBX(wantBX) {}
  const char* Name;
  std::string Setting;     // the one line there is
  std::string CallerSent;  // before the calls
  std::vector<Call> Before;
  Call Ask;
  uint16_t WantAX;
  std::optional<uint16_t> WantBX;
};

// Failure messages and listings name a case by its name, not by its bytes.
void PrintTo(const Int14Case& c, std::ostream* out) {
  *out << c.Name;
}

class Int14Answers : public ::testing::TestWithParam<Int14Case> {};

TEST_P(Int14Answers, AsTheDriverGivesThem) {
  const Int14Case& c = GetParam();
  PcFixture f({c.Setting});
  if (!c.CallerSent.empty()) f.Send(c.Setting, c.CallerSent);
  Registers r;
  auto issue = [&](const Call& call) {
    r.AX = call.AX;
    r.DX = call.DX;
    r.CX = call.CX;
    r.BX = 0xBEEF;  // a sentinel: only the FOSSIL's init answers in BX
    r.Far = call.Far;
    f.pc->Int14(r);
  };
  for (const Call& call : c.Before) issue(call);
  issue(c.Ask);
  EXPECT_EQ(r.AX, c.WantAX) << std::hex << "AX=" << r.AX;
  EXPECT_EQ(r.BX, c.WantBX.value_or(0xBEEF)) << std::hex << "BX=" << r.BX;
  EXPECT_EQ(r.DX, c.Ask.DX);
  EXPECT_EQ(r.CX, c.Ask.CX);
}

const Call kFossilInit1{0x0400, 0};
const Call kChannelInit9{0x1E00, 1};

const Int14Case kInt14Cases[] = {
    {"FossilInitOnPortWithLine", "QUORL_COM2", "", {}, {0x0400, 1}, 0x1954, 0x050F},
    {"FossilInitOnPortWithoutLine", "QUORL_COM2", "", {}, {0x0400, 0}, 0x0400},
    {"FossilInitThroughQuorlLine", "QUORL_LINE", "", {}, {0x0400, 40}, 0x1954, 0x050F},
    {"FossilPeekWithNothing", "QUORL_COM1", "", {kFossilInit1}, {0x0C00, 0}, 0xFFFF},
    {"FossilPeekSeesByte", "QUORL_COM1", "A", {kFossilInit1}, {0x0C00, 0}, 0x0041},
    {"FossilPeekSeesZeroByte",
     "QUORL_COM1",
     std::string(1, '\0'),
     {kFossilInit1},
     {0x0C00, 0},
     0x0000},
    {"FossilPeekDoesNotTake", "QUORL_COM1", "AB", {kFossilInit1, {0x0C00, 0}}, {0x0C00, 0}, 0x0041},
    {"FossilReceiveTakesInOrder",
     "QUORL_COM1",
     "AB",
     {kFossilInit1, {0x0200, 0}},
     {0x0200, 0},
     0x0042},
    {"FossilPeekAfterLastTaken",
     "QUORL_COM1",
     "A",
     {kFossilInit1, {0x0200, 0}},
     {0x0C00, 0},
     0xFFFF},
    // AH: room and empty; AL: bit 3 always, CTS, DSR, DCD.
    {"FossilStatusIdle", "QUORL_COM1", "", {kFossilInit1}, {0x0300, 0}, 0x60B8},
    {"FossilStatusDataReady", "QUORL_COM1", "x", {kFossilInit1}, {0x0300, 0}, 0x61B8},
    {"FossilFlowAndDeinitAnswerNothing",
     "QUORL_COM1",
     "",
     {kFossilInit1, {0x0F04, 0}},
     {0x0500, 0},
     0x0500},
    {"ChannelInitOnPortWithLine", "QUORL_COM9", "", {}, kChannelInit9, 0x0000},
    {"ChannelInitOnPortWithoutLine", "QUORL_COM9", "", {}, {0x1E00, 2}, 0xFFFF},
    {"ChannelBelowPortNine", "QUORL_COM1", "", {}, {0x1E00, 0xFFF9}, 0x0000},
    {"ChannelStatusIdle", "QUORL_COM9", "", {kChannelInit9}, {0x0300, 1}, 0x60B0},
    {"ChannelStatusDataReady", "QUORL_COM9", "k", {kChannelInit9}, {0x0300, 1}, 0x61B0},
    {"ChannelReceive", "QUORL_COM9", "k", {kChannelInit9}, {0x0200, 1}, 0x006B},
    {"ChannelFreeSpaceEmpty", "QUORL_COM9", "", {kChannelInit9}, {0x1200, 1}, 0xFFFF},
    {"ChannelFreeSpaceAfterWrite",
     "QUORL_COM9",
     "",
     {kChannelInit9, {0x0E00, 1, 5, "HELLO"}},
     {0x1200, 1},
     0xFFFB},
    {"ChannelBlockWriteTakesCx",
     "QUORL_COM9",
     "",
     {kChannelInit9},
     {0x0E00, 1, 3, "HELLO"},
     0x0003},
    {"ChannelBlockWriteNoMoreThanThere",
     "QUORL_COM9",
     "",
     {kChannelInit9},
     {0x0E00, 1, 9, "HELLO"},
     0x0005},
    {"ChannelFreeSpaceWithoutLine", "QUORL_COM9", "", {{0x1E00, 2}}, {0x1200, 2}, 0x0000},
    {"FossilFunctionNotInChannelMode", "QUORL_COM9", "k", {kChannelInit9}, {0x0C00, 1}, 0x0C00},
    {"ChannelFunctionNotInFossilMode", "QUORL_COM1", "", {kFossilInit1}, {0x1200, 0}, 0x1200},
    {"NothingBeforeAnyInit", "QUORL_COM1", "k", {}, {0x0300, 0}, 0x0300},
    {"FailedFossilInitKeepsChannelMode",
     "QUORL_COM9",
     "",
     {kChannelInit9, {0x0400, 3}},
     {0x1200, 1},
     0xFFFF},
};

INSTANTIATE_TEST_SUITE_P(Functions, Int14Answers, ::testing::ValuesIn(kInt14Cases), CaseName());

TEST(Int14, BlockWriteReachesTheCallerAsGiven) {
  PcFixture f({"QUORL_COM9"});
  Registers r;
  r.AX = 0x1E00;
  r.DX = 1;
  f.pc->Int14(r);
  r.AX = 0x0E00;
  r.CX = 4;
  r.Far = std::string_view("\x1b[0mX", 5);
  f.pc->Int14(r);
  EXPECT_EQ(f.Received("QUORL_COM9"), "\x1b[0m");
}

TEST(Int14, ChannelDtrLowHangsUpAndCarrierIsGone) {
  PcFixture f({"QUORL_COM9"});
  Registers r;
  r.AX = 0x1E00;
  r.DX = 1;
  f.pc->Int14(r);
  r.AX = 0x0B00;
  f.pc->Int14(r);
  EXPECT_TRUE(f.CallerSeesHangUp("QUORL_COM9"));
  r.AX = 0x1300;
  f.pc->Int14(r);
  r.AX = 0x0300;
  f.pc->Int14(r);
  EXPECT_EQ(r.AX & 0x0080, 0);
}

TEST(Int14, CarrierGoesWhenTheCallerHangsUp) {
  PcFixture f({"QUORL_COM2"});
  Registers r;
  r.AX = 0x0400;
  r.DX = 1;
  f.pc->Int14(r);
  f.HangUp("QUORL_COM2");
  r.AX = 0x0300;
  f.pc->Int14(r);
  EXPECT_EQ(r.AX & 0x0080, 0);
  // Receiving from a line that is gone does not wait: AH bit 7 says nothing came.
  r.AX = 0x0200;
  f.pc->Int14(r);
  EXPECT_EQ(r.AX, 0x8000);
}

TEST(Int14, PortsNamingOneSettingShareOneLine) {
  PcFixture f({"QUORL_LINE"});
  f.Send("QUORL_LINE", "Z");
  EXPECT_EQ(f.pc->LineOf(3), f.pc->LineOf(7));
  Registers r;
  r.AX = 0x0400;
  r.DX = 2;
  f.pc->Int14(r);
  r.AX = 0x0200;
  f.pc->Int14(r);
  EXPECT_EQ(r.AX, 'Z');
  EXPECT_EQ(f.pc->LineOf(7)->Available(), 0u);
}

TEST(Int14, SettingThatCannotBeOpenedIsReportedOnceAndGivesNoLine) {
  std::map<std::string, std::string> env{{"QUORL_LINE", "/nonexistent/ttyQ9"}};
  std::vector<std::string> reports;
  PcHost pc(
      [&](const std::string& name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      nullptr, [] { return UartPlacement{}; },
      [&](const std::string& message) { reports.push_back(message); });
  Registers r;
  for (uint16_t dx : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
    r.AX = 0x0400;
    r.DX = dx;
    pc.Int14(r);
    EXPECT_EQ(r.AX, 0x0400);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("QUORL_LINE=/nonexistent/ttyQ9"), std::string::npos) << reports[0];
}

TEST(Int14, APortNoSettingNamesIsReportedOnceWithTheVariablesToSet) {
  std::vector<std::string> reports;
  PcHost pc([](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr,
            [] { return UartPlacement{}; },
            [&](const std::string& message) { reports.push_back(message); });
  Registers r;
  for (int i = 0; i < 2; ++i) {
    r.AX = 0x0400;
    r.DX = 2;
    pc.Int14(r);
    EXPECT_EQ(r.AX, 0x0400);
  }
  EXPECT_EQ(reports,
            std::vector<std::string>{"no line for COM3: neither QUORL_COM3 nor QUORL_LINE is set"});
}

// ---------------------------------------------------------------------------------------
// 8250 and 8259

constexpr uint16_t kBase = 0x2F8;
constexpr uint8_t kIrq = 3;
constexpr uint8_t kVector = kIrq + 8;
// The 8259's mask register with the line's IRQ let through.
constexpr uint8_t Unmasked(uint8_t mask) {
  return static_cast<uint8_t>(mask & ~(1u << kIrq));
}

// A UART at 2F8h on IRQ 3, reaching COM1's line, with a receive handler in the style of
// the door's own: read RBR, store, EOI, unless told otherwise.
class Uart : public ::testing::Test {
 protected:
  Uart() : f({"QUORL_COM1"}) {}

  void InstallHandler() {
    f.pc->SetVector(kVector, [this] {
      ++depth;
      maxDepth = std::max(maxDepth, depth);
      if (ReadsData) received.push_back(static_cast<char>(f.pc->In(kBase)));
      if (SendsEoi) f.pc->Out(0x20, 0x20);
      --depth;
    });
  }
  // Everything the door's driver sets up: IER bit 0, DTR/RTS/OUT2, the line unmasked.
  void EnableAll() {
    InstallHandler();
    f.pc->Out(kBase + 1, 0x01);
    f.pc->Out(kBase + 4, 0x0B);
    f.pc->Out(0x21, Unmasked(f.pc->In(0x21)));
  }

  PcFixture f;
  bool ReadsData = true;
  bool SendsEoi = true;
  std::string received;
  int depth = 0;
  int maxDepth = 0;
};

struct GateCase {
  const char* Name;
  uint8_t Ier;
  uint8_t Mcr;
  bool Unmasked;
  bool InterruptsOn;
  bool Delivered;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.Name;
}

class UartGate : public Uart, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UartGate, DeliversOnlyWhenEverythingAllows) {
  const GateCase& c = GetParam();
  InstallHandler();
  f.pc->Out(kBase + 1, c.Ier);
  f.pc->Out(kBase + 4, c.Mcr);
  if (c.Unmasked) f.pc->Out(0x21, Unmasked(f.pc->In(0x21)));
  if (!c.InterruptsOn) f.pc->Disable();
  f.Send("QUORL_COM1", "q");
  f.pc->Poll();
  EXPECT_EQ(received, c.Delivered ? "q" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, UartGate,
    ::testing::Values(GateCase{"AllOn", 0x01, 0x0B, true, true, true},
                      GateCase{"ReceiveInterruptOff", 0x02, 0x0B, true, true, false},
                      GateCase{"Out2Off", 0x01, 0x03, true, true, false},
                      GateCase{"LineMasked", 0x01, 0x0B, false, true, false},
                      GateCase{"InterruptsDisabled", 0x01, 0x0B, true, false, false}),
    CaseName());

TEST_F(Uart, NothingIsDeliveredWithoutData) {
  EnableAll();
  f.pc->Poll();
  f.pc->Enable();
  EXPECT_EQ(received, "");
}

TEST_F(Uart, DeliversEveryByteInOrderWithoutNesting) {
  EnableAll();
  f.Send("QUORL_COM1", "hello");
  f.pc->Poll();
  EXPECT_EQ(received, "hello");
  EXPECT_EQ(maxDepth, 1);
}

TEST_F(Uart, DisabledInterruptsWaitForEnable) {
  EnableAll();
  f.pc->Disable();
  f.Send("QUORL_COM1", "ab");
  f.pc->Poll();
  f.pc->In(kBase + 5);  // a port access is no delivery point while disabled
  EXPECT_EQ(received, "");
  f.pc->Enable();
  EXPECT_EQ(received, "ab");
}

TEST_F(Uart, HandlerWithoutEoiBlocksItsLineUntilEoi) {
  SendsEoi = false;
  EnableAll();
  f.Send("QUORL_COM1", "xy");
  f.pc->Poll();
  f.pc->Poll();
  EXPECT_EQ(received, "x");
  f.pc->Out(0x20, 0x0B);  // read the in-service register
  EXPECT_EQ(f.pc->In(0x20), 1 << kIrq);
  f.pc->Out(0x20, 0x20);  // the EOI is itself a delivery point
  EXPECT_EQ(received, "xy");
}

TEST_F(Uart, SpecificEoiClearsOnlyItsLine) {
  SendsEoi = false;
  EnableAll();
  f.Send("QUORL_COM1", "xy");
  f.pc->Poll();
  f.pc->Out(0x20, 0x60 + 4);  // another line's EOI
  EXPECT_EQ(received, "x");
  f.pc->Out(0x20, 0x60 + kIrq);
  EXPECT_EQ(received, "xy");
}

TEST_F(Uart, HandlerThatLeavesTheByteIsNotCalledAgain) {
  ReadsData = false;
  int calls = 0;
  EnableAll();
  f.pc->SetVector(kVector, [&] {
    ++calls;
    f.pc->Out(0x20, 0x20);
  });
  f.Send("QUORL_COM1", "z");
  f.pc->Poll();
  f.pc->Poll();
  EXPECT_EQ(calls, 1);
  // The byte is still there to be read.
  EXPECT_EQ(f.pc->In(kBase + 5) & 0x01, 0x01);
  EXPECT_EQ(f.pc->In(kBase), 'z');
}

TEST_F(Uart, RequestAfterUnmaskingIsDelivered) {
  InstallHandler();
  f.pc->Out(kBase + 1, 0x01);
  f.pc->Out(kBase + 4, 0x0B);
  f.Send("QUORL_COM1", "m");
  f.pc->Poll();
  EXPECT_EQ(received, "");
  f.pc->Out(0x21, Unmasked(f.pc->In(0x21)));
  EXPECT_EQ(received, "m");
}

TEST_F(Uart, EmptyVectorTakesNoDelivery) {
  EnableAll();
  f.pc->SetVector(kVector, nullptr);
  f.Send("QUORL_COM1", "e");
  f.pc->Poll();
  EXPECT_EQ(f.pc->In(kBase), 'e');
}

TEST_F(Uart, ControllerStartsWithTheSerialLinesMasked) {
  EXPECT_EQ(f.pc->In(0x21), PcHost::kPowerOnMask);
  f.pc->Out(0x21, 0x5A);
  EXPECT_EQ(f.pc->In(0x21), 0x5A);
}

TEST_F(Uart, StatusRegistersFollowTheLine) {
  EXPECT_EQ(f.pc->In(kBase + 5), 0x60);  // nothing received, transmitter free
  EXPECT_EQ(f.pc->In(kBase + 6), 0xB0);  // DCD, DSR, CTS
  f.Send("QUORL_COM1", "r");
  EXPECT_EQ(f.pc->In(kBase + 5), 0x61);
  f.pc->Out(kBase + 1, 0x01);
  EXPECT_EQ(f.pc->In(kBase + 2), 0x04);  // received data
  EXPECT_EQ(f.pc->In(kBase), 'r');
  EXPECT_EQ(f.pc->In(kBase + 2), 0x01);  // none pending
  f.HangUp("QUORL_COM1");
  EXPECT_EQ(f.pc->In(kBase + 6) & 0x90, 0);
}

TEST_F(Uart, TransmitAndDivisorLatch) {
  f.pc->Out(kBase + 3, 0x83);  // DLAB on
  f.pc->Out(kBase, 0x30);
  f.pc->Out(kBase + 1, 0x00);
  EXPECT_EQ(f.pc->In(kBase), 0x30);
  f.pc->Out(kBase + 3, 0x03);
  for (char c : std::string("Hi\r\n")) f.pc->Out(kBase, static_cast<uint8_t>(c));
  f.pc->Out(kBase + 7, 0x42);
  EXPECT_EQ(f.pc->In(kBase + 7), 0x42);
  EXPECT_EQ(f.Received("QUORL_COM1"), "Hi\r\n");
}

TEST_F(Uart, DtrLowInModemControlHangsUp) {
  f.pc->Out(kBase + 4, 0x0B);
  EXPECT_FALSE(f.CallerSeesHangUp("QUORL_COM1"));
  f.pc->Out(kBase + 4, 0x0A);
  EXPECT_TRUE(f.CallerSeesHangUp("QUORL_COM1"));
  EXPECT_EQ(f.pc->In(kBase + 6) & 0x80, 0);
}

TEST_F(Uart, FollowsThePlacementAndAnswersNothingElsewhere) {
  EXPECT_EQ(f.pc->In(0x3FD), 0xFF);
  f.Placement = {0x3F8, 4, 1};
  EXPECT_EQ(f.pc->In(0x3FD), 0x60);
  EXPECT_EQ(f.pc->In(kBase + 5), 0xFF);
}

TEST_F(Uart, PortWithoutLineHasNothingConnected) {
  f.Placement.Port = 5;
  EXPECT_EQ(f.pc->In(kBase + 6) & 0x90, 0);
  f.pc->Out(kBase, 'x');  // goes nowhere, and nothing breaks
  EXPECT_EQ(f.Received("QUORL_COM1"), "");
}

// ---------------------------------------------------------------------------------------
// The short ways of a polled send

// A polled send on a line sampled by the clock, as the door runs it. Time is a fake clock
// moved on a microsecond per access, so a line sampled every millisecond is due for a look
// every thousand accesses; the short ways add at most a few hundred more.
enum class Loop { Send, LineStatusOnly, ModemStatusOnly, TransmitOnly };

class PolledSend : public ::testing::Test {
 protected:
  static constexpr double kSampleSeconds = 0.001;
  static constexpr double kSecondsPerAccess = 1e-6;
  // A look due a sample period after the change, the clock read a few times per period,
  // and the short ways' few hundred accesses on top.
  static constexpr long kBoundAccesses =
      static_cast<long>(2 * kSampleSeconds / kSecondsPerAccess) + 512;

  // Without the lookup the UART is wired by the test.
  explicit PolledSend(bool lookup = true) : f({"QUORL_COM1"}, Sampled(&now), lookup) {}

  static platform::HostLineOptions Sampled(const double* clock) {
    platform::HostLineOptions options;
    options.Now = [clock] { return *clock; };
    options.SampleSeconds = kSampleSeconds;
    return options;
  }

  void Tick() {
    now += kSecondsPerAccess;
    ++accesses;
  }
  // One byte as a polling driver sends it: LSR for room, MSR for carrier, THR.
  struct Looks {
    uint8_t Lsr;
    uint8_t Msr;
  };
  Looks SendByte(uint8_t byte) {
    Looks seen{};
    seen.Lsr = f.pc->In(kBase + 5);
    Tick();
    seen.Msr = f.pc->In(kBase + 6);
    Tick();
    f.pc->Out(kBase, byte);
    Tick();
    return seen;
  }
  // Sends until the short ways carry the loop, and shows that they do: the long way asks
  // the placement at every access.
  void WarmUp(Loop loop = Loop::Send) {
    const long placementsBefore = f.Placements;
    const long accessesBefore = accesses;
    for (int i = 0; i < 20000; ++i) Round(loop);
    ASSERT_LT(f.Placements - placementsBefore, (accesses - accessesBefore) / 20)
        << "the send loop did not take the short ways";
  }
  // The installed receive handler, as the door's own: RBR, then EOI.
  void InstallReceiver() {
    f.pc->SetVector(kVector, [this] {
      received.push_back(static_cast<char>(f.pc->In(kBase)));
      f.pc->Out(0x20, 0x20);
    });
    f.pc->Out(kBase + 1, 0x01);
    f.pc->Out(kBase + 4, 0x0B);
    f.pc->Out(0x21, Unmasked(f.pc->In(0x21)));
  }
  // One round of the driver's loop: a byte sent, or a status register polled alone (a
  // driver waiting for data, or for carrier or CTS).
  Looks Round(Loop loop) {
    switch (loop) {
      case Loop::Send:
        return SendByte('.');
      case Loop::LineStatusOnly: {
        const uint8_t lsr = f.pc->In(kBase + 5);
        Tick();
        return {lsr, 0};
      }
      case Loop::ModemStatusOnly: {
        const uint8_t msr = f.pc->In(kBase + 6);
        Tick();
        return {0, msr};
      }
      case Loop::TransmitOnly:  // a driver that trusts the line to keep up
        f.pc->Out(kBase, '.');
        Tick();
        return {};
    }
    return {};
  }
  // Runs the loop until seen() says yes; the number of accesses that took, or -1 past
  // twice the bound.
  template <typename Seen>
  long AccessesUntil(Loop loop, Seen seen, const std::function<void()>& betweenBytes = {}) {
    const long start = accesses;
    while (accesses - start <= 2 * kBoundAccesses) {
      const Looks looks = Round(loop);
      if (seen(looks)) return accesses - start;
      if (betweenBytes) betweenBytes();
    }
    return -1;
  }

  double now = 1000;
  long accesses = 0;
  std::string received;
  PcFixture f;
};

// What the driver does besides its three accesses per byte.
enum class Between { Nothing, Poll, DisableEnable };

struct ArrivalCase {
  const char* Name;
  Loop Driver;
  bool Interrupts;  // the receive interrupt installed and enabled, else LSR is watched
  Between Also;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.Name;
}

class ByteArrivingMidSend : public PolledSend, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ByteArrivingMidSend, IsSeenWithinTheBound) {
  const ArrivalCase& c = GetParam();
  if (c.Interrupts) InstallReceiver();
  WarmUp(c.Driver);
  f.Send("QUORL_COM1", "K");
  std::function<void()> between;
  if (c.Also == Between::Poll) between = [this] { f.pc->Poll(); };
  if (c.Also == Between::DisableEnable) {
    between = [this] {
      f.pc->Disable();
      f.pc->Enable();
    };
  }
  const long took = AccessesUntil(
      c.Driver,
      [&](const Looks& looks) {
        return c.Interrupts ? !received.empty() : (looks.Lsr & 0x01) != 0;
      },
      between);
  ASSERT_GE(took, 0) << "the byte was never seen";
  EXPECT_LE(took, kBoundAccesses);
  if (c.Interrupts) {
    EXPECT_EQ(received, "K");
  } else {
    EXPECT_EQ(f.pc->In(kBase), 'K');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ByteArrivingMidSend,
    ::testing::Values(
        ArrivalCase{"DataReadyWhileSending", Loop::Send, false, Between::Nothing},
        ArrivalCase{"InterruptWhileSending", Loop::Send, true, Between::Nothing},
        ArrivalCase{"InterruptWhileSendingWithPolls", Loop::Send, true, Between::Poll},
        ArrivalCase{"InterruptWhileSendingWithEnables", Loop::Send, true, Between::DisableEnable}),
    CaseName());

TEST_F(PolledSend, InterruptIsDeliveredToALoopOfEnablesAlone) {
  // A driver that only disables and enables interrupts while it waits still gets the byte.
  InstallReceiver();
  WarmUp();
  f.Send("QUORL_COM1", "K");
  long took = -1;
  for (long n = 0; n <= 2 * kBoundAccesses; ++n) {
    f.pc->Disable();
    f.pc->Enable();
    Tick();
    if (!received.empty()) {
      took = n;
      break;
    }
  }
  ASSERT_GE(took, 0) << "the byte was never delivered";
  EXPECT_LE(took, kBoundAccesses);
  EXPECT_EQ(received, "K");
}

struct CarrierCase {
  const char* Name;
  Loop Driver;
  Between Also;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const CarrierCase& c, std::ostream* os) {
  *os << c.Name;
}

class CarrierDroppingMidSend : public PolledSend,
                               public ::testing::WithParamInterface<CarrierCase> {};

TEST_P(CarrierDroppingMidSend, IsSeenInMsrWithinTheBound) {
  const CarrierCase& c = GetParam();
  WarmUp(c.Driver);
  ASSERT_NE(f.pc->In(kBase + 6) & 0x80, 0);
  f.HangUp("QUORL_COM1");
  std::function<void()> between;
  if (c.Also == Between::Poll) between = [this] { f.pc->Poll(); };
  const long took = AccessesUntil(
      c.Driver, [](const Looks& looks) { return (looks.Msr & 0x80) == 0; }, between);
  ASSERT_GE(took, 0) << "the carrier drop was never seen";
  EXPECT_LE(took, kBoundAccesses);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CarrierDroppingMidSend,
    ::testing::Values(CarrierCase{"WhileSending", Loop::Send, Between::Nothing},
                      CarrierCase{"WhileSendingWithPolls", Loop::Send, Between::Poll}),
    CaseName());

// A pattern in which a lost, doubled or moved byte shows.
uint8_t PatternByte(std::size_t i) {
  return static_cast<uint8_t>(i * 131 + (i >> 13));
}

TEST_F(PolledSend, MegabyteThroughThrArrivesWholeAndInOrder) {
  constexpr std::size_t kBytes = 1 << 20;
  const int caller = f.CallerFd("QUORL_COM1");
  std::string got;
  std::thread reader([&] {
    char block[16384];
    while (got.size() < kBytes) {
      pollfd pfd{caller, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) return;
      const ssize_t n = read(caller, block, sizeof block);
      if (n <= 0) return;
      got.append(block, static_cast<std::size_t>(n));
    }
  });
  const long placementsBefore = f.Placements;
  for (std::size_t i = 0; i < kBytes; ++i) SendByte(PatternByte(i));
  EXPECT_LT(f.Placements - placementsBefore, accesses / 20) << "the short ways were not taken";
  f.pc->FlushLines();
  reader.join();
  ASSERT_EQ(got.size(), kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(got[i]), PatternByte(i)) << "first difference at byte " << i;
  }
}

TEST(PcHost, HandsTheLineToAProgram) {
  PcFixture f({"QUORL_COM3"});
  const int fd = f.pc->ProgramDescriptor(3);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(f.pc->ProgramDescriptor(4), -1);
}

// ---------------------------------------------------------------------------------------
// The StatusCache: what must close it

TEST_F(PolledSend, InterruptReachesALoopThatWritesThrAlone) {
  // A driver that stops looking at LSR and MSR once the line is known to keep up.
  InstallReceiver();
  WarmUp();
  f.Send("QUORL_COM1", "K");
  const long took =
      AccessesUntil(Loop::TransmitOnly, [this](const Looks&) { return !received.empty(); });
  ASSERT_GE(took, 0) << "the byte was never delivered";
  EXPECT_LE(took, kBoundAccesses);
  EXPECT_EQ(received, "K");
}

// A change made through a register the send loop does not use takes effect at the next
// access, however warm the loop's short ways are; a byte it lets through is delivered
// within the bound, and at once when the line has already shown it.
enum class Byte { None, Sent, Seen };

struct ChangeCase {
  const char* Name;
  // The UART as the driver left it before its send loop: IER, MCR, and the line unmasked.
  uint8_t Ier;
  uint8_t Mcr;
  bool Unmasked;
  Byte Waiting;
  std::function<void(PcHost&)> Change;
  // What the next access shows; empty for a byte to be delivered.
  std::function<void(PcHost&)> Check;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.Name;
}

class ChangeMidSend : public PolledSend, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeMidSend, TakesEffectAtTheNextAccess) {
  const ChangeCase& c = GetParam();
  f.pc->SetVector(kVector, [this] {
    received.push_back(static_cast<char>(f.pc->In(kBase)));
    f.pc->Out(0x20, 0x20);
  });
  f.pc->Out(kBase + 1, c.Ier);
  f.pc->Out(kBase + 4, c.Mcr);
  if (c.Unmasked) f.pc->Out(0x21, Unmasked(f.pc->In(0x21)));
  WarmUp();
  if (c.Waiting != Byte::None) f.Send("QUORL_COM1", "K");
  if (c.Waiting == Byte::Seen) {
    const long took =
        AccessesUntil(Loop::Send, [](const Looks& looks) { return (looks.Lsr & 0x01) != 0; });
    ASSERT_GE(took, 0) << "the byte was never seen";
  }
  ASSERT_EQ(received, "") << "delivered before the change";
  c.Change(*f.pc);
  if (c.Check) {
    c.Check(*f.pc);
    return;
  }
  if (c.Waiting == Byte::Seen) {
    EXPECT_EQ(received, "K") << "not delivered at the change";
    return;
  }
  const long took = AccessesUntil(Loop::Send, [this](const Looks&) { return !received.empty(); });
  ASSERT_GE(took, 0) << "the byte was never delivered";
  EXPECT_LE(took, kBoundAccesses);
  EXPECT_EQ(received, "K");
}

void EnableReceiveInterrupt(PcHost& pc) {
  pc.Out(kBase + 1, 0x01);
}
void RaiseOut2(PcHost& pc) {
  pc.Out(kBase + 4, 0x0B);
}
void Unmask(PcHost& pc) {
  pc.Out(0x21, Unmasked(pc.In(0x21)));
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ChangeMidSend,
    ::testing::Values(ChangeCase{"ReceiveInterruptEnabledByteSent",
                                 0x00,
                                 0x0B,
                                 true,
                                 Byte::Sent,
                                 EnableReceiveInterrupt,
                                 {}},
                      ChangeCase{"ReceiveInterruptEnabledByteSeen",
                                 0x00,
                                 0x0B,
                                 true,
                                 Byte::Seen,
                                 EnableReceiveInterrupt,
                                 {}},
                      ChangeCase{"Out2OnByteSent", 0x01, 0x03, true, Byte::Sent, RaiseOut2, {}},
                      ChangeCase{"Out2OnByteSeen", 0x01, 0x03, true, Byte::Seen, RaiseOut2, {}},
                      ChangeCase{"UnmaskedByteSent", 0x01, 0x0B, false, Byte::Sent, Unmask, {}},
                      ChangeCase{"UnmaskedByteSeen", 0x01, 0x0B, false, Byte::Seen, Unmask, {}},
                      ChangeCase{"DtrDropClearsCarrier", 0x00, 0x0B, false, Byte::None,
                                 [](PcHost& pc) { pc.Out(kBase + 4, 0x0A); },
                                 [](PcHost& pc) { EXPECT_EQ(pc.In(kBase + 6) & 0x80, 0); }},
                      ChangeCase{"DivisorLatchTakesTheBase", 0x00, 0x0B, false, Byte::None,
                                 [](PcHost& pc) {
                                   pc.Out(kBase + 3, 0x83);
                                   // The status reads that open the short ways again.
                                   pc.In(kBase + 5);
                                   pc.In(kBase + 6);
                                   pc.Out(kBase, 0x55);
                                 },
                                 [](PcHost& pc) { EXPECT_EQ(pc.In(kBase), 0x55); }}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(PolledSend, DivisorLatchKeepsItsBytesOffTheLine) {
  WarmUp();
  const std::string sent = f.Received("QUORL_COM1");
  ASSERT_FALSE(sent.empty());
  // The driver's own loop goes on with DLAB set: its short ways open again, and the base
  // is still the divisor latch.
  f.pc->Out(kBase + 3, 0x83);
  const long placementsBefore = f.Placements;
  for (int i = 0; i < 20000; ++i) SendByte('U');
  // Every THR write is a long way; most LSR and MSR reads are not.
  EXPECT_LT(f.Placements - placementsBefore, 20000 + 20000 / 10) << "no short way was open";
  EXPECT_EQ(f.pc->In(kBase), 'U');
  f.pc->Out(kBase + 3, 0x03);
  SendByte('Z');
  EXPECT_EQ(f.Received("QUORL_COM1"), "Z");
}

// ---------------------------------------------------------------------------------------
// The UART where it is wired

class WiredUart : public ::testing::Test {
 protected:
  WiredUart() : f({"QUORL_COM1"}, PcFixture::Immediately(), false) {}
  PcFixture f;
};

TEST_F(WiredUart, SitsAtComOneWithNothingConnectedUntilWired) {
  EXPECT_EQ(f.pc->In(0x3FD), 0x60);
  EXPECT_EQ(f.pc->In(0x3FE) & 0xB0, 0);
  f.pc->Out(0x3F8, 'x');
  EXPECT_EQ(f.pc->In(kBase + 5), 0xFF);
  f.pc->WireUart(kBase, kIrq, 1);
  EXPECT_EQ(f.pc->In(kBase + 6), 0xB0);
  EXPECT_EQ(f.pc->In(0x3FD), 0xFF);
  f.pc->Out(kBase, 'y');
  EXPECT_EQ(f.Received("QUORL_COM1"), "y");
}

struct RewireCase {
  const char* Name;
  uint16_t Base;
  uint16_t Irq;
  int Port;
  uint8_t WantMsr;  // at the new base
};

class Rewired : public PolledSend, public ::testing::WithParamInterface<RewireCase> {
 protected:
  Rewired() : PolledSend(false) {}
};

TEST_P(Rewired, MovesAtTheNextAccessWithWarmShortWays) {
  const RewireCase& c = GetParam();
  f.pc->WireUart(kBase, kIrq, 1);
  f.Placements = 0;
  for (int i = 0; i < 20000; ++i) SendByte('.');
  EXPECT_EQ(f.Placements, 0) << "a wired UART asks no lookup";
  f.pc->WireUart(c.Base, c.Irq, c.Port);
  if (c.Base != kBase) {
    EXPECT_EQ(f.pc->In(kBase + 5), 0xFF);
    EXPECT_EQ(f.pc->In(kBase + 6), 0xFF);
  }
  EXPECT_EQ(f.pc->In(static_cast<uint16_t>(c.Base + 6)), c.WantMsr);
  EXPECT_EQ(f.pc->In(static_cast<uint16_t>(c.Base + 5)) & 0x60, 0x60);
}

INSTANTIATE_TEST_SUITE_P(Wirings, Rewired,
                         ::testing::Values(RewireCase{"OtherBaseSameLine", 0x3E8, 4, 1, 0xB0},
                                           RewireCase{"SameBasePortWithoutLine", kBase, kIrq, 5, 0},
                                           RewireCase{"OtherBaseNoPort", 0x3F8, 4, 0, 0}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// ---------------------------------------------------------------------------------------
// The polled send of a run of bytes: PcHost's short ways against the byte-by-byte loop

// What happens to the line or the UART in the middle of a long send.
enum class MidSendEvent {
  ByteArriving,      // a byte received, LSR watched
  ByteInterrupting,  // a byte received, the receive interrupt on
  CarrierDropping,
  InterruptEnabled,  // IER bit 0 set with a byte waiting
  Out2On,
  Unmasked,
  DtrDropped,
  DivisorLatched,
  Rewired,  // the UART moved to another base
};

struct RunCase {
  const char* Name;
  MidSendEvent Event;
  bool CtsWait;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.Name;
}

// All that the door can see of a send: the bytes on the line, the deliveries (with the
// bytes held at each), the results of every run and the status a driver reads between
// runs.
struct SendTrace {
  std::string Line;
  std::string Delivered;
  std::vector<std::size_t> HeldAtDelivery;
  std::vector<std::string> Runs;
};

class SendRun : public ::testing::TestWithParam<RunCase> {
 protected:
  static constexpr std::size_t kRunBytes = 251;  // not a divisor of the cache's counts
  static constexpr int kRuns = 600;
  static constexpr int kEventAt = 300;

  // The same send, through PcHost's own SendPolled or through the base class's loop.
  static SendTrace Trace(const RunCase& c, bool shortWays) {
    double now = 1000;
    platform::HostLineOptions options;
    options.Now = [&now] { return now; };
    options.SampleSeconds = 0.001;
    PcFixture f({"QUORL_COM1"}, options, false);
    f.pc->WireUart(kBase, kIrq, 1);
    SendTrace trace;
    PcHost& pc = *f.pc;
    pc.SetVector(kVector, [&] {
      trace.Delivered.push_back(static_cast<char>(pc.In(kBase)));
      trace.HeldAtDelivery.push_back(pc.LineOf(1)->Held());
      pc.Out(0x20, 0x20);
    });
    const bool interruptsFirst = c.Event == MidSendEvent::ByteInterrupting;
    pc.Out(kBase + 1,
           interruptsFirst || c.Event == MidSendEvent::Out2On || c.Event == MidSendEvent::Unmasked
               ? 0x01
               : 0x00);
    pc.Out(kBase + 4, c.Event == MidSendEvent::Out2On ? 0x03 : 0x0B);
    if (c.Event != MidSendEvent::Unmasked) Unmask(pc);

    std::string run(kRunBytes, '\0');
    bool callerOpen = true;
    for (int i = 0; i < kRuns; ++i) {
      if (i == kEventAt) Happen(c.Event, f, callerOpen);
      for (std::size_t b = 0; b < run.size(); ++b)
        run[b] = static_cast<char>(PatternByte(static_cast<std::size_t>(i) * kRunBytes + b));
      const platform::PolledSendResult r = shortWays
                                               ? pc.SendPolled(kBase, run, c.CtsWait)
                                               : pc.PortBus::SendPolled(kBase, run, c.CtsWait);
      // The driver's looks between runs, and its polling step.
      const uint8_t lsr = pc.In(kBase + 5);
      const uint8_t msr = pc.In(kBase + 6);
      pc.Poll();
      trace.Runs.push_back(std::to_string(r.Sent) + "/" + std::to_string(r.LineStatus) + "/" +
                           std::to_string(r.ModemStatus) + " " + std::to_string(lsr) + "/" +
                           std::to_string(msr));
      now += 3e-6 * kRunBytes;  // three accesses a byte, as the clock of PolledSend runs
      // What the line wrote, without a flush: the door's buffering stays as a send has it.
      if (callerOpen) trace.Line += f.Drain("QUORL_COM1");
    }
    if (callerOpen) trace.Line += f.Received("QUORL_COM1");
    return trace;
  }

  static void Happen(MidSendEvent event, PcFixture& f, bool& callerOpen) {
    PcHost& pc = *f.pc;
    switch (event) {
      case MidSendEvent::ByteArriving:
      case MidSendEvent::ByteInterrupting:
        f.Send("QUORL_COM1", "K");
        return;
      case MidSendEvent::CarrierDropping:
        f.HangUp("QUORL_COM1");
        callerOpen = false;
        return;
      case MidSendEvent::InterruptEnabled:
        f.Send("QUORL_COM1", "K");
        pc.Out(kBase + 1, 0x01);
        return;
      case MidSendEvent::Out2On:
        f.Send("QUORL_COM1", "K");
        pc.Out(kBase + 4, 0x0B);
        return;
      case MidSendEvent::Unmasked:
        f.Send("QUORL_COM1", "K");
        Unmask(pc);
        return;
      case MidSendEvent::DtrDropped:
        pc.Out(kBase + 4, 0x0A);
        callerOpen = false;
        return;
      case MidSendEvent::DivisorLatched:
        pc.Out(kBase + 3, 0x83);
        return;
      case MidSendEvent::Rewired:
        pc.WireUart(0x3E8, kIrq, 1);
        return;
    }
  }
};

TEST_P(SendRun, GivesTheLoopsBytesDeliveriesAndCounts) {
  const SendTrace loop = Trace(GetParam(), false);
  const SendTrace shortWays = Trace(GetParam(), true);
  ASSERT_EQ(loop.Runs.size(), shortWays.Runs.size());
  for (std::size_t i = 0; i < loop.Runs.size(); ++i) {
    ASSERT_EQ(shortWays.Runs[i], loop.Runs[i]) << "first difference at run " << i;
  }
  EXPECT_EQ(shortWays.Line.size(), loop.Line.size());
  EXPECT_TRUE(shortWays.Line == loop.Line) << "the line's bytes differ";
  EXPECT_EQ(shortWays.Delivered, loop.Delivered);
  EXPECT_EQ(shortWays.HeldAtDelivery, loop.HeldAtDelivery);

  // The case happened: the run is not one the short ways carry alone.
  const MidSendEvent event = GetParam().Event;
  if (event == MidSendEvent::ByteInterrupting || event == MidSendEvent::InterruptEnabled ||
      event == MidSendEvent::Out2On || event == MidSendEvent::Unmasked) {
    EXPECT_EQ(loop.Delivered, "K");
  }
  if (event == MidSendEvent::ByteArriving) {
    EXPECT_EQ(loop.Delivered, "");
  }
  EXPECT_GT(loop.Line.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    MidSend, SendRun,
    ::testing::Values(RunCase{"ByteArriving", MidSendEvent::ByteArriving, false},
                      RunCase{"ByteArrivingCts", MidSendEvent::ByteArriving, true},
                      RunCase{"ByteInterrupting", MidSendEvent::ByteInterrupting, false},
                      RunCase{"ByteInterruptingCts", MidSendEvent::ByteInterrupting, true},
                      RunCase{"CarrierDropping", MidSendEvent::CarrierDropping, false},
                      RunCase{"CarrierDroppingCts", MidSendEvent::CarrierDropping, true},
                      RunCase{"InterruptEnabled", MidSendEvent::InterruptEnabled, false},
                      RunCase{"Out2On", MidSendEvent::Out2On, false},
                      RunCase{"UnmaskedCts", MidSendEvent::Unmasked, true},
                      RunCase{"DtrDropped", MidSendEvent::DtrDropped, true},
                      RunCase{"DivisorLatched", MidSendEvent::DivisorLatched, false},
                      RunCase{"Rewired", MidSendEvent::Rewired, false},
                      RunCase{"RewiredCts", MidSendEvent::Rewired, true}),
    CaseName());

}  // namespace
}  // namespace quorl::testing
