// The door's own 8250 driver against the fake port bus: taking the line over and giving
// it back, the receive ring, and sending with the THRE and CTS waits.
#include "terminal/serial/uart_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/end_requests.h"
#include "support/fakes.h"
#include "support/line_fixture.h"
#include "terminal/serial/serial.h"

namespace quorl::testing {
namespace {

using Trace = std::vector<std::string>;
using terminal::UartState;

// ---- UartInit and UartShutdown

struct TakeOverCase {
  uint16_t Base;
  uint16_t Irq;
  uint8_t MaskBefore;
  Trace Init;
  Trace Shutdown;
};

std::ostream& operator<<(std::ostream& out, const TakeOverCase& c) {
  return out << "base " << std::hex << c.Base << " irq " << std::dec << c.Irq;
}

class UartTakeOverTest : public DoorFixture, public ::testing::TestWithParam<TakeOverCase> {
 protected:
  FakePc Pc;
};

TEST_P(UartTakeOverTest, InitAndShutdownTouchExactlyTheLinesRegisters) {
  const TakeOverCase& c = GetParam();
  Pc.Attach(State);
  const auto vector = static_cast<uint8_t>(c.Irq + 8);
  int earlierHandlerRuns = 0;
  Pc.Vectors[vector] = [&] { ++earlierHandlerRuns; };
  Pc.PortValue[0x21] = c.MaskBefore;
  Pc.PortValue[static_cast<uint16_t>(c.Base + 3)] = 0x83;  // divisor latch on
  auto uart = std::make_shared<UartState>();
  uart->Head = 7;
  uart->Tail = 3;

  terminal::UartInit(State, uart, 0, c.Irq, c.Base, 1);

  EXPECT_EQ(Pc.TakeTrace(), c.Init);
  EXPECT_EQ(uart->Head, 0);
  EXPECT_EQ(uart->Tail, 0);
  Pc.Vectors[vector]();  // the door's handler now
  EXPECT_EQ(earlierHandlerRuns, 0);
  Pc.TakeTrace();

  terminal::UartShutdown(State, *uart);

  EXPECT_EQ(Pc.TakeTrace(), c.Shutdown);
  Pc.Vectors[vector]();
  EXPECT_EQ(earlierHandlerRuns, 1) << "the saved vector was not restored";
  EXPECT_EQ(Pc.PortValue[static_cast<uint16_t>(c.Base + 4)], 0x0B) << "DTR and RTS must stay";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UartTakeOverTest,
    ::testing::Values(
        TakeOverCase{0x3F8,
                     4,
                     0xB8,
                     {"CLI", "GETVEC 0C", "SETVEC 0C", "IN 3FB=83", "OUT 3FB 03", "OUT 3F9 01",
                      "OUT 3FC 0B", "IN 21=B8", "OUT 21 A8", "STI"},
                     {"CLI", "OUT 3F9 00", "IN 21=A8", "OUT 21 B8", "SETVEC 0C", "STI"}},
        TakeOverCase{0x2F8,
                     3,
                     0xFF,
                     {"CLI", "GETVEC 0B", "SETVEC 0B", "IN 2FB=83", "OUT 2FB 03", "OUT 2F9 01",
                      "OUT 2FC 0B", "IN 21=FF", "OUT 21 F7", "STI"},
                     {"CLI", "OUT 2F9 00", "IN 21=F7", "OUT 21 FF", "SETVEC 0B", "STI"}},
        // Other lines' bits are left as they are, set or clear.
        TakeOverCase{0x3E8,
                     7,
                     0x81,
                     {"CLI", "GETVEC 0F", "SETVEC 0F", "IN 3EB=83", "OUT 3EB 03", "OUT 3E9 01",
                      "OUT 3EC 0B", "IN 21=81", "OUT 21 01", "STI"},
                     {"CLI", "OUT 3E9 00", "IN 21=01", "OUT 21 81", "SETVEC 0F", "STI"}},
        TakeOverCase{0x100,
                     0,
                     0x01,
                     {"CLI", "GETVEC 08", "SETVEC 08", "IN 103=83", "OUT 103 03", "OUT 101 01",
                      "OUT 104 0B", "IN 21=01", "OUT 21 00", "STI"},
                     {"CLI", "OUT 101 00", "IN 21=00", "OUT 21 01", "SETVEC 08", "STI"}}));

// Vector irq + 8 for a line of the second controller would be a BIOS service's.
TEST(UartInitTest, LineAboveSevenTouchesNoVectorAndNoMask) {
  DoorFixture door;
  FakePc pc;
  pc.Attach(door.State);
  auto uart = std::make_shared<UartState>();

  terminal::UartInit(door.State, uart, 0, 9, 0x3F8, 1);
  terminal::UartShutdown(door.State, *uart);

  EXPECT_EQ(pc.Trace, (Trace{"CLI", "IN 3FB=00", "OUT 3FB 00", "OUT 3F9 01", "OUT 3FC 0B", "STI",
                             "CLI", "OUT 3F9 00", "STI"}));
  EXPECT_TRUE(pc.Vectors.empty());
}

// ---- receiving

class UartReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override { f.Open(); }
  std::string ReadAll() {
    std::string bytes;
    while (RemoteKeyReady(f.State) != 0) bytes.push_back(static_cast<char>(RemoteGetKey(f.State)));
    return bytes;
  }
  LineFixture f{kUartLine};
};

TEST_F(UartReceiveTest, EachByteIsReadIntoTheRingAndAcknowledged) {
  f.Line.Type("ABC");

  ASSERT_EQ(RemoteKeyReady(f.State), 1);

  EXPECT_EQ(f.Pc.TakeTrace(),
            (Trace{"POLL", "IRQ 0C", "IN 3F8=41", "OUT 20 20", "IRQ 0C", "IN 3F8=42", "OUT 20 20",
                   "IRQ 0C", "IN 3F8=43", "OUT 20 20", "CLI", "STI"}));
  EXPECT_EQ(f.Line.EndsOfInterrupt, 3);
  EXPECT_EQ(ReadAll(), "ABC");
  EXPECT_EQ(RemoteGetKey(f.State), 0);  // an empty ring gives 0
}

// 1152 bytes arrive with none read: the ring keeps the first 1151 and drops the last,
// every one acknowledged; then it goes on as before, across the wrap.
TEST_F(UartReceiveTest, FullRingDropsNewBytesAndKeepsWhatItHolds) {
  std::string burst;
  for (std::size_t i = 0; i < terminal::kReceiveRingSize; ++i) {
    burst.push_back(static_cast<char>(i % 251));
  }
  f.Line.Type(burst);

  EXPECT_EQ(ReadAll(), burst.substr(0, terminal::kReceiveRingSize - 1));
  EXPECT_EQ(f.Line.EndsOfInterrupt, static_cast<int>(terminal::kReceiveRingSize));
  EXPECT_TRUE(f.Line.Waiting.empty());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string more = "round " + std::to_string(round) + std::string(500, 'z');
    f.Line.Type(more);
    EXPECT_EQ(ReadAll(), more);
  }
}

