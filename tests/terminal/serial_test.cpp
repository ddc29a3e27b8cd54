// The line operations above the drivers: what they do with no driver, how they hand
// work to the open driver, and the carrier watch.
#include "terminal/serial/serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "door/records.h"
#include "support/fake_pc.h"
#include "support/fakes.h"
#include "support/recording_driver.h"

namespace quorl {
namespace {

using quorl::testing::DoorFixture;
using quorl::testing::RecordingDriver;

class SerialLine : public DoorFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("DATA/keep", "");
    State.DataDir = "DATA\\";
    State.Online = 0;  // as at start-up: the first carrier check decides
  }
  std::string Log() const { return Dir.Exists("DATA/bbs.log") ? Dir.Read("DATA/bbs.log") : ""; }
  std::shared_ptr<RecordingDriver> Attach() { return quorl::testing::AttachRecordingDriver(State); }
};

TEST_F(SerialLine, CarrierLossLowersDtrEveryTimeAndLogsOnce) {
  auto line = Attach();
  line->CarrierPresent = 0;
  State.Online = 1;
  for (int i = 0; i < 3; ++i) {
    CheckCarrier(State);
    EXPECT_EQ(State.Online, 0);
  }
  EXPECT_EQ(line->DtrCalls, (std::vector<int16_t>{0, 0, 0}));
  EXPECT_EQ(State.CarrierLostLogged, 1);
  EXPECT_EQ(Log(), "CH 0 Carrier Lost!\r\n");
}

TEST_F(SerialLine, CarrierSetsOnlineAtEveryCheck) {
  auto line = Attach();
  CheckCarrier(State);
  EXPECT_EQ(State.Online, 1);
  State.Online = 0;  // set elsewhere while the caller is still there
  CheckCarrier(State);
  EXPECT_EQ(State.Online, 1);
  EXPECT_TRUE(line->DtrCalls.empty());
  EXPECT_EQ(State.CarrierLostLogged, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(SerialLine, LocalVisitTouchesNothingOnTheLine) {
  auto line = Attach();
  State.LocalMode = 1;
  line->CarrierPresent = 0;
  CheckCarrier(State);
  SetDtr(State, 0);
  SetDtr(State, 1);
  EXPECT_EQ(State.Online, 1);
  EXPECT_EQ(line->CarrierChecks, 0);
  EXPECT_TRUE(line->DtrCalls.empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(SerialLine, RemoteVisitWithoutADriverCountsTheCarrierAsGone) {
  State.LocalMode = 0;
  CheckCarrier(State);
  CheckCarrier(State);
  EXPECT_EQ(State.Online, 0);
  EXPECT_EQ(Log(), "CH 0 Carrier Lost!\r\n");
  // The rest must be safe to call with nothing open.
  RemoteSend(State, "dropped");
  EXPECT_EQ(RemoteKeyReady(State), 0);
  EXPECT_EQ(RemoteGetKey(State), 0);
  SetDtr(State, 1);
  CloseComm(State);
  EXPECT_EQ(State.Driver, nullptr);
}

TEST_F(SerialLine, OperationsReachTheOpenDriver) {
  auto line = Attach();
  line->Receive("AB");
  RemoteSend(State, "hello");
  RemoteSend(State, " caller");
  SetDtr(State, 1);
  EXPECT_EQ(line->Sent, "hello caller");
  EXPECT_EQ(line->DtrCalls, (std::vector<int16_t>{1}));
  ASSERT_EQ(RemoteKeyReady(State), 1);
  EXPECT_EQ(RemoteGetKey(State), 'A');
  ASSERT_EQ(RemoteKeyReady(State), 1);
  EXPECT_EQ(RemoteGetKey(State), 'B');
  EXPECT_EQ(RemoteKeyReady(State), 0);
}

TEST_F(SerialLine, CloseCommClosesOnceAndLeavesNoDriverOpen) {
  auto line = Attach();
  CloseComm(State);
  CloseComm(State);
  RemoteSend(State, "after close");
  EXPECT_EQ(line->Closes, 1);
  EXPECT_EQ(line->Sent, "");
  EXPECT_EQ(State.Driver, nullptr);
}

TEST_F(SerialLine, TimeSliceIsGivenUpOnlyWhenConfigured) {
  auto line = Attach();
  for (int16_t setting : {int16_t{0}, int16_t{1}, int16_t{-1}}) {
    SCOPED_TRACE(setting);
    line->TimeSlices = 0;
    records::Set(State.MainConfig, records::mainconfig::ReleaseTimeSlices, setting);
    ReleaseTimeSlice(State);
    EXPECT_EQ(line->TimeSlices, setting != 0 ? 1 : 0);
  }
}

// Without a driver (a local visit) the time slice still goes to the multitasker through
// INT 15h.
TEST_F(SerialLine, TimeSliceWithoutADriverIsGivenUpThroughInt15) {
  quorl::testing::FakePc pc;
  pc.Attach(State);
  for (int16_t setting : {int16_t{0}, int16_t{1}}) {
    SCOPED_TRACE(setting);
    records::Set(State.MainConfig, records::mainconfig::ReleaseTimeSlices, setting);
    ReleaseTimeSlice(State);
    EXPECT_EQ(pc.TakeTrace(), setting != 0 ? std::vector<std::string>{"INT15 AX=1000"}
                                           : std::vector<std::string>{});
    EXPECT_EQ(Wait.TimeSlices, 0);  // the PC's INT 15h, not the host's own way
  }
}

// A host that wired no PC services gives the time slice up its own way.
TEST_F(SerialLine, TimeSliceWithoutPcServicesGoesToTheHost) {
  for (int16_t setting : {int16_t{0}, int16_t{1}}) {
    SCOPED_TRACE(setting);
    Wait.TimeSlices = 0;
    records::Set(State.MainConfig, records::mainconfig::ReleaseTimeSlices, setting);
    ReleaseTimeSlice(State);
    EXPECT_EQ(Wait.TimeSlices, setting != 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorl
