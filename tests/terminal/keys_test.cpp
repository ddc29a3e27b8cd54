// Key input from both keyboards, the caller's clock and the time limits.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/door_clock.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "terminal/serial/serial.h"
#include "terminal/serial/serial_driver.h"

namespace quorl {
namespace {

using testing::DoorFixture;
using testing::FakeClock;
using testing::Visible;

constexpr double kNoon = 12 * 3600.0;

// Seconds from `from` to `to` on the fake clock, across midnight.
double Since(double from, double to) {
  return std::fmod(to - from + 86400.0, 86400.0);
}

// The caller's line: bytes that arrive at given clock times, a carrier flag, and a record
// of what the door sent and of every DTR change, each with the time it happened.
class TimedLine : public terminal::SerialDriver {
 public:
  explicit TimedLine(FakeClock& clock) : clock_(clock) {}

  struct Event {
    double At;
    int16_t Value;
  };

  void Send(DoorState&, std::string_view bytes) override {
    for (char c : bytes) SentBytes.push_back({clock_.Now, static_cast<unsigned char>(c)});
    Sent.append(bytes);
  }
  int16_t KeyReady(DoorState&) override {
    return !incoming_.empty() && incoming_.front().At <= clock_.Now + 1e-9 ? 1 : 0;
  }
  int16_t GetKey(DoorState& s) override {
    if (KeyReady(s) == 0) return 0;
    int16_t byte = incoming_.front().Value;
    incoming_.pop_front();
    return byte;
  }
  int16_t Carrier(DoorState&) override {
    ++CarrierChecks;
    return CarrierPresent;
  }
  void SetDtr(DoorState&, int16_t value) override { Dtr.push_back({clock_.Now, value}); }
  void Close(DoorState&) override {}
  void ReleaseTimeSlice(DoorState&) override {}

  void Receive(std::string_view bytes, double at) {
    clock_.Schedule(at);
    for (char c : bytes) incoming_.push_back({at, static_cast<unsigned char>(c)});
  }
  bool BytesLeft() const { return !incoming_.empty(); }

  std::vector<Event> Bells() const {
    std::vector<Event> bells;
    for (const Event& e : SentBytes) {
      if (e.Value == 7) bells.push_back(e);
    }
    return bells;
  }

  int16_t CarrierPresent = 1;
  int CarrierChecks = 0;
  std::string Sent;
  std::vector<Event> SentBytes;
  std::vector<Event> Dtr;

 private:
  FakeClock& clock_;
  std::deque<Event> incoming_;
};

class KeysTest : public ::testing::Test {
 protected:
  // A remote visit on a line with carrier.
  TimedLine& GoRemote() {
    line_ = std::make_shared<TimedLine>(f.Clock);
    s.Driver = line_;
    s.LocalMode = 0;
    return *line_;
  }
  // Clock time a given number of seconds after the test began.
  double At(double seconds) const { return start_ + seconds; }
  double Elapsed() const { return Since(start_, f.Clock.Now); }
  void StartAt(int hours, int minutes, double seconds) {
    f.Clock.SetTime(hours, minutes, seconds);
    start_ = f.Clock.Now;
  }
  // Gives the caller plenty of time, so that the clock tests are not cut short.
  void SetUp() override {
    s.LogonMinute = static_cast<int16_t>(kNoon / 60);
    s.MinutesAvailable = 600;
  }

