// The sysop's function keys at the local console: time and level keys, the line chat and
// the split-screen chat, the shell and the three hang-up keys, as a waiting prompt sees
// them.
#include "terminal/sysop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "door/records.h"
#include "platform/end_requests.h"
#include "platform/posix/console/key_decoder.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "terminal/keys.h"
#include "terminal/prompts.h"
#include "terminal/serial/serial.h"
#include "terminal/serial/serial_driver.h"

namespace quorl {
namespace {

using testing::DoorFixture;
using testing::FakeClock;
using testing::Visible;

// The sysop's keys as xterm sends them. The fake console hands them on as the host
// console's key decoder turns them into PC keys, so the tests press the keys a sysop
// presses instead of a copy of the scan codes the door acts on.
constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kShiftF1 = "\x1b[1;2P";
constexpr std::string_view kF3 = "\x1bOR";
constexpr std::string_view kShiftF3 = "\x1b[1;2R";
constexpr std::string_view kF4 = "\x1bOS";
constexpr std::string_view kShiftF4 = "\x1b[1;2S";
constexpr std::string_view kF5 = "\x1b[15~";
constexpr std::string_view kF9 = "\x1b[20~";
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kShiftF10 = "\x1b[21;2~";
constexpr std::string_view kCtrlF10 = "\x1b[21;5~";

// Thrown by the console when the door goes on reading it long after the script ran out.
struct ScriptOverrun : std::runtime_error {
  ScriptOverrun() : std::runtime_error("the door kept reading the keyboard after the last key") {}
};

// Keys scheduled by the seconds elapsed since the test began (the fake clock's total
// advance), so a script can run across midnight. Once every key is taken the keyboard
// can be read a limited number of times more: a door that waits on for a key that never
// comes makes the test fail instead of hanging.
class TimelineConsole : public platform::Console {
 public:
  explicit TimelineConsole(FakeClock& clock) : clock_(clock) {
    clock_.KeyWaiting = [this] {
      return !keys_.empty() && keys_.front().first <= clock_.SleptSeconds + 1e-9;
    };
  }
  ~TimelineConsole() override { clock_.KeyWaiting = nullptr; }
  TimelineConsole(const TimelineConsole&) = delete;
  TimelineConsole& operator=(const TimelineConsole&) = delete;
  void Write(std::string_view bytes) override { Output.append(bytes); }
  // Control bytes show as "?", as a code page 437 terminal draws them.
  void WriteGlyphs(std::string_view bytes) override {
    for (char c : bytes)
      Output.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  }
  void Flush() override { ++Flushes; }
  bool KeyboardGone() override { return GoneAt >= 0 && clock_.SleptSeconds >= GoneAt - 1e-9; }
  std::string ReadKey() override {
    if (keys_.empty() && ++readsAfterScript_ > kReadsAfterScript) throw ScriptOverrun();
    if (keys_.empty() || keys_.front().first > clock_.SleptSeconds + 1e-9) return "";
    std::string key = keys_.front().second;
    keys_.pop_front();
    return key;
  }
  void Suspend() override {}
  void Resume() override {}

  void Type(double at, std::string key) {
    clock_.ScheduleAfterSleeping(at);
    keys_.emplace_back(at, std::move(key));
  }
  void TypeText(double at, std::string_view text) {
    for (char c : text) Type(at, std::string(1, c));
  }
  // A function key given as the bytes the terminal sends for it.
  void TypeKey(double at, std::string_view sequence) {
    platform::KeyDecoder decoder([] { return 0.0; });
    decoder.Feed(sequence);
    std::string key = decoder.Next();
    if (key.size() != 2 || key[0] != '\0' || decoder.Buffered() != 0) {
      ADD_FAILURE() << "not one extended key: " << Visible(sequence);
    }
    Type(at, std::move(key));
  }

  bool KeysLeft() const { return !keys_.empty(); }

  std::string Output;
  int Flushes = 0;
  double GoneAt = -1;  // when the console closes, in seconds since the test began

 private:
  // About ten minutes of a prompt's polling.
  static constexpr int kReadsAfterScript = 12000;

  FakeClock& clock_;
  std::deque<std::pair<double, std::string>> keys_;
  int readsAfterScript_ = 0;
};

// A remote caller behind a modem: bytes arrive at scheduled times, and the modem hangs up
// (the carrier goes) when DTR drops, unless it is one that keeps the carrier.
class ModemLine : public terminal::SerialDriver {
 public:
  explicit ModemLine(FakeClock& clock) : clock_(clock) {}

  struct DtrChange {
    double At;
    int16_t Value;
    std::size_t SentBefore;  // bytes the caller had received when DTR changed
  };

  void Arrive(double at, std::string_view bytes) {
    clock_.ScheduleAfterSleeping(at);
    for (char c : bytes) incoming_.emplace_back(at, static_cast<unsigned char>(c));
  }

  void Send(DoorState&, std::string_view bytes) override { Sent.append(bytes); }
  int16_t KeyReady(DoorState&) override {
    return !incoming_.empty() && incoming_.front().first <= clock_.SleptSeconds + 1e-9 ? 1 : 0;
  }
  int16_t GetKey(DoorState& s) override {
    if (KeyReady(s) == 0) return 0;
    int16_t byte = incoming_.front().second;
    incoming_.pop_front();
    return byte;
  }
  int16_t Carrier(DoorState&) override {
    if (CarrierGoesAt >= 0 && clock_.SleptSeconds >= CarrierGoesAt - 1e-9) return 0;
    return CarrierPresent;
  }
  void SetDtr(DoorState&, int16_t value) override {
    Dtr.push_back({clock_.SleptSeconds, value, Sent.size()});
    if (value == 0 && HangsUpOnDtrDrop) CarrierPresent = 0;
  }
  void Close(DoorState&) override {}
  void ReleaseTimeSlice(DoorState&) override {}

