// The event log and the host's error channel: the line format the door writes, the
// file the host appends to, and reports that stay one line whatever bytes they carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/door_clock.h"
#include "door/door_event_log.h"
#include "door/lifecycle.h"
#include "door/records.h"
#include "platform/posix/posix_event_log.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "terminal/serial/serial.h"
#include "terminal/serial/serial_driver.h"

namespace quorl {
namespace {

using testing::DoorFixture;

// ---- The door's lines

TEST(LogEvent, NamesTheNodeAndCallerAndQuotesOnlyWhatNeedsIt) {
  DoorFixture f;
  f.State.NodeNumber = 3;
  records::SetText(f.State.Caller, records::caller::CallerName, "JANE CALLER");
  // Z stays bare, while a value with spaces, an empty one and one with quotes are quoted. Inside
  // the quotes only the quote marks gain a backslash; those in the DOS path stay single.
  LogEvent(f.State, "transfer",
           {{"protocol", "Z"},
            {"command", "sz -b C:\\RESTORE\\A.TXT"},
            {"empty", ""},
            {"quote", "say \"hi\""}});
  // An ASSERT, because the next check indexes the first line.
  ASSERT_EQ(f.Events.Lines.size(), 1U);
  EXPECT_EQ(f.Events.Lines[0],
            "node=3 caller=\"JANE CALLER\" event=transfer protocol=Z "
            "command=\"sz -b C:\\RESTORE\\A.TXT\" empty=\"\" quote=\"say \\\"hi\\\"\"");
}

TEST(LogEvent, NothingIsWrittenWithoutAnEventLog) {
  DoorFixture f;
  // The event log is optional, so LogEvent has to cope with a null pointer.
  f.State.host.Events = nullptr;
  LogEvent(f.State, "start");  // must not crash
  EXPECT_TRUE(f.Events.Lines.empty());
}

TEST(LogEvent, TheFirstEndNotedIsHowTheVisitEnded) {
  DoorFixture f;
  NoteVisitEnd(f.State, "sysop hang-up F10");
  // This later reason must be dropped: the hang-up is the cause, and the lost carrier would hide
  // it in the log.
  NoteVisitEnd(f.State, "carrier lost");
  // EndProgram leaves by throwing VisitEnd, and the end event has to be written before that.
  EXPECT_THROW(EndProgram(f.State, 0), VisitEnd);
  ASSERT_EQ(f.Events.Lines.size(), 1U);
  EXPECT_EQ(f.Events.Lines[0], "node=0 caller=\"\" event=end how=\"sysop hang-up F10\"");
}

TEST(LogEvent, DurationsRunAcrossMidnight) {
  DoorFixture f;
  // From 23:59:58 the clock moves 3.5 seconds to 00:00:01.5. Counted in seconds of the day that is
  // 86398 to 1.5, a difference of -86396.5, and adding a day's 86400 gives 3.5.
  f.Clock.SetTime(23, 59, 58);
  const double start = ClockReading(f.State);
  f.Clock.Advance(3.5);
  EXPECT_DOUBLE_EQ(SecondsSince(f.State, start), 3.5);
  EXPECT_EQ(SecondsText(3.5), "3.5");
  // A whole number of seconds is written without a decimal point.
  EXPECT_EQ(SecondsText(12), "12");
}

struct ExitCase {
  const char* Name;
  platform::CommandResult Result;
  const char* Text;
};

class ExitTextTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitTextTest, SaysTheExitCodeOrWhyThereIsNone) {
  EXPECT_EQ(ExitText(GetParam().Result), GetParam().Text);
}

// Builds a result with one flag set, chosen by a pointer to member. The exit code is -1, so an
// ExitText that ignored the flag could not give the expected words.
platform::CommandResult Ended(bool platform::CommandResult::*how) {
  platform::CommandResult result;
  result.ExitCode = -1;
  result.*how = true;
  return result;
}

// NotStarted carries code 127, but the text must come from Started and not from the number.
INSTANTIATE_TEST_SUITE_P(
    Endings, ExitTextTest,
    ::testing::Values(
        ExitCase{"Exited", platform::CommandResult{.ExitCode = 3}, "3"},
        ExitCase{"NotStarted", platform::CommandResult{.ExitCode = 127, .Started = false},
                 "not started"},
        ExitCase{"TimedOut", Ended(&platform::CommandResult::TimedOut), "timed out"},
        ExitCase{"CarrierLost", Ended(&platform::CommandResult::CarrierLost), "carrier lost"},
        ExitCase{"Interrupted", Ended(&platform::CommandResult::Interrupted), "interrupted"}),
    quorl::testing::CaseName());

// A remote line that has lost its carrier.
class DeadLine : public terminal::SerialDriver {
 public:
  void Send(DoorState&, std::string_view) override {}
  int16_t KeyReady(DoorState&) override { return 0; }
  int16_t GetKey(DoorState&) override { return 0; }
  int16_t Carrier(DoorState&) override { return 0; }
  void SetDtr(DoorState&, int16_t) override {}
  void Close(DoorState&) override {}
  void ReleaseTimeSlice(DoorState&) override {}
};

TEST(LogEvent, CarrierLossIsLoggedOnceAndEndsTheVisitAsSuch) {
  DoorFixture f;
  // Sets the door up as a remote visit, so that the driver's carrier counts.
  f.State.LocalMode = 0;
  f.State.NodeNumber = 2;
  f.State.Driver = std::make_shared<DeadLine>();
  CheckCarrier(f.State);
  // The second check finds the carrier still gone and must not log it again.
  CheckCarrier(f.State);
  EXPECT_EQ(f.State.Online, 0);
  EXPECT_EQ(f.Events.Lines, std::vector<std::string>{"node=2 caller=\"\" event=carrier-lost"});
  EXPECT_EQ(f.State.EndReason, "carrier lost");
}

// ---- The host's file

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(PosixEventLog, TimestampsAreLocalIso8601WithTheOffset) {
  const char* old = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(platform::LocalTimestamp(0), "1970-01-01T00:00:00+00:00");
  // In a POSIX TZ string the sign is reversed: -5:30 lies east of UTC. The time 86400 + 3600 is
  // 01:00 UTC on 2 January, which becomes 06:30 there.
  setenv("TZ", "XST-5:30", 1);
  tzset();
  EXPECT_EQ(platform::LocalTimestamp(86400 + 3600), "1970-01-02T06:30:00+05:30");
  // An unset TZ is not the same as an empty one, so it is removed rather than set to "".
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PosixEventLog, AppendsOneLinePerEventBehindWhatIsThere) {
  testing::TempDir dir;
  const std::string path = (dir.Path() / "events.log").string();
  dir.Write("events.log", "an earlier line\n");
  // O_APPEND puts each write behind the line already there; without it the first event would
  // overwrite that line.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The clock is fixed at 0, so the timestamps are known in advance.
  platform::PosixEventLog log(
      fd, path, [] { return 0L; }, nullptr);
  setenv("TZ", "UTC0", 1);
  tzset();
  log.Append("node=1 event=start");
  // CR and ESC must come out as \x0D and \x1B, so an event can neither move the cursor nor split
  // its line. The printable "[2J" stays as it is.
  log.Append("node=1 event=end\r\x1b[2J");
  EXPECT_EQ(ReadAll(path),
            "an earlier line\n"
            "1970-01-01T00:00:00+00:00 node=1 event=start\n"
            "1970-01-01T00:00:00+00:00 node=1 event=end\\x0D\\x1B[2J\n");
}

TEST(PosixEventLog, AFullDiskIsReportedOnceAndTheDoorGoesOn) {
  // This device fails writes with ENOSPC, which gives a full disk without filling one.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> reports;
  platform::PosixEventLog log(fd, "/dev/full", nullptr,
                              [&](const std::string& line) { reports.push_back(line); });
  log.Append("first");
  log.Append("second");
  // Two failed appends, one report: the text already says that later events are lost too.
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0], "event log /dev/full: No space left on device (later events are lost too)");
}