  DoorFixture f;
  DoorState& s = f.State;
  std::shared_ptr<TimedLine> line_;
  double start_ = kNoon;
};

// --- Clock arithmetic and readings --------------------------------------------------

TEST(ClockArithmetic, ElapsedMinutesAndSecondsWrapAtMidnight) {
  struct Minutes {
    int16_t later, earlier, expected;
  };
  for (const Minutes& c : std::vector<Minutes>{{10, 10, 0},
                                               {700, 690, 10},
                                               {10, 1430, 20},
                                               {0, 1439, 1},
                                               {1439, 0, 1439},
                                               {719, 720, 1439}}) {
    SCOPED_TRACE(::testing::Message() << c.later << " since " << c.earlier);
    EXPECT_EQ(ElapsedMinutes(c.later, c.earlier), c.expected);
  }
  struct Seconds {
    int32_t later, earlier, expected;
  };
  for (const Seconds& c : std::vector<Seconds>{{43200, 43200, 0},
                                               {43260, 43200, 60},
                                               {1, 86399, 2},
                                               {0, 86399, 1},
                                               {86399, 0, 86399},
                                               {43199, 43200, 86399}}) {
    SCOPED_TRACE(::testing::Message() << c.later << " since " << c.earlier);
    EXPECT_EQ(ElapsedSeconds(c.later, c.earlier), c.expected);
  }
}

TEST(ClockReadings, RoundHalfToEvenAndStayInsideTheDay) {
  struct Case {
    double clock;
    int32_t whole;
    int16_t minute;
  };
  for (const Case& c : std::vector<Case>{{0.0, 0, 0},
                                         {43200.4, 43200, 720},
                                         {43200.5, 43200, 720},  // tie goes to even
                                         {43201.5, 43202, 720},
                                         {59.5, 60, 1},
                                         {86399.4, 86399, 1439},
                                         {86399.6, 0, 0}}) {  // rounds up to midnight
    SCOPED_TRACE(::testing::Message() << "clock " << c.clock);
    DoorFixture f;
    f.Clock.Now = c.clock;
    EXPECT_EQ(WholeSecondReading(f.State), c.whole);
    EXPECT_EQ(MinuteOfDayReading(f.State), c.minute);
  }
}

TEST_F(KeysTest, WaitSecondsEndsOnTheNthChangeOfTheWholeSecondReading) {
  struct Case {
    double clock;
    int16_t n;
  };
  for (const Case& c : std::vector<Case>{{kNoon, 2},
                                         {kNoon + 0.49, 2},
                                         {kNoon + 0.51, 2},
                                         {kNoon + 0.5, 1},
                                         {kNoon + 0.3, 5},
                                         {86399.0, 2},  // 23:59:59, ends after midnight
                                         {86399.6, 3},
                                         {0.2, 1}}) {
    SCOPED_TRACE(::testing::Message() << "clock " << c.clock << ", n " << c.n);
    f.Clock.Now = c.clock;
    f.Clock.SleptSeconds = 0;
    int32_t startReading = WholeSecondReading(s);
    WaitSeconds(s, c.n);
    EXPECT_GT(f.Clock.SleptSeconds, c.n - 1);
    EXPECT_LE(f.Clock.SleptSeconds, c.n + 0.01);
    EXPECT_EQ(ElapsedSeconds(WholeSecondReading(s), startReading), c.n);
  }
  f.Clock.Now = 86399.0;
  WaitSeconds(s, 2);
  EXPECT_LT(f.Clock.Now, 2.0) << "the wait from 23:59:59 ends just after midnight";
}

TEST_F(KeysTest, WaitSecondsOfZeroOrLessReturnsAtOnceAndTouchesNothingElse) {
  TimedLine& line = GoRemote();
  line.CarrierPresent = 0;
  line.Receive("x", At(0));
  f.Console.Type("y", At(0));
  for (int16_t n : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(n);
    WaitSeconds(s, n);
    EXPECT_EQ(f.Clock.SleptSeconds, 0.0);
  }
  WaitSeconds(s, 3);
  EXPECT_EQ(s.Online, 1) << "no carrier check while waiting";
  EXPECT_EQ(line.CarrierChecks, 0);
  EXPECT_TRUE(line.BytesLeft());
  EXPECT_TRUE(f.Console.KeysLeft());
}

// A wait that notes how much of the line's output had been sent when output was flushed.
class FlushNotingWait : public platform::InputWait {
 public:
  explicit FlushNotingWait(const TimedLine& line) : line_(line) {}
  void WaitForInput(int) override { FlushedAt.push_back(line_.Sent.size()); }
  std::vector<std::size_t> FlushedAt;

