// The line operations over the three serial drivers (FOSSIL, channel-numbered INT 14h
// driver, the door's own UART driver), each opened by LoadChannels onto a fake PC: the
// exact calls every operation makes, what it gives back, and how a send ends when the
// line will not take the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "door/records.h"
#include "support/line_fixture.h"
#include "support/pc_host_line.h"
#include "terminal/serial/serial.h"

namespace quorl::testing {
namespace {

using Trace = std::vector<std::string>;

std::string Int14(const char* ax, const char* bx = "0000", const char* cx = "0000") {
  return std::string("INT14 AX=") + ax + " BX=" + bx + " CX=" + cx + " DX=0001";
}

std::string PortHex(unsigned port) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", port);
  return text;
}

// ---- one operation on one driver

struct ContractCase {
  const char* Name;
  LineSetup Line;
  std::string Typed;  // what the caller typed before the operation
  bool Carrier;
  int (*Act)(DoorState&);
  int Result;
  std::string Sent;
  Trace Calls;
  // Where the real PC host answers otherwise than the fake line: a line whose caller has
  // hung up is gone, so MSR shows no DSR and no CTS either. Empty: Calls.
  Trace HostCalls = {};
};

std::ostream& operator<<(std::ostream& out, const ContractCase& c) {
  return out << c.Line.Name << ": " << c.Name;
}

int SendHi(DoorState& s) {
  RemoteSend(s, "Hi");
  return 0;
}
int KeyReady(DoorState& s) {
  return RemoteKeyReady(s);
}
// As the key input does it: a key is taken only after the line said one is waiting.
int TakeKey(DoorState& s) {
  return RemoteKeyReady(s) != 0 ? RemoteGetKey(s) : -1;
}
int Carrier(DoorState& s) {
  CheckCarrier(s);
  return s.Online;
}
int LowerAndRaiseDtr(DoorState& s) {
  SetDtr(s, 0);
  SetDtr(s, 1);
  return 0;
}
int Close(DoorState& s) {
  CloseComm(s);
  return s.Driver == nullptr ? 1 : 0;
}
int TimeSlice(DoorState& s) {
  ReleaseTimeSlice(s);
  return 0;
}
int SendHiThenKeyReady(DoorState& s) {
  RemoteSend(s, "Hi");
  return RemoteKeyReady(s);
}

// The UART driver's receive path: the byte is taken by the interrupt handler at the
// polling step, acknowledged, then read with interrupts off.
const Trace kUartReceive{"POLL", "IRQ 0C", "IN 3F8=41", "OUT 20 20", "CLI", "STI"};

std::vector<ContractCase> ContractCases() {
  Trace uartTakeKey = kUartReceive;
  uartTakeKey.insert(uartTakeKey.end(), {"CLI", "STI"});
  Trace uartTakeZero = uartTakeKey;
  uartTakeZero[2] = "IN 3F8=00";
  return {
      // Sending: FOSSIL mode and the own driver write the UART directly.
      {"send",
       kFossilLine,
       "",
       true,
       SendHi,
       0,
       "Hi",
       {"IN 2FD=60", "OUT 2F8 48", "IN 2FD=60", "OUT 2F8 69"}},
      {"send",
       kChannelLine,
       "",
       true,
       SendHi,
       0,
       "Hi",
       {Int14("1200"), Int14("0E00", "0000", "0002") + " \"Hi\""}},
      {"send",
       kUartLine,
       "",
       true,
       SendHi,
       0,
       "Hi",
       {"IN 3FD=60", "OUT 3F8 48", "IN 3FD=60", "OUT 3F8 69"}},
      // The register block keeps CX from the block write; the bytes are not kept.
      {"registers keep their values",
       kChannelLine,
       "",
       true,
       SendHiThenKeyReady,
       0,
       "Hi",
       {Int14("1200"), Int14("0E00", "0000", "0002") + " \"Hi\"", Int14("0300", "0000", "0002")}},

      {"nothing waiting", kFossilLine, "", true, KeyReady, 0, "", {Int14("0C00")}},
      {"nothing waiting", kChannelLine, "", true, KeyReady, 0, "", {Int14("0300")}},
      {"nothing waiting", kUartLine, "", true, KeyReady, 0, "", {"POLL", "CLI", "STI"}},

      {"a byte waiting", kFossilLine, "A", true, KeyReady, 1, "", {Int14("0C00")}},
      {"a byte waiting", kChannelLine, "A", true, KeyReady, 1, "", {Int14("0300")}},
      {"a byte waiting", kUartLine, "A", true, KeyReady, 1, "", kUartReceive},

      {"key taken after key ready",
       kFossilLine,
       "A",
       true,
       TakeKey,
       'A',
       "",
       {Int14("0C00"), Int14("0200")}},
      {"key taken after key ready",
       kChannelLine,
       "A",
       true,
       TakeKey,
       'A',
       "",
       {Int14("0300"), Int14("0200")}},
      {"key taken after key ready", kUartLine, "A", true, TakeKey, 'A', "", uartTakeKey},
      // A received zero byte is a key like any other (the FOSSIL's peek gives 0000h).
      {"zero byte",
       kFossilLine,
       std::string(1, '\0'),
       true,
       TakeKey,
       0,
       "",
       {Int14("0C00"), Int14("0200")}},
      {"zero byte",
       kChannelLine,
       std::string(1, '\0'),
       true,
       TakeKey,
       0,
       "",
       {Int14("0300"), Int14("0200")}},
      {"zero byte", kUartLine, std::string(1, '\0'), true, TakeKey, 0, "", uartTakeZero},

      {"carrier present", kFossilLine, "", true, Carrier, 1, "", {"IN 2FE=B0"}},
      {"carrier present", kChannelLine, "", true, Carrier, 1, "", {Int14("0300")}},
      {"carrier present", kUartLine, "", true, Carrier, 1, "", {"IN 3FE=B0"}},

      {"carrier gone",
       kFossilLine,
       "",
       false,
       Carrier,
       0,
       "",
       {"IN 2FE=30", "IN 2FC=0B", "OUT 2FC 0A"},
       {"IN 2FE=00", "IN 2FC=0B", "OUT 2FC 0A"}},
      {"carrier gone", kChannelLine, "", false, Carrier, 0, "", {Int14("0300"), Int14("0B00")}},
      {"carrier gone",
       kUartLine,
       "",
       false,
       Carrier,
       0,
       "",
       {"IN 3FE=30", "IN 3FC=0B", "OUT 3FC 0A"},
       {"IN 3FE=00", "IN 3FC=0B", "OUT 3FC 0A"}},

      {"DTR lowered and raised",
       kFossilLine,
       "",
       true,
       LowerAndRaiseDtr,
       0,
       "",
       {"IN 2FC=0B", "OUT 2FC 0A", "IN 2FC=0A", "OUT 2FC 0B"}},
      {"DTR lowered and raised",
       kChannelLine,
       "",
       true,
       LowerAndRaiseDtr,
       0,
       "",
       {Int14("0B00"), Int14("1300")}},
      {"DTR lowered and raised",
       kUartLine,
       "",
       true,
       LowerAndRaiseDtr,
       0,
       "",
       {"IN 3FC=0B", "OUT 3FC 0A", "IN 3FC=0A", "OUT 3FC 0B"}},

      {"close", kFossilLine, "", true, Close, 1, "", {Int14("0500")}},
      {"close", kChannelLine, "", true, Close, 1, "", {}},
      {"close",
       kUartLine,
       "",
       true,
       Close,
       1,
       "",
       {"CLI", "OUT 3F9 00", "IN 21=A8", "OUT 21 B8", "SETVEC 0C", "STI"}},

      {"time slice", kFossilLine, "", true, TimeSlice, 0, "", {"INT15 AX=1000"}},
      {"time slice", kChannelLine, "", true, TimeSlice, 0, "", {"INT15 AX=1000"}},
      {"time slice", kUartLine, "", true, TimeSlice, 0, "", {"INT15 AX=1000"}},
  };
}

class SerialContractTest : public ::testing::TestWithParam<ContractCase> {};

TEST_P(SerialContractTest, OperationMakesExactlyTheseCalls) {
  const ContractCase& c = GetParam();
  LineFixture f(c.Line);
  records::Set(f.State.MainConfig, records::mainconfig::ReleaseTimeSlices, int16_t{1});
  f.Open();
  f.Line.Type(c.Typed);
  f.Line.Carrier = c.Carrier;

  EXPECT_EQ(c.Act(f.State), c.Result);

  EXPECT_EQ(f.Pc.Trace, c.Calls);
  EXPECT_EQ(f.Line.Sent, c.Sent);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SerialContractTest, ::testing::ValuesIn(ContractCases()));

// The same operations on the PC host the program runs with, its line a socket whose far
// end is the caller: the same calls, answered by the real FOSSIL, channel driver, 8250
// and 8259.
class SerialContractOnPcHostTest : public ::testing::TestWithParam<ContractCase> {};

// The host's FOSSIL answers its initialisation with BX = 050Fh (revision 5, functions up
// to 0Fh), as a FOSSIL does, and the register block keeps it for the calls after; the fake
// line's FOSSIL leaves BX alone.
Trace OnTheHost(const ContractCase& c) {
  Trace calls = c.HostCalls.empty() ? c.Calls : c.HostCalls;
  if (c.Line.CommDriver != 1) return calls;
  for (std::string& call : calls) {
    const std::size_t bx = call.find(" BX=0000 ");
    if (call.starts_with("INT14 ") && bx != std::string::npos) call.replace(bx, 9, " BX=050F ");
  }
  return calls;
}

TEST_P(SerialContractOnPcHostTest, OperationMakesExactlyTheseCalls) {
  const ContractCase& c = GetParam();
  PcHostLineFixture f(c.Line);
  records::Set(f.State.MainConfig, records::mainconfig::ReleaseTimeSlices, int16_t{1});
  f.Open();
  f.Type(c.Typed);
  if (!c.Carrier) f.HangUp();

  EXPECT_EQ(c.Act(f.State), c.Result);

  EXPECT_EQ(f.Pc->Trace, OnTheHost(c));
  EXPECT_EQ(f.TakeSent(), c.Sent);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SerialContractOnPcHostTest, ::testing::ValuesIn(ContractCases()));

// ---- rules every driver keeps

class EveryDriverTest : public ::testing::TestWithParam<LineSetup> {
 protected:
  // The call by which this driver lowers DTR.
  std::string DtrLowered() const {
    const LineSetup& line = GetParam();
    if (line.CommDriver == 2) return Int14("0B00");
    return "OUT " + PortHex(line.UartBase + 4u) + " 0A";
  }
  // Makes the line refuse every byte while the carrier stays.
  static void BlockTheLine(LineFixture& f) {
    f.Line.TransmitEmpty = [] { return false; };
    f.Line.Free = 0;
  }
};

TEST_P(EveryDriverTest, CarrierLossLowersDtrEveryTimeAndIsLoggedOnce) {
  LineFixture f(GetParam());
  f.Open();
  f.Line.Carrier = false;
  for (int i = 0; i < 3; ++i) {
    CheckCarrier(f.State);
    EXPECT_EQ(f.State.Online, 0);
  }
  EXPECT_EQ(std::count(f.Pc.Trace.begin(), f.Pc.Trace.end(), DtrLowered()), 3);
  EXPECT_FALSE(f.Line.Dtr);
  EXPECT_EQ(f.Log(), "CH 1 Carrier Lost!\r\n");
}

TEST_P(EveryDriverTest, LocalVisitLeavesTheLineAlone) {
  LineFixture f(GetParam());
  f.Open();
  f.State.LocalMode = 1;
  f.State.Online = 0;
  f.Line.Carrier = false;
  CheckCarrier(f.State);
  SetDtr(f.State, 0);
  EXPECT_EQ(f.State.Online, 1);
  EXPECT_TRUE(f.Pc.Trace.empty()) << f.Pc.Trace.front();
  EXPECT_TRUE(f.Line.Dtr);
}

// A line that takes nothing while the carrier stays ends the send after 60 seconds,
// blocking between checks, and is treated as gone from then on.
TEST_P(EveryDriverTest, LineThatTakesNothingIsGoneAfterSixtySeconds) {
  LineFixture f(GetParam());
  f.Open();
  BlockTheLine(f);
  const double start = f.Clock.Now;

  RemoteSend(f.State, "lost");

  const double waited = f.Clock.Now - start;
  EXPECT_GE(waited, 59.0);
  EXPECT_LE(waited, 61.5);
  EXPECT_EQ(f.Line.Sent, "");
  EXPECT_GT(f.Wait.Waits, 0);  // output flushed while waiting
  // Blocking, not spinning: the pauses grow, so a minute costs a few thousand checks.
  EXPECT_LT(f.Pc.Trace.size(), 20000u);

  f.Pc.TakeTrace();
  RemoteSend(f.State, "more");
  EXPECT_TRUE(f.Pc.Trace.empty()) << "a stalled line was asked again";
  EXPECT_EQ(f.Clock.Now - start, waited);
  CheckCarrier(f.State);
  EXPECT_EQ(f.State.Online, 0);
  EXPECT_FALSE(f.Line.Dtr);
  EXPECT_EQ(f.Log(), "CH 1 Carrier Lost!\r\n");
}

// A line that takes a byte now and then is slow, not gone: the limit counts from the last
// byte taken.
TEST_P(EveryDriverTest, SlowLineIsNotGone) {
  LineFixture f(GetParam());
  f.Open();
  FakeClock& clock = f.Clock;
  const double start = clock.Now;
  double readyAt = start + 45;
  f.Line.TransmitEmpty = [&] {
    if (clock.Now < readyAt) return false;
    readyAt = clock.Now + 45;
    return true;
  };
  // The channel driver's buffer gains room for one byte every 45 seconds.
  f.Line.Free = 0;
  f.Line.OnFreeQuestion = [&] {
    if (clock.Now < readyAt) return;
    readyAt = clock.Now + 45;
    ++f.Line.Free;
  };

  RemoteSend(f.State, "abc");

  EXPECT_EQ(f.Line.Sent, "abc");
  EXPECT_GT(clock.Now - start, 120.0);
  CheckCarrier(f.State);
  EXPECT_EQ(f.State.Online, 1);
  EXPECT_EQ(f.Log(), "");
}

// When the carrier goes while a send waits, the send ends at once and drops the text.
TEST_P(EveryDriverTest, CarrierLostWhileWaitingEndsTheSend) {
  LineFixture f(GetParam());
  f.Open();
  BlockTheLine(f);
  int checks = 0;
  f.Line.TransmitEmpty = [&] {
    if (++checks == 3) f.Line.Carrier = false;
    return false;
  };
  f.Line.OnFreeQuestion = [&] {
    if (++checks == 3) f.Line.Carrier = false;
  };
  const double start = f.Clock.Now;

  RemoteSend(f.State, "dropped");

  EXPECT_LT(f.Clock.Now - start, 1.0);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(f.Line.Sent, "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriverTest,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine));

// The rules a line keeps whatever it is, on the real PC host.
class EveryDriverOnPcHostTest : public EveryDriverTest {};

TEST_P(EveryDriverOnPcHostTest, CarrierLossLowersDtrEveryTimeAndIsLoggedOnce) {
  PcHostLineFixture f(GetParam());
  f.Open();
  f.HangUp();
  for (int i = 0; i < 3; ++i) {
    CheckCarrier(f.State);
    EXPECT_EQ(f.State.Online, 0);
  }
  EXPECT_EQ(std::count(f.Pc->Trace.begin(), f.Pc->Trace.end(), DtrLowered()), 3);
  EXPECT_EQ(f.Log(), "CH 1 Carrier Lost!\r\n");
}

TEST_P(EveryDriverOnPcHostTest, LocalVisitLeavesTheLineAlone) {
  PcHostLineFixture f(GetParam());
  f.Open();
  f.State.LocalMode = 1;
  f.State.Online = 0;
  f.HangUp();
  CheckCarrier(f.State);
  SetDtr(f.State, 0);
  EXPECT_EQ(f.State.Online, 1);
  EXPECT_TRUE(f.Pc->Trace.empty()) << f.Pc->Trace.front();
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryDriverOnPcHostTest,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine));

// ---- FOSSIL mode's flow control

// FOSSIL mode sends on the UART itself, so the node's flow setting must reach it: with
// flow on, CTS is read before every byte.
struct FossilFlowCase {
  int16_t Flow;
  Trace Calls;
};

std::ostream& operator<<(std::ostream& out, const FossilFlowCase& c) {
  return out << "flow " << c.Flow;
}

class FossilFlowTest : public ::testing::TestWithParam<FossilFlowCase> {};

TEST_P(FossilFlowTest, SendingWaitsForCtsBeforeEachByteWhenFlowIsOn) {
  LineSetup setup = kFossilLine;
  setup.FlowControl = GetParam().Flow;
  LineFixture f(setup);
  f.Open();

  RemoteSend(f.State, "Hi");

  EXPECT_EQ(f.Pc.Trace, GetParam().Calls);
  EXPECT_EQ(f.Line.Sent, "Hi");
}

const Trace kFossilCtsSend{"IN 2FD=60", "IN 2FE=B0", "OUT 2F8 48",
                           "IN 2FD=60", "IN 2FE=B0", "OUT 2F8 69"};

INSTANTIATE_TEST_SUITE_P(
    Flows, FossilFlowTest,
    ::testing::Values(FossilFlowCase{0, {"IN 2FD=60", "OUT 2F8 48", "IN 2FD=60", "OUT 2F8 69"}},
                      FossilFlowCase{1, kFossilCtsSend}, FossilFlowCase{2, kFossilCtsSend}));

// ---- the channel driver's buffer

class ChannelBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { f.Open(); }
  LineFixture f{kChannelLine};
};

TEST_F(ChannelBufferTest, TextWaitsCheckingTheCarrierUntilItFitsWhole) {
  const std::string text(300, 'x');
  f.Line.FreeAnswers = {200, 250, 300};

  RemoteSend(f.State, text);

  const Trace expected{Int14("1200"), Int14("0300"),
                       Int14("1200"), Int14("0300"),
                       Int14("1200"), Int14("0E00", "0000", "012C") + " \"" + text + "\""};
  EXPECT_EQ(f.Pc.Trace, expected);
  EXPECT_EQ(f.Line.BlockWrites, std::vector<int>{300});
}

TEST_F(ChannelBufferTest, CarrierGoneWhileWaitingDropsTheText) {
  f.Line.Free = 200;
  int questions = 0;
  f.Line.OnFreeQuestion = [&] {
    if (++questions == 2) f.Line.Carrier = false;
  };

  RemoteSend(f.State, std::string(300, 'x'));

  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(f.Line.BlockWrites.empty());
  EXPECT_EQ(f.State.Online, 0);
  EXPECT_EQ(f.Log(), "CH 1 Carrier Lost!\r\n");
}

// A buffer of 100 bytes can never take 250 at once: once its free space stops growing,
// the text goes in parts of what fits.
TEST_F(ChannelBufferTest, TextLongerThanTheWholeBufferGoesInParts) {
  f.Line.OnFreeQuestion = [&] { f.Line.Free = 100; };  // drains at once, holds 100
  f.Line.Free = 100;
  std::string text;
  for (int i = 0; i < 250; ++i) text.push_back(static_cast<char>('a' + i % 26));

  RemoteSend(f.State, text);

  EXPECT_EQ(f.Line.Sent, text);
  EXPECT_EQ(f.Line.BlockWrites, (std::vector<int>{100, 100, 50}));
  EXPECT_EQ(f.State.Online, 1);
}

// Free space that keeps growing means the buffer is still draining: the text waits to go
// whole, however long that takes.
TEST_F(ChannelBufferTest, GrowingFreeSpaceIsWaitedFor) {
  f.Line.Free = 200;
  FakeClock& clock = f.Clock;
  double nextGrowth = clock.Now;
  f.Line.OnFreeQuestion = [&] {
    if (clock.Now >= nextGrowth) {
      f.Line.Free = static_cast<uint16_t>(f.Line.Free + 1);
      nextGrowth = clock.Now + 0.5;
    }
  };
  const double start = clock.Now;

  RemoteSend(f.State, std::string(400, 'y'));

  // Longer than the send limit: a draining buffer is a live line.
  EXPECT_GT(clock.Now - start, 90.0);
  EXPECT_EQ(f.Line.BlockWrites, std::vector<int>{400});
  EXPECT_EQ(f.State.Online, 1);
}

// A buffer that has offered 4096 bytes can take a text of 300 whole. When it stalls at
// 200 free for less than the send limit, the text waits and then goes in one call, not in
// parts of what the stalled buffer offered; a stall past the limit ends the line.
struct StallCase {
  double Seconds;
  std::vector<int> BlockWrites;
  int16_t Online;
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) {
  return out << c.Seconds << " s";
}

class ChannelStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(ChannelStallTest, TextThatFitsTheBufferGoesWholeOrNotAtAll) {
  const StallCase& c = GetParam();
  LineFixture f(kChannelLine);
  f.Open();
  RemoteSend(f.State, "Hi");  // the buffer shows its whole size once
  FakeClock& clock = f.Clock;
  const double start = clock.Now;
  f.Line.Free = 200;
  f.Line.OnFreeQuestion = [&] {
    if (clock.Now >= start + c.Seconds) f.Line.Free = 4096;
  };

  RemoteSend(f.State, std::string(300, 'x'));
  CheckCarrier(f.State);

  EXPECT_EQ(f.Line.BlockWrites, c.BlockWrites);
  EXPECT_LE(clock.Now - start, std::min(c.Seconds, 60.0) + 1.5);
  EXPECT_EQ(f.State.Online, c.Online);
}

INSTANTIATE_TEST_SUITE_P(Stalls, ChannelStallTest,
                         ::testing::Values(StallCase{3, {2, 300}, 1}, StallCase{30, {2, 300}, 1},
                                           StallCase{58, {2, 300}, 1}, StallCase{90, {2}, 0}));

}  // namespace
}  // namespace quorl::testing
