// The sysop's keys with the real program on a remote node, once for each serial driver:
// the sysop's console is a tmux pane, so the function keys arrive as a terminal sends them
// and pass the console's key decoder; the caller is the test, on the other side of a
// pseudo-terminal. The time and level keys redraw the status line on row 1 of the console
// (and change the caller record), a line chat reaches the caller's line both ways, and F10
// drops DTR, which closes the caller's connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "door/records.h"
#include "support/caller_line.h"
#include "support/case_name.h"
#include "support/demo_bbs.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/remote_door.h"
#include "support/tmux.h"

namespace quorl::testing {

namespace {

namespace bw = bbswriter;

// Seconds any one step may take; generous for the sanitizer build.
constexpr double kWait = 20;
constexpr const char* kMainPrompt = "Please Select your choice";
constexpr const char* kSysop = "The Sysop";  // the tree's MAIN.CFG
constexpr int16_t kLevel = 10;
constexpr int16_t kDailyMinutes = 600;

int MinuteOfDay() {
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

// The fields of the status line on the screen's first row, without their padding.
std::vector<std::string> StatusFields(const std::string& screen) {
  const std::string row = screen.substr(0, screen.find('\n'));
  const std::string bar = "\xE2\x94\x82";  // character 179 shown as UTF-8
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = row.find(bar, start);
    std::string field = row.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t first = field.find_first_not_of(' ');
    const std::size_t last = field.find_last_not_of(' ');
    fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    if (end == std::string::npos) break;
    start = end + bar.size();
  }
  return fields;
}

constexpr std::size_t kLevelField = 3;
constexpr std::size_t kTimeField = 5;

class SysopConsole : public ::testing::TestWithParam<NodeLine> {
 protected:
  void SetUp() override {
    const std::string binary = DemoBbs::DoorBinary();
    ASSERT_EQ(access(binary.c_str(), X_OK), 0) << "no door program at " << binary;
    Bbs = std::make_unique<RemoteBbs>(GetParam());
    // The caller logged on just now, with a level and a day's minutes the test knows.
    bw::NodeSpec local;
    bw::NodeSpec remote;
    remote.NodeSpeed = 38400;
    remote.CallerNumber = 1;
    remote.CallerName = "TEST CALLER";
    remote.LogonMinute = static_cast<int16_t>(MinuteOfDay());
    bw::WriteControl(Bbs->Path("NODES/control.dat"), {local, remote});
    bw::CallerSpec caller;
    caller.SecurityLevel = kLevel;
    caller.DailyMinutes = kDailyMinutes;
    caller.GraphicsMode = 1;
    bw::WriteUserFile(Bbs->Path("DATA/userfile.dat"), {caller});

    Line = std::make_unique<CallerLine>();
    std::vector<std::string> environment = {
        "PATH=" + DemoBbs::BinDir().string() + ":/usr/bin:/bin",
        "HOME=" + Bbs->Root().string(),
        "LANG=C.UTF-8",
        "QUORL_COM" + std::to_string(GetParam().Port) + "=" + Line->DevicePath(),
        "QUORL_CONSOLE_CHARSET=utf8",
        "QUORL_TAPE_LIBRARY=" + Bbs->Path("TAPES").string(),
    };
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      const std::string value = EnvironmentValue(pass);
      if (!value.empty()) environment.push_back(std::string(pass) + "=" + value);
    }
    // Standard input and output are the pane, which is not the caller's line: the console.
    Console = std::make_unique<TmuxSession>(
        Bbs->Path("tmux"), std::vector<std::string>{binary, "1"}, Bbs->Root(), environment);
    ASSERT_TRUE(Console->Started()) << Console->Error();
    ASSERT_TRUE(Line->WaitFor(kMainPrompt, kWait)) << Seen();
    ASSERT_TRUE(ConsoleShows(kMainPrompt));
  }

  void TearDown() override {
    Console.reset();  // the server goes, and the door with it
    Line.reset();
    Bbs.reset();
  }

  std::string Seen() {
    // The door's standard error is the pane, so its complaints are on the console.
    return "\n--- caller received:\n" + Visible(Line->Received()) + "\n--- console:\n" +
           (Console ? Console->History() : "");
  }