 private:
  const TimedLine& line_;
};

TEST_F(KeysTest, OutputIsFlushedBeforeTheLineIsDroppedOnTimeExpiry) {
  TimedLine& line = GoRemote();
  FlushNotingWait wait(line);
  s.host.Wait = &wait;
  s.MinutesAvailable = 0;
  s.LogonMinute = static_cast<int16_t>(kNoon / 60 - 1);

  int16_t key = -1;
  GetKey(s, key);

  EXPECT_EQ(key, 0);
  ASSERT_FALSE(wait.FlushedAt.empty());
  // The first flush comes after the whole message and before the wait that drops DTR.
  EXPECT_EQ(wait.FlushedAt.front(), line.Sent.size());
  EXPECT_NE(line.Sent.find("Time Expired."), std::string::npos);
}

TEST_F(KeysTest, OnceTheVisitHasEndedGetKeyReturnsAtOnce) {
  TimedLine& line = GoRemote();
  line.Receive("x", At(0));
  s.MinutesAvailable = 0;  // time used up: a polling step would say so again
  s.LogonMinute = static_cast<int16_t>(kNoon / 60 - 1);
  s.Online = 0;

  int16_t key = -1;
  GetKey(s, key);

  EXPECT_EQ(key, 0);
  EXPECT_TRUE(line.BytesLeft());
  EXPECT_TRUE(line.Sent.empty());
  EXPECT_TRUE(line.Dtr.empty());
  EXPECT_EQ(f.Clock.SleptSeconds, 0.0);
}

// --- Time on and time remaining ----------------------------------------------------

TEST_F(KeysTest, UpdateTimeLeftCountsAcrossMidnightAndAddsTheAdjustment) {
  struct Case {
    int16_t logonMinute;
    double clock;
    int16_t available, adjustment;
    int16_t timeOn, timeRemaining;
  };
  for (const Case& c : std::vector<Case>{
           {23 * 60 + 50, 10 * 60.0, 60, 0, 20, 40},  // 23:50 logon, 00:10 now
           {720, kNoon + 59.4, 30, 0, 0, 30},
           {700, kNoon, 15, 3, 20, -2},
           {700, kNoon, 25, -10, 20, -5},
           {1439, 86399.6, 5, 0, 1, 4},  // the rounded midnight is minute 0
       }) {
    SCOPED_TRACE(::testing::Message() << "logon " << c.logonMinute << ", clock " << c.clock);
    s.LogonMinute = c.logonMinute;
    s.MinutesAvailable = c.available;
    s.TimeAdjustment = c.adjustment;
    f.Clock.Now = c.clock;
    UpdateTimeLeft(s);
    EXPECT_EQ(s.TimeOn, c.timeOn);
    EXPECT_EQ(s.TimeRemaining, c.timeRemaining);
  }
}

// --- Idle limit ---------------------------------------------------------------------

TEST_F(KeysTest, SilentCallerIsRungAtHalfTheLimitAndDroppedAtTheFullLimit) {
  TimedLine& line = GoRemote();
  s.IdleTimeout = 90;
  int16_t key = -1;
  GetKey(s, key);

  EXPECT_EQ(key, 0);
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(Visible(line.Sent), "\\x07") << "one bell and no message";
  ASSERT_EQ(line.Bells().size(), 1u);
  EXPECT_NEAR(Since(start_, line.Bells()[0].At), 45, 1);
  ASSERT_EQ(line.Dtr.size(), 2u);
  EXPECT_EQ(line.Dtr[0].Value, 0);
  EXPECT_EQ(line.Dtr[1].Value, 1);
  EXPECT_NEAR(Since(start_, line.Dtr[0].At), 89, 1);
  double pulse = Since(line.Dtr[0].At, line.Dtr[1].At);
  EXPECT_GT(pulse, 0);
  EXPECT_LE(pulse, 1.01);
}

TEST_F(KeysTest, KeyBeforeTheLimitReturnsAndTheNextWaitCountsFromZero) {
  TimedLine& line = GoRemote();
  s.IdleTimeout = 90;
  line.Receive("a", At(60));
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(s.Online, 1);
  EXPECT_NEAR(Elapsed(), 60, 0.1);
  EXPECT_EQ(line.Bells().size(), 1u);
  EXPECT_TRUE(line.Dtr.empty());

  GetKey(s, key);
  EXPECT_EQ(key, 0);
  ASSERT_EQ(line.Bells().size(), 2u);
  EXPECT_NEAR(Since(start_, line.Bells()[1].At), 60 + 45, 1);
  ASSERT_FALSE(line.Dtr.empty());
  EXPECT_NEAR(Since(start_, line.Dtr[0].At), 60 + 89, 1);
}

TEST_F(KeysTest, KeyTakenInTheStepThatReachesTheLimitIsReturned) {
  // Off the half-second marks, so the polling steps fall where the arithmetic says: the
  // reading changes for the 89th time (the limit, with the bell's extra count) at the
  // step at 88.52 s after 12:00:00, the first step to see a key typed at 88.50 s.
  StartAt(12, 0, 0.27);
  TimedLine& line = GoRemote();
  s.IdleTimeout = 90;
  line.Receive("z", kNoon + 88.5);
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'z');
  EXPECT_EQ(s.Online, 1);
  EXPECT_TRUE(line.Dtr.empty());
}

TEST_F(KeysTest, LocalVisitHasNoBellAndNoIdleHangUp) {
  TimedLine& line = GoRemote();
  s.LocalMode = 1;
  s.IdleTimeout = 90;
  f.Console.Type("q", At(500));
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(s.Online, 1);
  EXPECT_TRUE(line.Sent.empty());
  EXPECT_TRUE(line.Dtr.empty());
}

struct GoneKeyboardCase {
  const char* Name;
  int16_t local;
  std::string typed;          // before the keyboard ends
  std::vector<int16_t> keys;  // what GetKey gives, one call each
  int16_t online;             // afterwards
};

std::ostream& operator<<(std::ostream& out, const GoneKeyboardCase& c) {
  return out << c.Name;
}

class GoneKeyboard : public KeysTest, public ::testing::WithParamInterface<GoneKeyboardCase> {};

// A local visit has no idle limit, so a keyboard that has ended would hold it for ever;
// a remote visit goes on with the caller's keyboard.
TEST_P(GoneKeyboard, EndsALocalVisitOnceItsKeysAreTakenButNotARemoteOne) {
  const GoneKeyboardCase& c = GetParam();
  TimedLine& line = GoRemote();
  s.LocalMode = c.local;
  f.Console.TypeText(c.typed, At(1));
  f.Console.KeyboardAtEnd = true;
  if (c.local == 0) line.Receive("r", At(30));
  for (int16_t expected : c.keys) {
    int16_t key = -1;
    GetKey(s, key);
    EXPECT_EQ(key, expected);
  }
  EXPECT_EQ(s.Online, c.online);
  EXPECT_LT(Since(start_, f.Clock.Now), 60) << "the end comes at once, not by a time limit";
}

INSTANTIATE_TEST_SUITE_P(Table, GoneKeyboard,
                         ::testing::Values(GoneKeyboardCase{"LocalNoKeys", 1, "", {0}, 0},
                                           GoneKeyboardCase{
                                               "LocalKeysFirst", 1, "ab", {'a', 'b', 0, 0}, 0},
                                           GoneKeyboardCase{"RemoteGoesOn", 0, "", {'r'}, 1}),
                         testing::CaseName());

TEST_F(KeysTest, CarrierLossEndsTheWaitAtOnce) {
  TimedLine& line = GoRemote();
  line.CarrierPresent = 0;
  line.Receive("a", At(0));
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(f.Wait.Waits, 0);
  EXPECT_TRUE(line.BytesLeft()) << "no byte is taken once the carrier is gone";
}

TEST_F(KeysTest, EmptyPollingStepBlocksInTheHostWaitUntilTheKey) {
  f.Console.Type("k", At(1));
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'k');
  EXPECT_NEAR(Elapsed(), 1, 1e-6);
  EXPECT_EQ(f.Wait.Waits, 1) << "one wait, ended by the key";
}