// A handler left installed after its driver went away still answers the interrupt.
TEST(UartHandlerTest, HandlerOutlivingItsDriverStillAcknowledges) {
  DoorFixture door;
  FakePc pc;
  pc.Attach(door.State);
  pc.PortReads[0x3F8] = {0x41};
  auto uart = std::make_shared<UartState>();
  terminal::UartInit(door.State, uart, 0, 4, 0x3F8, 1);
  uart.reset();
  pc.TakeTrace();

  pc.Raise(0x0C);

  EXPECT_EQ(pc.Trace, (Trace{"IRQ 0C", "IN 3F8=41", "OUT 20 20"}));
}

// ---- sending

struct SendWaitCase {
  const char* Name;
  int16_t Flow;
  int BusyTransmitter;  // LSR reads without THRE before the byte can go
  int NoCts;            // MSR reads without CTS
  Trace Calls;
};

std::ostream& operator<<(std::ostream& out, const SendWaitCase& c) {
  return out << c.Name << " (flow " << c.Flow << ")";
}

class UartSendTest : public ::testing::TestWithParam<SendWaitCase> {};

TEST_P(UartSendTest, EachByteWaitsForTheTransmitterAndCts) {
  const SendWaitCase& c = GetParam();
  LineSetup setup = kUartLine;
  setup.FlowControl = c.Flow;
  LineFixture f(setup);
  f.Open();
  int busy = c.BusyTransmitter;
  int noCts = c.NoCts;
  f.Line.TransmitEmpty = [&] { return busy-- <= 0; };
  f.Line.ClearToSend = [&] { return noCts-- <= 0; };
  const double start = f.Clock.Now;

  RemoteSend(f.State, "A");

  EXPECT_EQ(f.Pc.Trace, c.Calls);
  EXPECT_EQ(f.Line.Sent, "A");
  // Each look at the line that failed was followed by a blocking pause.
  const auto looks = std::count_if(c.Calls.begin(), c.Calls.end(), [](const std::string& call) {
    return call.starts_with("IN 3FD");
  });
  if (looks > 1) {
    EXPECT_GT(f.Clock.Now, start);
  } else {
    EXPECT_EQ(f.Clock.Now, start);
  }
}

const Trace kCtsWaitedFor{"IN 3FD=60", "IN 3FE=A0", "IN 3FD=60", "IN 3FE=A0",
                          "IN 3FD=60", "IN 3FE=B0", "OUT 3F8 41"};

