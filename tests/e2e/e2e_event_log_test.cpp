// The sysop's event log and the reports on standard error, from the real program on the
// demo BBS: one line per event with its time, node and caller, and one line on standard
// error for each silent end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demo_door_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kWait = 20;  // seconds; generous for the sanitizer build
constexpr const char* kMainPrompt = "Please Select your choice";

class EventLogTest : public DemoDoorTest {
 protected:
  void Start(const std::string& node, std::vector<std::string> extra = {}) {
    // The first of two settings of one name counts, so the test's own come first.
    std::vector<std::string> settings = std::move(extra);
    const std::vector<std::string> demo = Bbs.DoorSettings();
    settings.insert(settings.end(), demo.begin(), demo.end());
    settings.push_back("QUORL_LOG=" + LogPath());
    StartDoor(node, settings);
  }

  // Waits for the text, then types the keys.
  void Answer(const std::string& text, const std::string& keys) {
    ASSERT_TRUE(Door.WaitForOutput(text, kWait, from_)) << text << "\n" << Door.Output();
    from_ = Door.Output().size();
    ASSERT_TRUE(Door.Write(keys));
  }
  // Waits for the text after the last answer.
  ::testing::AssertionResult Shows(const std::string& text) {
    if (Door.WaitForOutput(text, kWait, from_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text << "\n" << Door.Output().substr(from_);
  }

  // From the main menu: a restore of `fileName` from volume 1 that fails, then back out of
  // the restore menu and the door.
  void RestoreThatFails(const std::string& fileName) {
    Answer(kMainPrompt, "r");
    Answer("Please Select a volume", "1");
    Answer("for restore or", fileName + "\r");
    ASSERT_TRUE(Shows("not restored from volume"));
    Answer("Press a key to continue", "x");
    Answer("Please Select a volume", "q");
    Answer(kMainPrompt, "q");
  }

  std::string LogPath() const { return (Bbs.Root().parent_path() / "events.log").string(); }

  std::vector<std::string> LogLines() const {
    std::ifstream in(LogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::size_t from_ = 0;
};

// What follows the timestamp: the node, the caller, the event and its fields.
std::string Event(const std::string& line) {
  static const std::regex kStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
  std::smatch match;
  if (!std::regex_search(line, match, kStamp)) return "no timestamp: " + line;
  return match.suffix();
}

TEST_F(EventLogTest, AVisitLogsItsStartRestoreTransferSysopKeysAndEnd) {
  Start("0");
  Answer(kMainPrompt, "r");
  Answer("Please Select a volume", "1");
  Answer("for restore or", "README.TXT\r");
  Answer("Protocol (? for list):", "z");
  ASSERT_TRUE(Shows(kMainPrompt));
  ASSERT_TRUE(Door.Write("\x1bOS"));  // F4: the level up by 5
  ASSERT_TRUE(Door.Write("\x1bOR"));  // F3: a minute more
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 6U) << ::testing::PrintToString(lines);
  const std::string who = "node=0 caller=\"DEMO CALLER\" ";
  EXPECT_EQ(Event(lines[0]), who + "event=start mode=local speed=0");
  const std::regex restore(who + R"(event=restore volume=VOL1 file=README.TXT exit=0 )" +
                           R"(restored=yes seconds=[0-9.]+)");
  EXPECT_TRUE(std::regex_match(Event(lines[1]), restore)) << lines[1];
  EXPECT_EQ(Event(lines[2]), who + "event=transfer protocol=Z command=\"sz -b " +
                                 (Bbs.Root() / "RESTORE" / "README.TXT").string() +
                                 " <COM0 >COM0\" run=\"no (local)\"");
  EXPECT_TRUE(std::regex_match(Event(lines[3]), std::regex(who + "event=level from=\\d+ to=\\d+")))
      << lines[3];
  EXPECT_EQ(Event(lines[4]), who + "event=time change=+1 adjustment=1");
  EXPECT_EQ(Event(lines[5]), who + "event=end how=\"caller quit\"");
}

// A lock directory beside the restore directory that is a link to another user's
// directory: refused, told on standard error and in the event log, and the restore goes
// on with its lock elsewhere; nothing is made where the link leads.
TEST_F(EventLogTest, ALinkedLockDirectoryIsRefusedAndReportedAndTheRestoreGoesOn) {
  const std::filesystem::path elsewhere = Bbs.Root().parent_path() / "attacker";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, Bbs.Root() / ".quorl-locks");
  Start("0");
  Answer(kMainPrompt, "r");
  Answer("Please Select a volume", "1");
  Answer("for restore or", "README.TXT\r");
  Answer("Protocol (? for list):", "z");
  ASSERT_TRUE(Shows(kMainPrompt));
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);

  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  const std::string refused =
      "lock directory " + (Bbs.Root() / ".quorl-locks").string() + " is a symbolic link";
  EXPECT_NE(Door.Errors().find("quorl: " + refused + "; the locks are kept in "), std::string::npos)
      << Door.Errors();
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3U) << ::testing::PrintToString(lines);
  EXPECT_NE(Event(lines[1]).find("event=lock-directory reason=\"" + refused), std::string::npos)
      << lines[1];
  EXPECT_NE(::testing::PrintToString(lines).find("restored=yes"), std::string::npos)
      << ::testing::PrintToString(lines);
}