// --- Waking only when something is due ----------------------------------------------

// A wait that notes where each of its waits ends (not the flushes, waits of 0 ms), and
// can set the clock on once.
class NotingWait : public platform::InputWait {
 public:
  explicit NotingWait(FakeClock& clock) : clock_(clock) {}
  void WaitForInput(int maxMilliseconds) override {
    if (maxMilliseconds == 0) return;
    clock_.Advance(clock_.UntilInput(maxMilliseconds / 1000.0));
    if (JumpSeconds != 0 && Ends.size() == JumpAtWait) clock_.Advance(JumpSeconds);
    Ends.push_back(clock_.Now);
  }
  std::vector<double> Ends;
  double JumpSeconds = 0;
  std::size_t JumpAtWait = 0;

 private:
  FakeClock& clock_;
};

TEST_F(KeysTest, SilentCallerWakesTheDoorOnlyAtTheBellTheMinutesAndTheLimit) {
  StartAt(12, 0, 0.27);
  TimedLine& line = GoRemote();
  s.IdleTimeout = 90;
  NotingWait wait(f.Clock);
  s.host.Wait = &wait;
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 0);
  ASSERT_EQ(line.Bells().size(), 1u);
  ASSERT_FALSE(line.Dtr.empty());
  // The bell at the 45th change of the whole-second reading (12:00:44.5 and after), the
  // minute at 12:00:59.5, the limit at the 89th change with the bell's (12:01:28.5).
  EXPECT_NEAR(line.Bells()[0].At, kNoon + 44.5, 0.01);
  EXPECT_NEAR(line.Dtr[0].At, kNoon + 88.5, 0.01);
  ASSERT_EQ(wait.Ends.size(), 3u);
  EXPECT_NEAR(wait.Ends[0], kNoon + 44.5, 0.01);
  EXPECT_NEAR(wait.Ends[1], kNoon + 59.5, 0.01);
  EXPECT_NEAR(wait.Ends[2], kNoon + 88.5, 0.01);
}