  ::testing::AssertionResult ConsoleShows(const std::string& text) {
    if (Console->WaitForText(text, kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not on the console:\n"
                                         << Console->Screen();
  }

  int16_t LevelInFile() {
    records::CallerRecord record{};
    const std::string bytes = Bbs->Read("DATA/userfile.dat");
    if (bytes.size() < record.Bytes.size()) return -1;
    std::copy_n(bytes.begin(), record.Bytes.size(), record.Bytes.begin());
    return records::Get(record, records::caller::SecurityLevel);
  }

  std::unique_ptr<RemoteBbs> Bbs;
  std::unique_ptr<CallerLine> Line;
  std::unique_ptr<TmuxSession> Console;
};

// The minutes left fall by one at every minute of the clock. A redraw happens between
// two readings of the clock's minute, so the minutes it shows lie between the value at
// the later reading and the value at the earlier one.
long ClockMinute() {
  using namespace std::chrono;
  return duration_cast<minutes>(system_clock::now().time_since_epoch()).count();
}

struct MinuteSpan {
  long First = 0;
  long Last = 0;
};

// Whether `shown` can be the minutes left of a redraw within `now`, when `base` was shown
// by a redraw within `then` and the time keys have added `change` since.
bool MinutesLeftFit(const std::string& field, int base, int change, MinuteSpan then,
                    MinuteSpan now) {
  int shown = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), shown);
  if (error != std::errc() || end != field.data() + field.size()) return false;
  const long most = base + change - (now.First - then.Last);
  const long least = base + change - (now.Last - then.First);
  return shown >= least && shown <= most;
}

struct StatusKey {
  const char* Key;  // tmux's name
  int TimeChange;
  int LevelChange;
};

constexpr StatusKey kStatusKeys[] = {
    {"F3", 1, 0}, {"F3", 1, 0}, {"S-F3", -1, 0}, {"F4", 0, 5}, {"S-F4", 0, -5}, {"S-F4", 0, -5},
};

TEST_P(SysopConsole, TimeAndLevelKeysRedrawTheStatusLineAndTheLevelIsInTheCallerRecord) {
  // The first redraw is told apart by its level; the minutes left it shows are the base
  // that the time keys, and the minutes of the clock, then change.
  MinuteSpan first{ClockMinute(), 0};
  ASSERT_TRUE(Console->SendKeys({"F4"}));
  int level = kLevel + 5;
  std::vector<std::string> fields;
  ASSERT_TRUE(Console->WaitFor(
      [&](const std::string& screen) {
        fields = StatusFields(screen);
        return fields.size() == 10 && fields[kLevelField] == std::to_string(level);
      },
      kWait))
      << Console->Screen();
  first.Last = ClockMinute();
  EXPECT_EQ(LevelInFile(), level);
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[1], "TEST CALLER");
  EXPECT_EQ(fields[6], "38400") << "the node record's speed";
  const int base = std::stoi(fields[kTimeField]);
  ASSERT_GT(base, kDailyMinutes - 5);
  const std::size_t before = Line->Received().size();

  int change = 0;
  for (const StatusKey& k : kStatusKeys) {
    SCOPED_TRACE(k.Key);
    change += k.TimeChange;
    level += k.LevelChange;
    const long pressed = ClockMinute();
    ASSERT_TRUE(Console->SendKeys({k.Key}));
    ASSERT_TRUE(Console->WaitFor(
        [&](const std::string& screen) {
          fields = StatusFields(screen);
          return fields.size() == 10 && fields[kLevelField] == std::to_string(level) &&
                 MinutesLeftFit(fields[kTimeField], base, change, first, {pressed, ClockMinute()});
        },
        kWait))
        << "expected " << base + change << " minutes (less the minutes of the clock since) "
        << "and level " << level << "\n"
        << Console->Screen();
    EXPECT_EQ(LevelInFile(), level);
  }