TEST_F(EventLogTest, ARestoreThatFailsIsLoggedWithTheTapeExitCode) {
  Start("0");
  ASSERT_NO_FATAL_FAILURE(RestoreThatFails("NOSUCH.TXT"));
  EXPECT_EQ(Exit(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(
      Event(lines[1]),
      std::regex(R"(.* event=restore volume=VOL1 file=NOSUCH.TXT exit=[1-9]\d* restored=no )"
                 R"(seconds=[0-9.]+ reason=".*")")))
      << lines[1];
}

// ---- Why a restore failed: the tape program's last line on standard error, or why it
// could not start, on the restore event; the caller sees the usual "not restored" text.

struct ReasonCase {
  const char* Name;
  std::vector<std::string> Settings;  // before the demo's own, so they count
  const char* FileName;
  const char* Reason;  // a regular expression for the reason's value
};

std::ostream& operator<<(std::ostream& out, const ReasonCase& c) {
  return out << c.Name;
}

class RestoreReasonTest : public EventLogTest, public ::testing::WithParamInterface<ReasonCase> {
 protected:
  void SetUp() override {
    EventLogTest::SetUp();
    // A TAPE that says two things on standard error, the last with control bytes, and
    // cannot be run at all when its interpreter is missing.
    const fs::path odd = Bbs.Root().parent_path() / "oddbin";
    fs::create_directories(odd / "talks");
    fs::create_directories(odd / "broken");
    WriteProgram(
        odd / "talks" / "TAPE",
        "#!/bin/sh\necho first >&2\nprintf 'tape \\033[2Jdrive \\001offline\\r\\n\\n  \\n' "
        ">&2\nexit 3\n");
    WriteProgram(odd / "broken" / "TAPE", "#!/nonexistent/interpreter\n");
  }

  static void WriteProgram(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }
};

TEST_P(RestoreReasonTest, IsTheLastLineOnStandardErrorOrWhyTheProgramDidNotStart) {
  const ReasonCase& c = GetParam();
  std::vector<std::string> settings;
  const std::string odd = (Bbs.Root().parent_path() / "oddbin").string();
  for (std::string setting : c.Settings) {
    if (const std::size_t at = setting.find("@ODD@"); at != std::string::npos) {
      setting.replace(at, 5, odd);
    }
    settings.push_back(setting);
  }
  Start("0", settings);
  ASSERT_NO_FATAL_FAILURE(RestoreThatFails(c.FileName));
  EXPECT_EQ(Exit(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(
      Event(lines[1]),
      std::regex(std::string(R"(.* event=restore volume=VOL1 file=)") + c.FileName +
                 R"( exit=.* restored=no seconds=[0-9.]+ reason=")" + c.Reason + "\"")))
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RestoreReasonTest,
    ::testing::Values(
        ReasonCase{"NotOnTheVolume",
                   {},
                   "NOSUCH.TXT",
                   R"(TAPE: \\NOSUCH\.TXT is not on volume VOL1 \(.*VOL1\.tar\))"},
        ReasonCase{"NoTapeLibrary",
                   {"QUORL_TAPE_LIBRARY="},
                   "README.TXT",
                   R"(TAPE: QUORL_TAPE_LIBRARY is not set \(set it to the directory of the )"
                   R"(volumes\))"},
        ReasonCase{"TapeNotOnPath", {"PATH=/usr/bin:/bin"}, "README.TXT", "TAPE not found on PATH"},
        ReasonCase{"TapeCannotRun",
                   {"PATH=@ODD@/broken:/usr/bin:/bin"},
                   "README.TXT",
                   "TAPE: No such file or directory"},
        // The log shows control bytes as \xNN; the blank lines after the text do not count.
        ReasonCase{"LastLineWithControlBytes",
                   {"PATH=@ODD@/talks:/usr/bin:/bin"},
                   "README.TXT",
                   R"(tape \\x1B\[2Jdrive \\x01offline)"}),
    CaseName());

TEST_F(EventLogTest, AConfigurationErrorIsLoggedAndEndsTheVisitAsSuch) {
  Bbs.WriteFile("QUORL1.CFG", "QUORLCFG_SYS 1\r\nC:\\RESTORE\\\r\n7\r\n");
  Start("0");
  EXPECT_EQ(Exit(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
  EXPECT_NE(Event(lines[1]).find("event=config-error file=QUORL1.CFG error=\"TAPETYPE  7 "
                                 "INVALID!!\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(Event(lines[2]).find("event=end how=\"configuration error\""), std::string::npos)
      << lines[2];
}

TEST_F(EventLogTest, AnEventLogThatCannotBeOpenedIsReportedAndTheVisitGoesOn) {
  Start("0", {"QUORL_LOG=/nonexistent-dir/events.log"});
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait)) << Door.Output();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Door.Errors(),
            "quorl: QUORL_LOG=/nonexistent-dir/events.log: No such file or directory (no event "
            "log for this visit)\n");
}