TEST_F(KeysTest, TimeRunsOutAtTheMinuteTheWaitSleepsTo) {
  StartAt(12, 0, 20);
  TimedLine& line = GoRemote();
  s.MinutesAvailable = 0;  // logged on at noon: the time is up at 12:01
  s.IdleTimeout = 600;
  NotingWait wait(f.Clock);
  s.host.Wait = &wait;
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(Visible(line.Sent), "\\r\\nTime Expired.\\r\\n");
  ASSERT_EQ(wait.Ends.size(), 1u) << "one wait, to the next minute";
  EXPECT_NEAR(wait.Ends[0], kNoon + 59.5, 0.01);
  ASSERT_FALSE(line.Dtr.empty());
  EXPECT_NEAR(line.Dtr[0].At, kNoon + 59.5, 0.01);
}

TEST_F(KeysTest, ClockSetForwardDuringAWaitCountsAsOneChange) {
  // As a step after the clock moved sees it: one change, not an hour of them.
  TimedLine& line = GoRemote();
  s.IdleTimeout = 90;
  NotingWait wait(f.Clock);
  wait.JumpSeconds = 3600;
  wait.JumpAtWait = 0;
  s.host.Wait = &wait;
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 0);
  ASSERT_EQ(line.Bells().size(), 1u);
  ASSERT_FALSE(line.Dtr.empty());
  // The first wait (to the 45th change) ends an hour later: counted as one change, so
  // the bell comes 44 changes after it and the limit 44 after the bell.
  EXPECT_NEAR(Since(wait.Ends[0], line.Bells()[0].At), 44, 0.01);
  EXPECT_NEAR(Since(wait.Ends[0], line.Dtr[0].At), 88, 0.01);
}

// --- Time expiry --------------------------------------------------------------------

struct ExpiryCase {
  const char* Name;
  int16_t available;
  int16_t adjustment;
  int16_t chatMode;
  bool expires;
};

std::ostream& operator<<(std::ostream& out, const ExpiryCase& c) {
  return out << c.Name;
}

class TimeExpiry : public KeysTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TimeExpiry, EndsTheVisitOnlyBelowZeroOutsideChat) {
  const ExpiryCase& c = GetParam();
  TimedLine& line = GoRemote();
  s.LogonMinute = 11 * 60;  // on for 60 minutes at noon
  s.MinutesAvailable = c.available;
  s.TimeAdjustment = c.adjustment;
  s.ChatMode = c.chatMode;
  f.Console.Type("k", At(0));
  int16_t key = -1;
  GetKey(s, key);