  // The status line is the sysop's alone, and the prompt goes on waiting.
  Line->Drain(0.2);
  EXPECT_EQ(Line->Received().size(), before) << Visible(Line->Received().substr(before));
  Line->Type("L");
  EXPECT_TRUE(Line->WaitFor("QUORL List Menu", kWait)) << Seen();
}

TEST_P(SysopConsole, LineChatReachesTheCallerBothWaysAndEndsAtTheWaitingPrompt) {
  ASSERT_TRUE(Console->SendKeys({"F1"}));
  ASSERT_TRUE(Line->WaitFor(std::string("Entering Chat Mode With ") + kSysop, kWait)) << Seen();
  ASSERT_TRUE(ConsoleShows(std::string("Entering Chat Mode With ") + kSysop));

  ASSERT_TRUE(Console->Type("hello caller"));
  EXPECT_TRUE(Line->WaitFor("hello caller", kWait)) << Seen();
  Line->Type(" hi sysop");
  EXPECT_TRUE(ConsoleShows("hello caller hi sysop"));

  ASSERT_TRUE(Console->SendKeys({"F1"}));
  ASSERT_TRUE(Line->WaitFor("\r\nChat Mode Terminated.\r\n", kWait)) << Seen();
  EXPECT_TRUE(Line->WaitFor(kMainPrompt, kWait)) << Seen();
  EXPECT_TRUE(Console->WaitFor(
      [](const std::string& screen) {
        const std::size_t end = screen.find("Chat Mode Terminated.");
        return end != std::string::npos && screen.find(kMainPrompt, end) != std::string::npos;
      },
      kWait))
      << Console->Screen();

  // The prompt takes its answer again.
  Line->Type("Q");
  EXPECT_TRUE(Line->WaitFor("Returning you to QUORL TEST BBS", kWait)) << Seen();
  EXPECT_EQ(Console->WaitForExit(kWait), 0) << Console->Error();
}

// A caller in the split-screen chat sends a window title and a screen clear: the sysop's
// terminal shows them as characters and keeps its title and the chat's frame, while the
// caller's own echo carries the bytes as they were typed.
TEST_P(SysopConsole, SplitScreenChatDrawsTheCallersControlSequencesAtTheConsole) {
  const std::string title = Console->PaneTitle();
  ASSERT_TRUE(Console->SendKeys({"S-F1"}));
  ASSERT_TRUE(ConsoleShows(" TEST CALLER "));
  Line->Type("\x1b]2;PWNED\x07\x1b[2Jhi");
  // ESC drawn as its PC glyph, an arrow; BEL as a bullet.
  EXPECT_TRUE(ConsoleShows("\u2190]2;PWNED\u2022\u2190[2Jhi"));
  EXPECT_TRUE(ConsoleShows(" The Sysop ")) << "the caller cleared the sysop's screen";
  EXPECT_EQ(Console->PaneTitle(), title);
  // Each echoed key follows the cursor move to its place in the caller's window.
  EXPECT_TRUE(Line->WaitFor("\x1b[13;1H\x1b\x1b[13;2H]", kWait)) << Seen();
  EXPECT_TRUE(Line->WaitFor("\x1b[13;10H\x07\x1b[13;11H\x1b", kWait)) << Seen();

  ASSERT_TRUE(Console->SendKeys({"Escape"}));
  EXPECT_TRUE(Line->WaitFor("Chat Mode Terminated.", kWait)) << Seen();
}

TEST_P(SysopConsole, F10DropsDtrWhichClosesTheCallersConnection) {
  ASSERT_TRUE(Console->SendKeys({"F10"}));
  EXPECT_TRUE(Line->WaitForHangUp(kWait)) << Seen();
  EXPECT_EQ(Console->WaitForExit(kWait), 0) << Console->Error() << Seen();
  // No message; the loss of the line is logged once, as for a caller who hangs up.
  EXPECT_EQ(Line->Received().find("Returning you to"), std::string::npos) << Seen();
  const std::string log = Bbs->Read("DATA/bbs.log");
  EXPECT_EQ(CountLines(log, "Carrier Lost!"), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(Drivers, SysopConsole,
                         ::testing::Values(kFossilLine, kChannelLine, kUartLine), CaseName());

}  // namespace
}  // namespace quorl::testing