// An event log that is a FIFO (no reader, or a reader that stopped reading) would hold
// the door in its open or its writes: it is refused, reported, and the visit goes on.
class FifoEventLog : public EventLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FifoEventLog, IsRefusedAndTheVisitGoesOn) {
  const bool stalledReader = GetParam();
  const std::string fifo = (Bbs.Root().parent_path() / "events.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = -1;
  int writer = -1;
  if (stalledReader) {
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(writer, block.data(), block.size()) > 0) {
    }
  }
  Start("0", {"QUORL_LOG=" + fifo});
  ASSERT_TRUE(Door.WaitForOutput(kMainPrompt, kWait)) << Door.Output();
  ASSERT_TRUE(Door.Write("q"));
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Door.Errors(),
            "quorl: QUORL_LOG=" + fifo + ": not a regular file (no event log for this visit)\n");
  if (reader >= 0) close(reader);
  if (writer >= 0) close(writer);
}

INSTANTIATE_TEST_SUITE_P(Readers, FifoEventLog, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "StalledReader" : "NoReader");
                         });

// ---- Reports on standard error for the ends the caller sees nothing of

struct SilentEndCase {
  const char* Name;
  const char* Node;
  const char* Report;
};

std::ostream& operator<<(std::ostream& out, const SilentEndCase& c) {
  return out << c.Name;
}

class SilentEndTest : public EventLogTest, public ::testing::WithParamInterface<SilentEndCase> {};

TEST_P(SilentEndTest, NamesTheNodeAndTheNodeCountOnStandardError) {
  const SilentEndCase& c = GetParam();
  Start(c.Node);
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Door.Errors(), std::string(c.Report) + "\n");
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("event=end how=\"no such node\""), std::string::npos) << lines.back();
  // The node the command line named, which is not one of this BBS's.
  EXPECT_NE(Event(lines.back()).find(std::string("node=") + c.Node + " "), std::string::npos)
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, SilentEndTest,
    ::testing::Values(
        SilentEndCase{"AboveTheLargest", "99",
                      "quorl: node 99 is not a node of this BBS (nodes are 0 to 64, NodeCount "
                      "in MAIN.CFG is 4)"},
        SilentEndCase{"Negative", "-1",
                      "quorl: node -1 is not a node of this BBS (nodes are 0 to 64, NodeCount "
                      "in MAIN.CFG is 4)"}),
    CaseName());

// ---- A remote node whose line is missing

struct LineCase {
  const char* Name;
  bool OwnUart;         // MAIN.CFG names the door's own UART driver instead of the FOSSIL
  const char* Setting;  // QUORL_COM1's value; nullptr: unset
  const char* Report;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  return out << c.Name;
}

class MissingLineTest : public EventLogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(MissingLineTest, IsOneLineOnStandardErrorEndingInAPlainLineFeed) {
  const LineCase& c = GetParam();
  if (c.OwnUart) {
    std::fstream main((Bbs.Root() / "MAIN.CFG").string(),
                      std::ios::in | std::ios::out | std::ios::binary);
    main.seekp(201);
    main.write("\0\0", 2);
  }
  std::vector<std::string> extra;
  if (c.Setting != nullptr) extra.push_back(std::string("QUORL_COM1=") + c.Setting);
  Start("1", extra);
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(Door.Errors(), std::string(c.Report) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MissingLineTest,
    ::testing::Values(LineCase{"FossilWithoutASetting", false, nullptr,
                               "quorl: no line for COM1: neither QUORL_COM1 nor QUORL_LINE is set"},
                      LineCase{"OwnUartWithoutASetting", true, nullptr,
                               "quorl: no line for COM1: neither QUORL_COM1 nor QUORL_LINE is set"},
                      LineCase{"ADeviceThatIsNotThere", false, "/nonexist",
                               "quorl: QUORL_COM1=/nonexist: No such file or directory"}),
    CaseName());

}  // namespace
}  // namespace quorl::testing