  if (!c.expires) {
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(s.Online, 1);
    EXPECT_TRUE(line.Sent.empty());
    EXPECT_TRUE(line.Dtr.empty());
    return;
  }
  EXPECT_EQ(key, 0);
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(Visible(line.Sent), "\\r\\nTime Expired.\\r\\n");
  EXPECT_EQ(Visible(f.TakeOutput()), "\\r\\nTime Expired.\\r\\n");
  ASSERT_EQ(line.Dtr.size(), 2u);
  EXPECT_EQ(line.Dtr[0].Value, 0);
  EXPECT_EQ(line.Dtr[1].Value, 1);
  double pulse = Since(line.Dtr[0].At, line.Dtr[1].At);
  EXPECT_GT(pulse, 1);
  EXPECT_LE(pulse, 2.01);
  EXPECT_TRUE(f.Console.KeysLeft()) << "no key is read once the time is up";
}

INSTANTIATE_TEST_SUITE_P(Minutes, TimeExpiry,
                         ::testing::Values(ExpiryCase{"MinusOne", 59, 0, 0, true},
                                           ExpiryCase{"Zero", 60, 0, 0, false},
                                           ExpiryCase{"AdjustmentLifts", 59, 1, 0, false},
                                           ExpiryCase{"AdjustmentTakes", 60, -1, 0, true},
                                           ExpiryCase{"ChatKeepsMinusOne", 59, 0, 1, false},
                                           ExpiryCase{"ChatKeepsFarBelow", 0, -100, 1, false}),
                         testing::CaseName());

// --- Which key a polling step takes --------------------------------------------------

TEST_F(KeysTest, RemoteByteIsTakenBeforeTheLocalKeyAndOneKeyPerStep) {
  TimedLine& line = GoRemote();
  line.Receive("r", At(0));
  f.Console.Type("l", At(0));
  int16_t key = -1;
  PollInput(s, key);
  EXPECT_EQ(key, 'r');
  EXPECT_TRUE(f.Console.KeysLeft());
  PollInput(s, key);
  EXPECT_EQ(key, 'l');
  PollInput(s, key);
  EXPECT_EQ(key, -1);
}

TEST_F(KeysTest, BytesAndLocalCharactersPassUnchanged) {
  TimedLine& line = GoRemote();
  for (int byte : {0, 3, 8, 13, 27, 0x82, 255}) {
    SCOPED_TRACE(::testing::Message() << "remote byte " << byte);
    line.Receive(std::string(1, static_cast<char>(byte)), At(0));
    int16_t key = -1;
    PollInput(s, key);
    EXPECT_EQ(key, byte);
  }
  for (int byte : {3, 8, 13, 27, 0x82, 0xFE}) {
    SCOPED_TRACE(::testing::Message() << "local character " << byte);
    f.Console.Type(std::string(1, static_cast<char>(byte)), At(0));
    int16_t key = -1;
    PollInput(s, key);
    EXPECT_EQ(key, byte);
  }
}

TEST_F(KeysTest, LocalVisitNeverReadsTheLine) {
  TimedLine& line = GoRemote();
  s.LocalMode = 1;
  line.Receive("r", At(0));
  int16_t key = -1;
  PollInput(s, key);
  EXPECT_EQ(key, -1);
  EXPECT_TRUE(line.BytesLeft());
}

TEST_F(KeysTest, EveryPollingStepRestartsThePageCount) {
  s.LineCount = 17;
  int16_t key = -1;
  PollInput(s, key);
  EXPECT_EQ(s.LineCount, 0);
}

// --- Ctrl-T -------------------------------------------------------------------------

struct TimeDisplayCase {
  const char* Name;
  bool fromRemote;
  double clock;
  int16_t logonMinute;
  int16_t available;
  int16_t adjustment;
  int16_t chatMode;
  const char* textColour;
  const char* expected;  // what the local screen shows, in Visible form
};

std::ostream& operator<<(std::ostream& out, const TimeDisplayCase& c) {
  return out << c.Name;
}

class TimeDisplay : public KeysTest, public ::testing::WithParamInterface<TimeDisplayCase> {};