INSTANTIATE_TEST_SUITE_P(
    Waits, UartSendTest,
    ::testing::Values(
        SendWaitCase{"free line", 0, 0, 0, {"IN 3FD=60", "OUT 3F8 41"}},
        SendWaitCase{"free line with CTS", 1, 0, 0, {"IN 3FD=60", "IN 3FE=B0", "OUT 3F8 41"}},
        // Without flow control CTS is never looked at, down or not.
        SendWaitCase{"CTS down, no flow control", 0, 0, 5, {"IN 3FD=60", "OUT 3F8 41"}},
        SendWaitCase{"CTS down", 1, 0, 2, kCtsWaitedFor},
        SendWaitCase{"CTS down", 2, 0, 2, kCtsWaitedFor},
        SendWaitCase{"CTS down", 5, 0, 2, kCtsWaitedFor},
        SendWaitCase{"CTS down", -1, 0, 2, kCtsWaitedFor},
        // The setting is taken from its low byte: 256 is off, 257 on.
        SendWaitCase{"CTS down, low byte 0", 256, 0, 5, {"IN 3FD=60", "OUT 3F8 41"}},
        SendWaitCase{"CTS down, low byte 1", 257, 0, 2, kCtsWaitedFor},
        // While the transmitter is busy the carrier is watched.
        SendWaitCase{
            "transmitter busy",
            0,
            2,
            0,
            {"IN 3FD=00", "IN 3FE=B0", "IN 3FD=00", "IN 3FE=B0", "IN 3FD=60", "OUT 3F8 41"}}));

// With CTS held low the byte waits, watching the carrier, for at most the send limit.
struct CtsHeldLowCase {
  const char* Name;
  int CarrierGoesAtLook;  // the MSR read that shows the carrier gone; 0: it stays
  double LeastSeconds;
  double MostSeconds;
  bool EndAsked = false;  // a signal has asked the visit to end
};

// An end of the visit asked for from outside, as a signal asks it.
class AskedEnd : public platform::EndRequests {
 public:
  platform::OutsideEnd Requested() const override { return platform::OutsideEnd::HangUp; }
};

std::ostream& operator<<(std::ostream& out, const CtsHeldLowCase& c) {
  return out << c.Name;
}

class UartCtsHeldLowTest : public ::testing::TestWithParam<CtsHeldLowCase> {};

TEST_P(UartCtsHeldLowTest, SendEndsWithTheCarrierOrAfterTheSendLimit) {
  const CtsHeldLowCase& c = GetParam();
  LineSetup setup = kUartLine;
  setup.FlowControl = 1;
  LineFixture f(setup);
  f.Open();
  AskedEnd end;
  if (c.EndAsked) f.State.host.Ends = &end;
  int looks = 0;
  f.Line.ClearToSend = [&] {
    ++looks;
    // A wait that never ends is ended here, so that the test fails instead of hanging.
    if (looks == c.CarrierGoesAtLook || looks == 1000000) f.Line.Carrier = false;
    return false;
  };
  const double start = f.Clock.Now;

  RemoteSend(f.State, "AB");

  const double waited = f.Clock.Now - start;
  EXPECT_GE(waited, c.LeastSeconds);
  EXPECT_LE(waited, c.MostSeconds);
  if (c.CarrierGoesAtLook != 0) {
    EXPECT_EQ(looks, c.CarrierGoesAtLook);
  } else {
    // The limit ended the wait, blocking between looks: a minute costs a few thousand.
    EXPECT_LT(looks, 20000);
  }
  EXPECT_EQ(f.Line.Sent, "");
  // Either way the line counts as gone afterwards and takes nothing more.
  RemoteSend(f.State, "more");
  CheckCarrier(f.State);
  EXPECT_EQ(f.State.Online, 0);
  EXPECT_EQ(f.Line.Sent, "");
}

INSTANTIATE_TEST_SUITE_P(Waits, UartCtsHeldLowTest,
                         ::testing::Values(CtsHeldLowCase{"carrier stays", 0, 59.0, 61.5},
                                           CtsHeldLowCase{"carrier goes", 3, 0.0, 1.0},
                                           CtsHeldLowCase{"end asked for", 0, 0.0, 1.5, true}));

// ---- modem control

struct ModemControlCase {
  bool Rts;  // UartSetRts, else UartSetDtr
  int16_t Value;
  uint8_t Before;
  uint8_t After;
};

std::ostream& operator<<(std::ostream& out, const ModemControlCase& c) {
  return out << (c.Rts ? "RTS " : "DTR ") << c.Value << " on " << std::hex << int{c.Before};
}

class ModemControlTest : public DoorFixture, public ::testing::TestWithParam<ModemControlCase> {};

TEST_P(ModemControlTest, OnlyTheLinesBitChanges) {
  const ModemControlCase& c = GetParam();
  FakePc pc;
  pc.Attach(State);
  pc.PortValue[0x3FC] = c.Before;
  UartState uart;
  uart.Base = 0x3F8;

  if (c.Rts) {
    terminal::UartSetRts(State, uart, c.Value);
  } else {
    terminal::UartSetDtr(State, uart, c.Value);
  }

  EXPECT_EQ(pc.PortValue[0x3FC], c.After);
}

INSTANTIATE_TEST_SUITE_P(Bits, ModemControlTest,
                         ::testing::Values(ModemControlCase{false, 0, 0x0B, 0x0A},
                                           ModemControlCase{false, 1, 0x08, 0x09},
                                           ModemControlCase{false, 0, 0xFF, 0xFE},
                                           ModemControlCase{true, 0, 0x0B, 0x09},
                                           ModemControlCase{true, 2, 0x09, 0x0B},
                                           ModemControlCase{true, 2, 0xF0, 0xF2}));

}  // namespace
}  // namespace quorl::testing