  int16_t CarrierPresent = 1;
  double CarrierGoesAt = -1;  // when the caller hangs up, in seconds since the test began
  bool HangsUpOnDtrDrop = true;
  std::string Sent;
  std::vector<DtrChange> Dtr;

 private:
  FakeClock& clock_;
  std::deque<std::pair<double, int16_t>> incoming_;
};

constexpr int16_t kCallerNumber = 7;

// The fields of the last status line drawn on the local screen.
std::vector<std::string> LastStatusFields(const std::string& local) {
  const std::string start = "\x1b[1;1H\x1b[7m";
  std::size_t from = local.rfind(start);
  if (from == std::string::npos) return {};
  from += start.size();
  const std::string text = local.substr(from, local.find("\x1b[u", from) - from);
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '\xB3') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

int CountOf(const std::string& text, std::string_view part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SysopTest : public ::testing::Test {
 protected:
  SysopTest() {
    memory_.Figures = {612, 131, 8060};
    s.host.Memory = &memory_;
    s.host.Console = &console;
    s.DataDir = "DATA\\";
    s.TextDir = "TEXT\\";
    f.Dir.Write("TEXT/README", "not the storm text\r\n");
    s.LogonMinute = 11 * 60 + 50;  // ten minutes on at noon
    s.MinutesAvailable = 60;
    s.IdleTimeout = 3600;
    s.CallerRecordNumber = kCallerNumber;
    records::SetText(s.MainConfig, records::mainconfig::SysopName, "The Sysop");
    records::SetText(s.Caller, records::caller::CallerName, "Jane Caller");
    records::Set(s.Caller, records::caller::SecurityLevel, int16_t{10});
    WriteUserFile(250);
  }

  // Callers 1 to 7; the level given is caller 7's, as the file holds it.
  void WriteUserFile(int16_t level) {
    std::vector<bbswriter::CallerSpec> callers(kCallerNumber);
    for (std::size_t i = 0; i < callers.size(); ++i) {
      callers[i].Name = "CALLER " + std::to_string(i + 1);
      callers[i].SecurityLevel = 100;
    }
    callers.back().Name = "Jane Caller";
    callers.back().SecurityLevel = level;
    bbswriter::WriteUserFile(f.Dir.Path() / "DATA/userfile.dat", callers);
  }

  records::CallerRecord CallerInFile(int n) {
    const std::string bytes = f.Dir.Read("DATA/userfile.dat");
    records::CallerRecord record;
    const std::size_t offset = static_cast<std::size_t>(n - 1) * records::CallerRecord::Size;
    bytes.copy(record.Bytes.data(), record.Bytes.size(), offset);
    return record;
  }

  void GoRemote() {
    line = std::make_shared<ModemLine>(f.Clock);
    s.Driver = line;
    s.LocalMode = 0;
  }

  std::string Log() const { return f.Dir.Exists("DATA/bbs.log") ? f.Dir.Read("DATA/bbs.log") : ""; }

  std::string Ask() {
    std::string answer = "stale";
    HotKeyPrompt(s, answer, "HLRQ", "Choice: ");
    return answer;
  }

  DoorFixture f;
  DoorState& s = f.State;
  TimelineConsole console{f.Clock};
  std::shared_ptr<ModemLine> line;

 private:
  testing::FakeMemory memory_;
};

// The tables below print each case by its name in test listings.
template <typename Case>
requires requires(const Case& c) {
  c.Name;
}
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.Name;
}

// A fixture run over a table of cases.
template <typename Fixture, typename Case>
class WithCases : public Fixture, public ::testing::WithParamInterface<Case> {};

// ---- F3 and Shift-F3

struct TimeKeyCase {
  const char* Name;
  std::vector<std::string_view> keys;
  int16_t adjustment;
  const char* remaining;  // status-line field 6
};

using TimeKeys = WithCases<SysopTest, TimeKeyCase>;

TEST_P(TimeKeys, ChangeTheTimeAndRedrawTheStatusLineWhileThePromptWaits) {
  const TimeKeyCase& c = GetParam();
  GoRemote();
  for (std::string_view key : c.keys) console.TypeKey(1, key);
  console.TypeText(2, "l");

  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.TimeAdjustment, c.adjustment);
  // One status line as the prompt starts, one after each key.
  EXPECT_EQ(CountOf(console.Output, "\x1b[1;1H\x1b[7m"), 1 + static_cast<int>(c.keys.size()));
  const std::vector<std::string> fields = LastStatusFields(console.Output);
  ASSERT_EQ(fields.size(), 10U);
  EXPECT_EQ(fields[5], c.remaining);
  // The caller saw the prompt once and the answer: the prompt just went on waiting.
  EXPECT_EQ(Visible(line->Sent), Visible("Choice: L"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeKeys,
    ::testing::Values(TimeKeyCase{"F3ThreeTimes", {kF3, kF3, kF3}, 3, "  53"},
                      TimeKeyCase{"ShiftF3Twice", {kShiftF3, kShiftF3}, -2, "  48"},
                      TimeKeyCase{"F3ThenShiftF3", {kF3, kShiftF3}, 0, "  50"}),
    quorl::testing::CaseName());

// ---- F4 and Shift-F4

struct LevelCase {
  const char* Name;
  int16_t inFile;
  std::vector<std::string_view> keys;
  int16_t level;
  const char* shown;  // status-line field 4
};

using LevelKeys = WithCases<SysopTest, LevelCase>;

TEST_P(LevelKeys, ChangeTheLevelInTheFileAndShowIt) {
  const LevelCase& c = GetParam();
  WriteUserFile(c.inFile);
  const records::CallerRecord neighbour = CallerInFile(kCallerNumber - 1);
  for (std::string_view key : c.keys) console.TypeKey(0, key);
  console.TypeText(0, "x");

  int16_t key = -1;
  GetKey(s, key);  // a local visit: the keys act there too
  EXPECT_EQ(key, 'x');

  namespace f = records::caller;
  EXPECT_EQ(records::Get(CallerInFile(kCallerNumber), f::SecurityLevel), c.level);
  // The door's copy was read from the file, not raised from what the door held.
  EXPECT_EQ(records::Get(s.Caller, f::SecurityLevel), c.level);
  EXPECT_EQ(records::GetText(CallerInFile(kCallerNumber), f::CallerName), "Jane Caller");
  EXPECT_EQ(CallerInFile(kCallerNumber - 1).Bytes, neighbour.Bytes);
  EXPECT_EQ(s.UserFile, nullptr);
  EXPECT_EQ(CountOf(console.Output, "\x1b[1;1H\x1b[7m"), static_cast<int>(c.keys.size()));
  const std::vector<std::string> fields = LastStatusFields(console.Output);
  ASSERT_EQ(fields.size(), 10U);
  EXPECT_EQ(fields[3], c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LevelKeys,
    ::testing::Values(
        LevelCase{"F4RaisesTheLevelInTheFile", 250, {kF4}, 255, "255"},
        LevelCase{"ShiftF4LowersIt", 250, {kShiftF4}, 245, "245"},
        LevelCase{"NoLowerBoundAtZero", 3, {kShiftF4, kShiftF4}, -7, " -7"},
        LevelCase{"HeldAtTheTopInsteadOfWrapping", 32765, {kF4}, 32767, "%32767"},
        LevelCase{"HeldAtTheBottomInsteadOfWrapping", -32766, {kShiftF4}, -32768, "%-32768"}),
    quorl::testing::CaseName());

// The BBS purged the caller during the visit: the level keys must not put a record of
// zeros past the end of the file.
TEST_F(SysopTest, LevelKeysLeaveAFileThatNoLongerHoldsTheCaller) {
  std::string bytes = f.Dir.Read("DATA/userfile.dat");
  bytes.resize((kCallerNumber - 1) * records::CallerRecord::Size + 100);
  f.Dir.Write("DATA/userfile.dat", bytes);
  console.TypeKey(0, kF4);
  console.TypeKey(0, kShiftF4);
  console.TypeText(0, "x");
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(f.Dir.Read("DATA/userfile.dat"), bytes);
  EXPECT_EQ(records::Get(s.Caller, records::caller::SecurityLevel), 10);
  EXPECT_EQ(s.UserFile, nullptr);
}

TEST_F(SysopTest, LevelKeysDoNothingWithoutACallerRecord) {
  s.CallerRecordNumber = 0;
  const std::string before = f.Dir.Read("DATA/userfile.dat");
  console.TypeKey(0, kF4);
  console.TypeKey(0, kShiftF4);
  console.TypeText(0, "x");
  int16_t key = -1;
  GetKey(s, key);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(f.Dir.Read("DATA/userfile.dat"), before);
  EXPECT_EQ(records::Get(s.Caller, records::caller::SecurityLevel), 10);
  EXPECT_EQ(Visible(console.Output), "");  // not even the status line
}

// ---- Line chat

struct ChatCase {
  const char* Name;
  int startHour;
  int startMinute;
  int16_t logonMinute;
  int16_t minutes;  // from the F1 that starts the chat to the F1 that ends it
};

using LineChatCredit = WithCases<SysopTest, ChatCase>;

TEST_P(LineChatCredit, ChatTimeIsNotChargedAndThePromptReturns) {
  const ChatCase& c = GetParam();
  GoRemote();
  f.Clock.SetTime(c.startHour, c.startMinute);
  s.LogonMinute = c.logonMinute;
  UpdateTimeLeft(s);
  const int16_t before = s.TimeRemaining;

  const double end = 10 + c.minutes * 60;
  console.TypeKey(10, kF1);
  line->Arrive(20, "hi\r");
  console.TypeText(30, "yo\r");
  console.TypeKey(end, kF1);
  console.TypeText(end + 1, "l");

  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.TimeAdjustment, c.minutes);
  EXPECT_EQ(s.TimeRemaining, before);
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.Online, 1);
  // Both sides type into one line editor; the end message stands on its own line and the
  // interrupted prompt follows.
  EXPECT_EQ(Visible(line->Sent),
            Visible("Choice: \r\nEntering Chat Mode With The Sysop\r\n \r\nhi\r\nyo\r\n"
                    "\r\nChat Mode Terminated.\r\n\r\nChoice: L"));
}

INSTANTIATE_TEST_SUITE_P(Table, LineChatCredit,
                         ::testing::Values(ChatCase{"SevenMinutes", 12, 0, 11 * 60 + 50, 7},
                                           ChatCase{"FromTwoToMidnightToThreePast", 23, 58,
                                                    23 * 60 + 50, 5}),
                         quorl::testing::CaseName());

// A chat run inside a prompt's polling step is one step of the prompt's idle count,
// however long it lasts: the caller's idle time goes on from there.
TEST_F(SysopTest, ChatInsideAPromptWaitIsOneChangeOfTheIdleCount) {
  GoRemote();
  s.IdleTimeout = 90;
  console.TypeKey(10, kF1);
  console.TypeKey(40, kF1);

  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  ASSERT_FALSE(line->Dtr.empty());
  EXPECT_EQ(line->Dtr.front().Value, 0);
  // Ten changes before the chat, one for the step that ran it, and the remaining 78 (the
  // bell's own count included) after it.
  EXPECT_NEAR(line->Dtr.front().At, 40 + 78, 1.5);
}

TEST_F(SysopTest, F9StopsTheChatAfterTheLineWithoutCredit) {
  GoRemote();
  console.TypeKey(1, kF1);
  line->Arrive(2, "ab");
  console.TypeKey(3, kF9);
  line->Arrive(130, "c\r");
  console.TypeText(131, "l");  // answers the prompt, so the chat did not go on

  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.TimeAdjustment, 0);
  EXPECT_EQ(Visible(line->Sent),
            Visible("Choice: \r\nEntering Chat Mode With The Sysop\r\n \r\nab\r\nChoice: c\r\n"
                    "Choice: L"));
}

// The chat's line editor runs in graphics mode 1 whatever the caller's mode but 0, and the
// caller's mode is back afterwards. Told apart by the caller's colour code 0 (an ANSI reset
// in mode 1, nothing in mode 0, the code itself in mode 3) and the line end (mode 3 adds a
// blank line after every line).
struct ChatGraphicsCase {
  const char* Name;
  int16_t mode;
  std::string echo;  // of the chat line the caller typed
};

using LineChatGraphics = WithCases<SysopTest, ChatGraphicsCase>;

TEST_P(LineChatGraphics, ChatRunsInModeOneAndTheModeIsRestored) {
  const ChatGraphicsCase& c = GetParam();
  GoRemote();
  s.GraphicsMode = c.mode;
  s.CurrentPrompt = "Choice: ";
  console.TypeKey(1, kF1);
  line->Arrive(2,
               "a\x03"
               "0b\r");
  console.TypeKey(3, kF1);
  console.TypeText(4, "x");

  int16_t key = -1;
  GetKey(s, key);

  EXPECT_EQ(key, 'x');
  EXPECT_EQ(s.GraphicsMode, c.mode);
  EXPECT_EQ(Visible(line->Sent), Visible("\r\nEntering Chat Mode With The Sysop\r\n \r\n" + c.echo +
                                         "\r\nChat Mode Terminated.\r\n\r\nChoice: "));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineChatGraphics,
    ::testing::Values(ChatGraphicsCase{"ModeZeroStays", 0, "ab\r\n"},
                      ChatGraphicsCase{"ModeOne", 1, "a\x1b[0mb\r\n"},
                      ChatGraphicsCase{"ModeTwoChatsAsOne", 2, "a\x1b[0mb\r\n"},
                      ChatGraphicsCase{"ModeThreeChatsAsOne", 3, "a\x1b[0mb\r\n"}),
    quorl::testing::CaseName());

struct HangUpCase {
  const char* Name;
  std::string_view key;
};

using HangUpDuringChat = WithCases<SysopTest, HangUpCase>;

TEST_P(HangUpDuringChat, EndsTheVisitWithoutCredit) {
  GoRemote();
  console.TypeKey(1, kF1);
  line->Arrive(2, "ab");
  console.TypeKey(130, GetParam().key);
  console.TypeText(200, "l");

  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(s.TimeAdjustment, 0);
  EXPECT_EQ(s.ChatMode, 0);
  ASSERT_FALSE(line->Dtr.empty());
  for (const ModemLine::DtrChange& change : line->Dtr) EXPECT_EQ(change.Value, 0);
  EXPECT_EQ(line->Sent.find("Chat Mode Terminated."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, HangUpDuringChat,
                         ::testing::Values(HangUpCase{"F10", kF10},
                                           HangUpCase{"ShiftF10", kShiftF10},
                                           HangUpCase{"CtrlF10", kCtrlF10}),
                         quorl::testing::CaseName());

// In a local visit the hang-up key cannot end the visit; the chat it stopped must not
// stay on, or the next F1 would "end" it and credit the minutes since. A chat the key did
// not stop would take the "l" as chat text and wait on: the console's read limit ends the
// test then.
TEST_F(SysopTest, HangUpKeyInALocalChatLeavesNoChatOn) {
  console.TypeKey(1, kF1);
  console.TypeKey(130, kF10);
  console.TypeText(131, "l");
  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.TimeAdjustment, 0);
}

// ---- Shift-F1 refused

TEST_F(SysopTest, SplitScreenIsRefusedInALocalVisitAndTheNextKeyReadAtOnce) {
  console.TypeKey(0, kShiftF1);
  console.TypeText(0, "a");
  int16_t key = -1;
  PollInput(s, key);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(Visible(console.Output), "");
}

TEST_F(SysopTest, SplitScreenIsRefusedDuringALineChat) {
  GoRemote();
  console.TypeKey(1, kF1);
  console.TypeKey(2, kShiftF1);
  console.TypeText(2, "y\r");
  console.TypeKey(3, kF1);
  console.TypeText(4, "l");
  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(Visible(line->Sent),
            Visible("Choice: \r\nEntering Chat Mode With The Sysop\r\n \r\ny\r\n"
                    "\r\nChat Mode Terminated.\r\n\r\nChoice: L"));
}

// ---- F5

TEST_F(SysopTest, F5RunsTheShellWithTheCallerOnHold) {
  GoRemote();
  std::string beforeShell;
  int flushesBeforeShell = 0;
  f.Commands.Action = [&](std::string_view) {
    beforeShell = console.Output;
    flushesBeforeShell = console.Flushes;
    console.Output.clear();
    return platform::CommandResult{};
  };
  console.TypeKey(1, kF5);
  console.TypeText(2, "l");

  EXPECT_EQ(Ask(), "L");
  ASSERT_EQ(f.Commands.Lines, std::vector<std::string>{""});
  const std::string clear = "\x1b[2J\r\n\x1b[1;1H";
  const std::string erase = "\b \b\b \b\b \b\b \b\b \b\b \b";
  EXPECT_TRUE(beforeShell.ends_with("<Hold>" + clear)) << Visible(beforeShell);
  EXPECT_GT(flushesBeforeShell, 0);
  EXPECT_EQ(Visible(console.Output), Visible(clear + erase + "L"));
  EXPECT_EQ(Visible(line->Sent), Visible("Choice: <Hold>" + erase + "L"));
}

// A caller who hangs up while the sysop is in the shell: the shell is the sysop's and runs
// on, the sysop is told at once and again when it returns, and the visit ends then, also
// when a carrier is back by then (a new call is not the caller who left).
struct ShellHangUpCase {
  const char* Name;
  bool CarrierComesBack;
};

using ShellHangUp = WithCases<SysopTest, ShellHangUpCase>;

TEST_P(ShellHangUp, EndsTheVisitOnceTheShellReturns) {
  GoRemote();
  line->HangsUpOnDtrDrop = false;
  std::string duringShell;
  bool endsProgram = true;
  f.Commands.OptionsAction = [&](std::string_view, const platform::CommandOptions& options) {
    platform::CommandResult result;
    console.Output.clear();
    endsProgram = options.CarrierLossEndsProgram;
    if (!options.CarrierPresent || !options.CarrierPresent()) return result;
    line->CarrierPresent = 0;
    result.CarrierLost = !options.CarrierPresent();
    duringShell = console.Output;
    if (GetParam().CarrierComesBack) line->CarrierPresent = 1;
    return result;
  };
  console.TypeKey(1, kF5);
  console.TypeText(2, "l");

  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  EXPECT_FALSE(endsProgram) << "the sysop's shell must not be ended";
  EXPECT_EQ(Visible(duringShell),
            Visible("\r\n*** The caller has hung up: the visit ends when you leave the "
                    "shell.\r\n"));
  EXPECT_NE(console.Output.find("The caller hung up during the shell: the visit has ended.\r\n"),
            std::string::npos)
      << Visible(console.Output);
  EXPECT_EQ(Visible(line->Sent), Visible("Choice: <Hold>"));
  ASSERT_FALSE(line->Dtr.empty());
  EXPECT_EQ(line->Dtr.back().Value, 0);
  EXPECT_EQ(CountOf(Log(), "Carrier Lost!"), 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellHangUp,
                         ::testing::Values(ShellHangUpCase{"CarrierStaysGone", false},
                                           ShellHangUpCase{"CarrierComesBack", true}));

// ---- Hang-up keys

TEST_F(SysopTest, F10DropsTheLineWithoutAMessageAndLeavesDtrLow) {
  GoRemote();
  console.TypeKey(1, kF10);
  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  ASSERT_FALSE(line->Dtr.empty());
  for (const ModemLine::DtrChange& change : line->Dtr) EXPECT_EQ(change.Value, 0);
  EXPECT_EQ(Visible(line->Sent), "Choice: ");
}

// Each hang-up key ends the visit itself: the prompt's GetKey returns 0 at once, also in a
// local visit and behind a modem that keeps the carrier after DTR drops, and no carrier
// loss is logged.
enum class HangUpLine { Local, ModemHangsUp, ModemKeepsCarrier };

struct HangUpKeyCase {
  const char* Name;
  std::string_view key;
  HangUpLine line;
};

using HangUpKeys = WithCases<SysopTest, HangUpKeyCase>;

TEST_P(HangUpKeys, EndTheVisitAtThePromptThemselves) {
  const HangUpKeyCase& c = GetParam();
  f.Dir.Write("TEXT/STORM.TXT", "Lightning!\r\n");
  if (c.line != HangUpLine::Local) {
    GoRemote();
    line->HangsUpOnDtrDrop = c.line == HangUpLine::ModemHangsUp;
  }
  console.TypeKey(1, c.key);
  console.TypeText(60, "x");  // a key the ended visit must not wait for

  int16_t key = -1;
  GetKey(s, key);

  EXPECT_EQ(key, 0);
  EXPECT_EQ(s.Online, 0);
  EXPECT_TRUE(console.KeysLeft());
  EXPECT_EQ(Log().find("Carrier Lost!"), std::string::npos) << Visible(Log());
  if (line != nullptr) {
    ASSERT_FALSE(line->Dtr.empty());
    for (const ModemLine::DtrChange& change : line->Dtr) EXPECT_EQ(change.Value, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HangUpKeys,
    ::testing::Values(HangUpKeyCase{"LocalF10", kF10, HangUpLine::Local},
                      HangUpKeyCase{"LocalShiftF10", kShiftF10, HangUpLine::Local},
                      HangUpKeyCase{"LocalCtrlF10", kCtrlF10, HangUpLine::Local},
                      HangUpKeyCase{"F10", kF10, HangUpLine::ModemHangsUp},
                      HangUpKeyCase{"ShiftF10", kShiftF10, HangUpLine::ModemHangsUp},
                      HangUpKeyCase{"CtrlF10", kCtrlF10, HangUpLine::ModemHangsUp},
                      HangUpKeyCase{"F10CarrierKept", kF10, HangUpLine::ModemKeepsCarrier},
                      HangUpKeyCase{"ShiftF10CarrierKept", kShiftF10,
                                    HangUpLine::ModemKeepsCarrier},
                      HangUpKeyCase{"CtrlF10CarrierKept", kCtrlF10, HangUpLine::ModemKeepsCarrier}),
    quorl::testing::CaseName());

struct NoiseCase {
  const char* Name;
  std::vector<double> random;
  std::size_t count;
  std::string first;  // the first characters; the rest come from 0.5, i.e. code 128
};

using LineNoiseKey = WithCases<SysopTest, NoiseCase>;

TEST_P(LineNoiseKey, SendsRandomCharactersThenDropsDtr) {
  const NoiseCase& c = GetParam();
  GoRemote();
  f.Random.Values = c.random;
  console.TypeKey(1, kShiftF10);

  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  const std::string noise = c.first + std::string(c.count - c.first.size(), '\x80');
  EXPECT_EQ(Visible(line->Sent), Visible("Choice: " + noise));
  ASSERT_FALSE(line->Dtr.empty());
  EXPECT_EQ(line->Dtr.front().Value, 0);
  EXPECT_EQ(line->Dtr.front().SentBefore, line->Sent.size());
}

INSTANTIATE_TEST_SUITE_P(Table, LineNoiseKey,
                         ::testing::Values(NoiseCase{"ShortestWithLowestAndHighestCodes",
                                                     {0.0, 0.0, 0.999},
                                                     140,
                                                     std::string{'\0', '\xFF'}},
                                           NoiseCase{"Longest", {0.9999999}, 200, ""},
                                           NoiseCase{"HalfRoundsToEven", {0.125}, 148, ""},
                                           NoiseCase{"Middle", {0.5, 0.002}, 170, "\x01"}),
                         quorl::testing::CaseName());

struct StormCase {
  const char* Name;
  bool present;
  std::string shown;
  std::string logged;
};

using StormKey = WithCases<SysopTest, StormCase>;

TEST_P(StormKey, ShowsTheStormTextAndDropsTheCallerTwoSecondsLater) {
  const StormCase& c = GetParam();
  if (c.present) f.Dir.Write("TEXT/STORM.TXT", "Lightning!\r\n");
  GoRemote();
  console.TypeKey(3, kCtrlF10);

  EXPECT_EQ(Ask(), "");
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(Visible(line->Sent), Visible("Choice: " + c.shown));
  EXPECT_EQ(Visible(f.Dir.Read("DATA/bbs.log")), Visible(c.logged));
  ASSERT_FALSE(line->Dtr.empty());
  EXPECT_EQ(line->Dtr.front().Value, 0);
  EXPECT_EQ(line->Dtr.front().SentBefore, line->Sent.size());
  EXPECT_GE(line->Dtr.front().At, 3 + 1.0);
  EXPECT_LE(line->Dtr.front().At, 3 + 2.1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StormKey,
    ::testing::Values(StormCase{"Missing", false, "File: TEXT\\STORM.TXT missing. \r\n",
                                "CH 0 File: TEXT\\STORM.TXT missing. \r\n"},
                      StormCase{"Present", true, "\x1b[0mLightning!\r\n\x1b[0m", ""}),
    quorl::testing::CaseName());

// ---- Split-screen chat

// Enough of an ANSI screen to see where the chat put its text: cursor moves, erase to the
// end of the line, clear screen, CR, LF and Backspace; colours are ignored.
class ScreenModel {
 public:
  ScreenModel() { rows_.fill(std::string(kWidth, ' ')); }

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !IsFinal(bytes[end])) ++end;
        if (end == bytes.size()) return;
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else if (c == '\r') {
        column_ = 1;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\b') {
        if (column_ > 1) --column_;
      } else {
        Put(c);
      }
    }
  }

  // Row n with trailing blanks removed.
  std::string Row(int n) const {
    std::string text = rows_[static_cast<std::size_t>(n)];
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  static constexpr std::size_t kWidth = 80;
  static bool IsFinal(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  void Control(std::string_view parameters, char final) {
    if (final == 'H') {
      const std::size_t semicolon = parameters.find(';');
      row_ = std::stoi(std::string(parameters.substr(0, semicolon)));
      column_ = std::stoi(std::string(parameters.substr(semicolon + 1)));
    } else if (final == 'K') {
      if (InScreen()) {
        std::string& text = rows_[static_cast<std::size_t>(row_)];
        text.replace(static_cast<std::size_t>(column_ - 1), std::string::npos,
                     kWidth - static_cast<std::size_t>(column_ - 1), ' ');
      }
    } else if (final == 'J') {
      rows_.fill(std::string(kWidth, ' '));
    }
  }

  bool InScreen() const {
    return row_ >= 1 && row_ < static_cast<int>(rows_.size()) && column_ >= 1 &&
           column_ <= static_cast<int>(kWidth);
  }

  void Put(char c) {
    if (InScreen())
      rows_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_ - 1)] = c;
    ++column_;
  }

  std::array<std::string, 26> rows_;  // rows 1 to 25; 0 unused
  int row_ = 1;
  int column_ = 1;
};

const std::string kEnd = "\x1b[2JChat Mode Terminated.";

std::string Rule(std::string_view name) {
  const std::string t = " " + std::string(name) + " ";
  const std::size_t left = (80 - t.size()) / 2 - 1;
  return std::string(left, '\xC4') + t + std::string(80 - left - t.size(), '\xC4');
}

class SplitScreenTest : public SysopTest {
 protected:
  SplitScreenTest() { GoRemote(); }

  // Runs the chat until the sysop's ESC at the given time, and returns the screen the
  // caller saw just before the closing clear.
  ScreenModel RunUntilEscape(double at) {
    console.Type(at, "\x1b");
    SplitScreenChat(s);
    EXPECT_NE(line->Sent.rfind(kEnd), std::string::npos);
    ScreenModel screen;
    screen.Feed(std::string_view(line->Sent).substr(0, line->Sent.rfind(kEnd)));
    return screen;
  }
};

TEST_F(SplitScreenTest, EachSideTypesIntoItsOwnWindow) {
  console.TypeText(1, "hellp\bo\rsecond");
  line->Arrive(1, "\bworld");  // a Backspace on an empty line does nothing
  const ScreenModel screen = RunUntilEscape(5);

  EXPECT_EQ(Visible(screen.Row(1)), Visible(Rule("The Sysop")));
  EXPECT_EQ(screen.Row(2), "hello");
  EXPECT_EQ(screen.Row(3), "second");
  for (int row = 4; row <= 11; ++row) EXPECT_EQ(screen.Row(row), "") << "row " << row;
  EXPECT_EQ(Visible(screen.Row(12)), Visible(std::string(80, '\xC4')));
  EXPECT_EQ(screen.Row(13), "world");
  for (int row = 14; row <= 22; ++row) EXPECT_EQ(screen.Row(row), "") << "row " << row;
  EXPECT_EQ(Visible(screen.Row(23)), Visible(Rule("Jane Caller")));
}

struct WrapCase {
  const char* Name;
  std::string typed;
  std::string firstLine;
  std::string secondLine;
};

using SplitScreenWrap = WithCases<SplitScreenTest, WrapCase>;

TEST_P(SplitScreenWrap, ALinePastSeventyEightCharactersBreaksAtItsLastBlank) {
  const WrapCase& c = GetParam();
  console.TypeText(1, c.typed);
  const ScreenModel screen = RunUntilEscape(5);
  EXPECT_EQ(screen.Row(2), c.firstLine);
  EXPECT_EQ(screen.Row(3), c.secondLine);
  EXPECT_EQ(screen.Row(4), "");
}

std::string Run(std::size_t n, char c) {
  return std::string(n, c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitScreenWrap,
    ::testing::Values(WrapCase{"BlankAtFiftyMovesTheWordAfterIt",
                               Run(49, 'x') + " " + Run(29, 'y') + "z", Run(49, 'x'),
                               Run(29, 'y') + "z"},
                      WrapCase{"BlankAtFortyOneStillBreaks",
                               Run(40, 'x') + " " + Run(38, 'y') + "z", Run(40, 'x'),
                               Run(38, 'y') + "z"},
                      WrapCase{"BlankAtFortyIsTooEarly", Run(39, 'x') + " " + Run(39, 'y') + "z",
                               Run(39, 'x') + " " + Run(39, 'y'), "z"},
                      WrapCase{"NoBlankKeepsTheWholeLine", Run(79, 'x') + "z", Run(79, 'x'), "z"}),
    quorl::testing::CaseName());

TEST_F(SplitScreenTest, AFullWindowKeepsItsLastFourLinesAndGoesOnAtTheFifth) {
  std::string typed;
  for (int i = 1; i <= 10; ++i) typed += "L" + std::to_string(i) + "\r";
  line->Arrive(1, typed + "next");
  console.TypeText(1, "mine");
  const ScreenModel screen = RunUntilEscape(5);

  EXPECT_EQ(screen.Row(13), "L7");
  EXPECT_EQ(screen.Row(14), "L8");
  EXPECT_EQ(screen.Row(15), "L9");
  EXPECT_EQ(screen.Row(16), "L10");
  EXPECT_EQ(screen.Row(17), "next");
  for (int row = 18; row <= 22; ++row) EXPECT_EQ(screen.Row(row), "") << "row " << row;
  EXPECT_EQ(screen.Row(2), "mine");  // the other window is left alone
}

TEST_F(SplitScreenTest, TheCallersEscapeIsText) {
  line->Arrive(1,
               "a\x1b"
               "b");
  RunUntilEscape(5);
  EXPECT_NE(line->Sent.find("\x1b[13;1Ha\x1b[13;2H\x1b\x1b[13;3Hb"), std::string::npos)
      << Visible(line->Sent);
  EXPECT_GE(f.Clock.SleptSeconds, 5.0 - 1e-6);  // only the sysop's ESC ended the chat
}

struct HostileChatCase {
  const char* Name;
  std::string typed;  // by the caller
};

using SplitScreenHostileCaller = WithCases<SplitScreenTest, HostileChatCase>;

int Occurrences(std::string_view text, std::string_view part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The text with the chat's cursor moves (ESC [ row ; column H) taken out, so that what
// one side typed reads as it was typed.
std::string WithoutCursorMoves(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\x1b[") {
      std::size_t end = text.find_first_not_of("0123456789;", i + 2);
      if (end != std::string_view::npos && text[end] == 'H') {
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string TenLines(std::string_view eighth) {
  std::string typed;
  for (int i = 1; i <= 10; ++i)
    typed += (i == 8 ? std::string(eighth) : "L" + std::to_string(i)) + "\r";
  return typed;
}

// The caller's control bytes reach the sysop's terminal as characters, whether typed,
// drawn again when the window scrolls, or carried to the next line by a wrap; the
// caller's own echo keeps them.
TEST_P(SplitScreenHostileCaller, ControlBytesAreDrawnAtTheConsoleAndEchoedToTheCaller) {
  const HostileChatCase& c = GetParam();
  line->Arrive(1, c.typed);
  RunUntilEscape(5);

  const std::string local = WithoutCursorMoves(console.Output);
  const std::string sent = WithoutCursorMoves(line->Sent);
  EXPECT_EQ(local.find("\x1b]"), std::string::npos) << Visible(local);
  EXPECT_EQ(local.find('\x07'), std::string::npos) << Visible(local);
  EXPECT_EQ(local.find("\x1b[?1049h"), std::string::npos) << Visible(local);
  // The chat's own clears only: on entering and on leaving.
  EXPECT_EQ(Occurrences(local, "\x1b[2J"), 2) << Visible(local);
  EXPECT_NE(local.find("?]2;owned?"), std::string::npos) << Visible(local);
  EXPECT_NE(sent.find("\x1b]2;owned\x07"), std::string::npos) << Visible(sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitScreenHostileCaller,
    ::testing::Values(
        HostileChatCase{"WindowTitle", "\x1b]2;owned\x07"},
        HostileChatCase{"ClipboardAndClear",
                        "\x1b]52;c;Y2F0\x07\x1b[2J\x1b[?1049h\x1b]2;owned\x07"},
        HostileChatCase{"KeptLineDrawnAgainOnScroll", TenLines("\x1b[2J\x1b]2;owned\x07")},
        HostileChatCase{"WordCarriedByAWrap",
                        std::string(50, 'x') + " \x1b]2;owned\x07\x1b[2J" + std::string(30, 'y')}),
    quorl::testing::CaseName());

// An end asked for from outside the door (a signal) from a given moment on.
class EndsFrom : public platform::EndRequests {
 public:
  EndsFrom(FakeClock& clock, platform::OutsideEnd end, double at)
      : clock_(clock), end_(end), at_(at) {}
  platform::OutsideEnd Requested() const override {
    return clock_.SleptSeconds >= at_ - 1e-9 ? end_ : platform::OutsideEnd::None;
  }

 private:
  FakeClock& clock_;
  platform::OutsideEnd end_;
  double at_;
};

struct ChatEndCase {
  const char* Name;
  bool callerHangsUp;            // else a signal
  platform::OutsideEnd request;  // the signal's end: SIGHUP a carrier loss, SIGTERM a hang-up
};

using SplitScreenVisitEnd = WithCases<SplitScreenTest, ChatEndCase>;

// No ESC comes: the visit's end ends the chat within its next wait, the line is dropped
// and the carrier loss logged once, as at any prompt, and no chat minutes are credited.
TEST_P(SplitScreenVisitEnd, EndsTheChatAndTheVisitWithoutTheSysopsEscape) {
  const ChatEndCase& c = GetParam();
  EndsFrom ends(f.Clock, c.request, 120);
  if (c.callerHangsUp) {
    line->CarrierGoesAt = 120;
  } else {
    s.host.Ends = &ends;
  }
  line->Arrive(1, "hi");
  SplitScreenChat(s);

  EXPECT_LT(f.Clock.SleptSeconds, 122.0) << "the chat went on after the end";
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.TimeAdjustment, 0);
  EXPECT_EQ(line->Sent.find("Chat Mode Terminated."), std::string::npos) << Visible(line->Sent);
  EXPECT_NE(console.Output.rfind("\x1b[2JChat Mode Terminated."), std::string::npos);
  CheckCarrier(s);  // the hang-up's carrier loss is seen at the next check, as at a prompt
  EXPECT_EQ(CountOf(Log(), "Carrier Lost!"), 1) << Log();
  ASSERT_FALSE(line->Dtr.empty());
  EXPECT_EQ(line->Dtr.back().Value, 0) << "the line is dropped";
  int16_t key = 5;
  GetKey(s, key);
  EXPECT_EQ(key, 0) << "the visit stays ended";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitScreenVisitEnd,
    ::testing::Values(ChatEndCase{"CallerHangsUp", true, platform::OutsideEnd::None},
                      ChatEndCase{"SigHup", false, platform::OutsideEnd::CarrierLoss},
                      ChatEndCase{"SigTerm", false, platform::OutsideEnd::HangUp}),
    quorl::testing::CaseName());

// A console that closes can press no ESC: the chat ends as on ESC, and the caller goes on.
TEST_F(SplitScreenTest, AConsoleThatClosesEndsTheChatAsEscapeDoes) {
  console.TypeKey(1, kShiftF1);
  console.GoneAt = 181;
  line->Arrive(190, "l");

  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.Online, 1);
  EXPECT_EQ(s.TimeAdjustment, 3);
  EXPECT_TRUE(line->Sent.ends_with(kEnd + "\r\n\r\nChoice: L")) << Visible(line->Sent);
}

TEST_F(SplitScreenTest, EndsWithTheMessageThePromptAndTheCredit) {
  console.TypeKey(1, kShiftF1);
  line->Arrive(2, "hi");
  console.Type(181, "\x1b");  // three minutes later
  console.TypeText(200, "l");

  EXPECT_EQ(Ask(), "L");
  EXPECT_EQ(s.TimeAdjustment, 3);
  EXPECT_EQ(s.ChatMode, 0);
  EXPECT_EQ(s.Online, 1);
  EXPECT_TRUE(line->Sent.starts_with("Choice: \x1b[0m\x1b[2J")) << Visible(line->Sent);
  EXPECT_TRUE(line->Sent.ends_with(kEnd + "\r\n\r\nChoice: L")) << Visible(line->Sent);
}

}  // namespace
}  // namespace quorl