TEST_P(TimeDisplay, ShowsTheTimeLinesAndThePromptAgainWithoutPassingTheKeyOn) {
  const TimeDisplayCase& c = GetParam();
  f.Clock.Now = c.clock;
  s.LogonMinute = c.logonMinute;
  s.MinutesAvailable = c.available;
  s.TimeAdjustment = c.adjustment;
  s.ChatMode = c.chatMode;
  s.TextColour = c.textColour;
  s.CurrentPrompt = "Choice: ";
  TimedLine* line = nullptr;
  if (c.fromRemote) {
    line = &GoRemote();
    line->Receive("\x14", f.Clock.Now);
  } else {
    f.Console.Type("\x14", f.Clock.Now);
  }
  // Later, or the checks after each shown line would take it as typed-ahead output keys.
  f.Console.Type("x", f.Clock.Now + 1);

  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'x');
  std::string shown = f.TakeOutput();
  EXPECT_EQ(Visible(shown), c.expected);
  if (line != nullptr) {
    EXPECT_EQ(Visible(line->Sent), Visible(shown));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, TimeDisplay,
    ::testing::Values(TimeDisplayCase{"Local", false, kNoon, 11 * 60 + 48, 42, 0, 0, "",
                                      "\\r\\n\\r\\nTime: 12:00:00 \\r\\nTime On: 12\\r\\n"
                                      "Time Remaining: 30\\r\\n\\r\\nChoice: "},
                      TimeDisplayCase{"Remote", true, kNoon, 11 * 60 + 48, 42, 0, 0, "",
                                      "\\r\\n\\r\\nTime: 12:00:00 \\r\\nTime On: 12\\r\\n"
                                      "Time Remaining: 30\\r\\n\\r\\nChoice: "},
                      TimeDisplayCase{"NegativeInChat", false, 9 * 3600 + 5 * 60 + 7.6, 9 * 60 + 5,
                                      0, -1, 1, "",
                                      "\\r\\n\\r\\nTime: 09:05:08 \\r\\nTime On: 0\\r\\n"
                                      "Time Remaining:-1\\r\\n\\r\\nChoice: "},
                      TimeDisplayCase{"TextColourFirst", false, 5.0, 0, 10, 0, 0,
                                      "\x03"
                                      "1",
                                      "\\e[1;36m\\r\\n\\r\\nTime: 00:00:05 \\r\\nTime On: 0\\r\\n"
                                      "Time Remaining: 10\\r\\n\\r\\nChoice: "}),
    testing::CaseName());

// --- Extended keys ------------------------------------------------------------------

struct ExtendedCase {
  const char* Name;
  int scanCode;
  int16_t keyCode;
};

std::ostream& operator<<(std::ostream& out, const ExtendedCase& c) {
  return out << c.Name;
}

class ExtendedKeys : public KeysTest, public ::testing::WithParamInterface<ExtendedCase> {};

TEST_P(ExtendedKeys, CursorAndEditingKeysReachThePromptTranslated) {
  const ExtendedCase& c = GetParam();
  f.Console.TypeExtended(c.scanCode, At(0));
  f.Console.Type("a", At(0));
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, c.keyCode);
  EXPECT_EQ(f.TakeOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedKeys,
    ::testing::Values(ExtendedCase{"Home", 71, 250}, ExtendedCase{"Right", 77, 251},
                      ExtendedCase{"Left", 75, 252}, ExtendedCase{"Down", 80, 253},
                      ExtendedCase{"Up", 72, 254}, ExtendedCase{"PageUp", 73, 21},
                      ExtendedCase{"PageDown", 81, 14}, ExtendedCase{"Insert", 82, 15},
                      ExtendedCase{"Delete", 83, 4}, ExtendedCase{"End", 79, 5},
                      // Not cursor keys: nothing happens and the next key is returned.
                      ExtendedCase{"F2HasNoEffect", 60, 'a'},
                      ExtendedCase{"F6HasNoEffect", 64, 'a'},
                      ExtendedCase{"AltF1HasNoEffect", 104, 'a'}),
    testing::CaseName());