TEST(PosixEventLog, OpenNamesTheSettingAndTheReason) {
  std::string error;
  // Failure comes back as a null log with the reason in error, not as an exception.
  EXPECT_EQ(platform::PosixEventLog::Open("/nonexistent-dir/x.log", error), nullptr);
  EXPECT_EQ(error, "QUORL_LOG=/nonexistent-dir/x.log: No such file or directory");
}

// ---- Standard error

TEST(PosixDiagnostics, AReportIsOneEscapedLineWithAPlainLineFeed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::PosixDiagnostics diagnostics(fds[1]);
  diagnostics.Report("syspaths.cfg entry C:\\\x1b[2JDATA\r");
  // The report is short enough to wait in the pipe, so the test can write first and read
  // afterwards in the same thread.
  close(fds[1]);
  char buffer[256];
  const ssize_t got = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  ASSERT_GT(got, 0);
  // The path's own backslash is not doubled; only ESC and CR are escaped, and the one raw control
  // byte is the final LF.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
            "quorl: syspaths.cfg entry C:\\\\x1B[2JDATA\\x0D\n");
}

// On the console's terminal in raw mode a bare LF would leave the next line indented;
// output processing is switched on for the report alone.
TEST(PosixDiagnostics, ARawTerminalGetsTheLineAtTheLeftMarginAndKeepsItsMode) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  // Raw mode clears OPOST, so the terminal no longer turns LF into CR LF.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  platform::PosixDiagnostics diagnostics(slave);
  diagnostics.Report("node 99 is not a node");
  // A pseudo-terminal may hand the line over in pieces: read up to its end.
  std::string seen;
  char buffer[256];
  while (seen.find('\n') == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    // Waits at most 5 seconds for each piece, so a lost report fails the test instead of hanging
    // it.
    ASSERT_EQ(poll(&ready, 1, 5000), 1) << "only " << seen;
    const ssize_t got = read(master, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  // The CR before the LF was added by the terminal, which shows that output processing was on
  // while the line was written.
  EXPECT_EQ(seen, "quorl: node 99 is not a node\r\n");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // The flag must be off again, or the door's own raw output would be altered from here on.
  EXPECT_EQ(after.c_oflag & OPOST, 0U);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace quorl