// --- Stop and pause keys during output ----------------------------------------------

struct TypedKey {
  bool remote;
  std::string bytes;  // one key; "\0" + scan code for an extended key
  double after;       // seconds after the start
};

struct OutputKeysCase {
  const char* Name;
  std::vector<TypedKey> keys;
  int16_t stopFlag;
  int16_t lineCount;            // LineCount afterwards, from 5
  double waited;                // seconds the check took
  bool localKeyLeft;            // a local key is still waiting afterwards
  bool remoteByteLeft = false;  // a byte from the caller is still waiting afterwards
  int16_t localMode = 0;
  int16_t carrier = 1;
};

std::ostream& operator<<(std::ostream& out, const OutputKeysCase& c) {
  return out << c.Name;
}

class OutputKeys : public KeysTest, public ::testing::WithParamInterface<OutputKeysCase> {};

TEST_P(OutputKeys, StopPauseAndDropAsTheKeySays) {
  const OutputKeysCase& c = GetParam();
  TimedLine& line = GoRemote();
  s.LocalMode = c.localMode;
  line.CarrierPresent = c.carrier;
  for (const TypedKey& k : c.keys) {
    if (k.remote) {
      line.Receive(k.bytes, At(k.after));
    } else {
      f.Console.Type(k.bytes, At(k.after));
    }
  }
  s.StopFlag = 1;  // left over from an earlier check
  s.LineCount = 5;
  PollOutputKeys(s);
  EXPECT_EQ(s.StopFlag, c.stopFlag);
  EXPECT_EQ(s.LineCount, c.lineCount);
  EXPECT_NEAR(Elapsed(), c.waited, 0.06);
  EXPECT_EQ(f.Console.KeysLeft(), c.localKeyLeft);
  EXPECT_EQ(line.BytesLeft(), c.remoteByteLeft);
  EXPECT_EQ(s.Online, c.localMode != 0 || c.carrier != 0 ? 1 : 0);
}

const std::string kHomeKey = std::string("\0", 1) + "G";

INSTANTIATE_TEST_SUITE_P(
    Keys, OutputKeys,
    ::testing::Values(
        OutputKeysCase{"NothingClearsTheFlag", {}, 0, 5, 0, false},
        OutputKeysCase{"SpaceStops", {{false, " ", 0}}, 1, 0, 0, false},
        OutputKeysCase{"CtrlCStops", {{false, "\x03", 0}}, 1, 0, 0, false},
        OutputKeysCase{"RemoteSpaceStops", {{true, " ", 0}}, 1, 0, 0, false},
        OutputKeysCase{"OtherKeyDropped", {{false, "a", 0}}, 0, 5, 0, false},
        OutputKeysCase{"ExtendedKeyDropped", {{false, kHomeKey, 0}}, 0, 5, 0, false},
        OutputKeysCase{"RemoteBeforeLocal", {{true, "a", 0}, {false, " ", 0}}, 0, 5, 0, true},
        // A pause waits for the next key; that key is dropped, even Ctrl-C.
        OutputKeysCase{"LowerPPauses", {{false, "p", 0}, {false, "\x03", 3}}, 0, 0, 3, false},
        OutputKeysCase{"UpperPPauses", {{false, "P", 0}, {true, " ", 2}}, 0, 0, 2, false},
        OutputKeysCase{"CtrlSPauses", {{true, "\x13", 0}, {true, "\x03", 4}}, 0, 0, 4, false},
        // A local visit never reads the line, even with a stop key waiting on it.
        OutputKeysCase{"LocalVisitLeavesTheRemoteByte", {{true, " ", 0}}, 0, 5, 0, false, true, 1},
        OutputKeysCase{"LocalVisitTakesTheLocalKeyInstead",
                       {{true, "a", 0}, {false, " ", 0}},
                       1,
                       0,
                       0,
                       false,
                       true,
                       1},
        // Once the carrier is gone no key is read from either keyboard.
        OutputKeysCase{
            "NoCarrierReadsNoKey", {{true, " ", 0}, {false, " ", 0}}, 0, 5, 0, true, true, 0, 0}),
    testing::CaseName());

}  // namespace
}  // namespace quorl
