#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/menus.h"
#include "bbs_writer/bbs_writer.h"
#include "platform/posix/posix_restore_notes.h"
#include "support/case_name.h"
#include "support/menu_fixture.h"
#include "support/occurrences.h"
#include "support/passed_screens.h"

namespace quorl::testing {
namespace {

const std::string kEsc = "\x1b";
const std::string kClear = kEsc + "[2J";
const std::string kPatience = "This could take as long as three minutes...  Please be Patient\r\n";

std::string Erase(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\b \b";
  return out;
}

// What follows the first occurrence of the marker, or a note that it is missing.
std::string After(const std::string& out, const std::string& marker) {
  const std::size_t at = out.find(marker);
  if (at == std::string::npos) return "<missing: " + marker + ">";
  return out.substr(at + marker.size());
}

// A plain caller with the default protocol Z at the restore menu; volume 1 is VOL1
// ("Documents", path \DOCS\, id VOL1), volume 2 is VOL2 (path \DIR2\, id ID2).
class RestoreMenuTest : public ::testing::Test {
 protected:
  RestoreMenuTest() {
    f.UseGraphicsMode(0);
    f.AddVolumes(2);
    s.Volumes[0] = TapeVolume{"VOL1", "Documents", "VOL1", "\\DOCS\\", "LISTS\\VOL1.LST"};
    f.Caller.DefaultProtocol = "Z";
    f.WriteVisit();
    bbswriter::WriteDownloads(f.Dir.Path() / "download.cfg",
                              {{"Z", "Zmodem", 0, "dsz port %1 sz %3"}});
    f.Dir.Write("C/RESTORE/placeholder", "");
    s.host.TapeTimeoutSeconds = 321;
  }

  // The tape command leaves this file behind (a path below the temporary directory), or
  // nothing when it is empty; the run ends in time unless told otherwise. What the
  // restore directory held when the tape command started, and what the console showed
  // when "del" ran, are kept for the test.
  void RestoreBrings(const std::string& hostFile, const std::string& contents,
                     bool timedOut = false) {
    f.Commands.Action = [this, hostFile, contents, timedOut](std::string_view line) {
      platform::CommandResult result;
      if (line.substr(0, 5) == "TAPE ") {
        NamesAtTape = RestoreDirNames();
        if (!hostFile.empty()) f.Dir.Write(hostFile, contents);
        result.TimedOut = timedOut;
      }
      if (line.substr(0, 4) == "del ") OutputAtDel = f.Console.Output;
      return result;
    };
  }

  std::vector<std::string> RestoreDirNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.Dir.Path() / "C" / "RESTORE")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  MenuFixture f;
  DoorState& s = f.State;
  std::vector<std::string> NamesAtTape;
  std::string OutputAtDel;
};

TEST_F(RestoreMenuTest, DrawsTheMenuAndReturnsOnQ) {
  f.Answer("Q");
  RestoreMenu(s);
  const std::string expected = kClear +
                               "                          QUORL Restore Menu\r\n"
                               "\r\n"
                               " ( #)  VOLUME      DESCRIPTION \r\n"
                               "\r\n"
                               " ( 1)  VOL1  Documents\r\n"
                               " ( 2)  VOL2  Description 2\r\n"
                               "\r\n"
                               " ( Q)              Quit to Main Menu\r\n"
                               "\r\n"
                               "  Please Select a volume NUMBER -=> Q\r\n";
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(expected));
  EXPECT_TRUE(f.Commands.Lines.empty());
}

TEST_F(RestoreMenuTest, RestoredFileIsAnnouncedSentAndDeletedInTheCaseTyped) {
  RestoreBrings("C/RESTORE/readme.txt", "hello");
  f.Answer("1readme.txt\r\r");
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  ASSERT_EQ(f.Commands.Lines.size(), 2u);
  EXPECT_EQ(f.Commands.Lines[0], "TAPE RESTORE \\DOCS\\readme.txt C:\\RESTORE\\ /o/p/v=VOL1 >NUL:");
  EXPECT_EQ(f.Commands.Options[0].TimeoutSeconds, 321);
  EXPECT_EQ(f.Commands.Lines[1], "del C:\\RESTORE\\readme.txt");
  // A local visit only shows the transfer command; the menu then returns.
  EXPECT_EQ(Visible(After(out, kPatience)),
            Visible(kClear + "readme.txt has been restored prepare to download\r\n" +
                    "\r\nProtocol (? for list) [Enter=Zmodem]:\r\r\n" +
                    "\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n" +
                    "dsz port 0 sz C:\\RESTORE\\readme.txt\r\n"));
  EXPECT_EQ(Occurrences(out, "QUORL Restore Menu"), 1u);
  EXPECT_FALSE(f.Answers.KeysLeft());
  // The file is deleted only once the transfer is over.
  EXPECT_NE(OutputAtDel.find("dsz port 0 sz C:\\RESTORE\\readme.txt\r\n"), std::string::npos)
      << Visible(OutputAtDel);
}

// A file of that name left from an earlier run is cleared away before the tape runs, so
// the file that is sent is the one the tape brought back.
TEST_F(RestoreMenuTest, AnOldFileOfTheNameIsRemovedBeforeTheTapeRuns) {
  f.Dir.Write("C/RESTORE/README.TXT", "old");
  RestoreBrings("C/RESTORE/readme.txt", "new");
  f.Answer("1readme.txt\r\r");
  RestoreMenu(s);
  EXPECT_EQ(NamesAtTape, std::vector<std::string>{"placeholder"});
  ASSERT_EQ(f.Commands.Lines.size(), 2u);
  EXPECT_EQ(f.Commands.Lines[1], "del C:\\RESTORE\\readme.txt");
}

// ---- another node restoring the same name

// Another node of the same BBS: its own file system, the same lock files.
struct OtherNode {
  explicit OtherNode(MenuFixture& f)
      : Files(f.Dir.Path().string(), [&f](char drive) -> std::optional<std::string> {
          if (drive != 'C') return std::nullopt;
          return (f.Dir.Path() / "C").string();
        }) {
    Files.SetLockDirectory((f.Dir.Path() / "locks").string());
  }
  platform::PosixFileSystem Files;
};

// Waits like the fixture's, noting each wait. Once the restore has begun (its notice is
// shown) the other node lets go of its name after `holdFor` waits, and no key is handed
// out while it holds it.
class WaitWhileHeld : public platform::InputWait {
 public:
  WaitWhileHeld(MenuFixture& f, std::unique_ptr<platform::NameLock> held, int holdFor)
      : f_(f), held_(std::move(held)), holdFor_(holdFor) {}
  void WaitForInput(int maxMilliseconds) override {
    if (held_ == nullptr || f_.Console.Output.find(kPatience) == std::string::npos) {
      return f_.Answers.WaitForInput(maxMilliseconds);
    }
    Longest = std::max(Longest, maxMilliseconds);
    ++WaitsWhileHeld;
    f_.Clock.Advance(maxMilliseconds / 1000.0);
    if (WaitsWhileHeld >= holdFor_) held_.reset();
  }
  bool Held() const { return held_ != nullptr; }
  int WaitsWhileHeld = 0;
  int Longest = 0;

 private:
  MenuFixture& f_;
  std::unique_ptr<platform::NameLock> held_;
  int holdFor_;
};

// The other node holds the name, spelt its own way: this node waits before it removes
// anything, then restores as usual; the caller sees the screens of any restore.
TEST_F(RestoreMenuTest, SameNameOnAnotherNodeIsWaitedForBeforeTheRemoval) {
  OtherNode other(f);
  auto held = other.Files.TryLockName("c:\\restore\\.\\README.TXT");
  ASSERT_NE(held, nullptr);
  f.Dir.Write("C/RESTORE/README.TXT", "the other node's copy");
  WaitWhileHeld wait(f, std::move(held), 40);
  s.host.Wait = &wait;
  bool heldAtTape = true;
  f.Commands.Action = [&](std::string_view line) {
    if (line.substr(0, 5) == "TAPE ") {
      heldAtTape = wait.Held();
      f.Dir.Write("C/RESTORE/readme.txt", "ours");
    }
    return platform::CommandResult{};
  };
  f.Answer("1readme.txt\r\r");
  const double start = f.Clock.Now;
  RestoreMenu(s);

  EXPECT_FALSE(heldAtTape) << "the tape ran while the other node held the name";
  EXPECT_EQ(wait.WaitsWhileHeld, 40);
  EXPECT_LE(wait.Longest, 50);
  EXPECT_GE(f.Clock.Now - start, 40 * 0.05 - 1e-9) << "the wait runs on the clock";
  ASSERT_EQ(f.Commands.Lines.size(), 2u);
  EXPECT_EQ(Visible(After(f.TakeOutput(), kPatience)),
            Visible(kClear + "readme.txt has been restored prepare to download\r\n" +
                    "\r\nProtocol (? for list) [Enter=Zmodem]:\r\r\n" +
                    "\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n" +
                    "dsz port 0 sz C:\\RESTORE\\readme.txt\r\n"));
  // Held by this node until its "del": the other node cannot take it meanwhile.
  EXPECT_NE(other.Files.TryLockName("C:\\RESTORE\\README.TXT"), nullptr) << "released at the end";
}

// The caller's time runs out while the other node holds the name: nothing of the other
// node's copy is touched and no tape runs.
TEST_F(RestoreMenuTest, VisitThatEndsWhileTheNameIsHeldTouchesNothing) {
  OtherNode other(f);
  auto held = other.Files.TryLockName("C:\\RESTORE\\README.TXT");
  ASSERT_NE(held, nullptr);
  f.Dir.Write("C/RESTORE/README.TXT", "the other node's copy");
  WaitWhileHeld wait(f, std::move(held), 1000000);
  s.host.Wait = &wait;
  f.Answer("1readme.txt\r");
  RestoreMenu(s);

  EXPECT_EQ(s.Online, 0);
  EXPECT_NE(f.TakeOutput().find("Time Expired."), std::string::npos);
  EXPECT_TRUE(f.Commands.Lines.empty());
  EXPECT_EQ(f.Dir.Read("C/RESTORE/README.TXT"), "the other node's copy");
  EXPECT_TRUE(wait.Held());
}

// A holder that never lets go (another user's flock, a hung node) keeps the caller only
// until the lock time limit: then the "not restored" path, no tape run, nothing of the
// holder's copy touched, and the event log says why.
TEST_F(RestoreMenuTest, ANameHeldPastTheLockLimitCountsAsNotRestored) {
  s.host.LockTimeoutSeconds = 30;
  OtherNode other(f);
  auto held = other.Files.TryLockName("C:\\RESTORE\\README.TXT");
  ASSERT_NE(held, nullptr);
  f.Dir.Write("C/RESTORE/README.TXT", "the other node's copy");
  // Holds the name for good; the caller's keys come again once the restore has failed.
  struct HoldsForGood : WaitWhileHeld {
    HoldsForGood(MenuFixture& fixture, std::unique_ptr<platform::NameLock> name)
        : WaitWhileHeld(fixture, std::move(name), 1000000), Fixture(fixture) {}
    void WaitForInput(int maxMilliseconds) override {
      if (Fixture.Console.Output.find("not restored") != std::string::npos) {
        return Fixture.Answers.WaitForInput(maxMilliseconds);
      }
      WaitWhileHeld::WaitForInput(maxMilliseconds);
    }
    MenuFixture& Fixture;
  };
  HoldsForGood wait(f, std::move(held));
  s.host.Wait = &wait;
  f.Answer("1readme.txt\r\rQ");
  RestoreMenu(s);

  EXPECT_EQ(s.Online, 1);
  EXPECT_TRUE(f.Commands.Lines.empty()) << "no tape ran";
  EXPECT_EQ(f.Dir.Read("C/RESTORE/README.TXT"), "the other node's copy");
  EXPECT_TRUE(wait.Held());
  EXPECT_GE(wait.WaitsWhileHeld, 600) << "30 seconds of 50 ms waits";
  EXPECT_LE(wait.WaitsWhileHeld, 601);
  const std::string shown = After(f.TakeOutput(), kPatience);
  EXPECT_NE(shown.find(" readme.txt"), std::string::npos) << Visible(shown);
  EXPECT_NE(shown.find(" not restored from volume "), std::string::npos) << Visible(shown);
  ASSERT_FALSE(f.Events.Lines.empty());
  const std::string& line = f.Events.Lines.back();
  EXPECT_NE(line.find("event=lock-timeout volume=VOL1 file=readme.txt limit=30 reason="),
            std::string::npos)
      << line;
}

TEST_F(RestoreMenuTest, OtherNamesAreNotHeldUp) {
  OtherNode other(f);
  auto held = other.Files.TryLockName("C:\\RESTORE\\OTHER.TXT");
  ASSERT_NE(held, nullptr);
  RestoreBrings("C/RESTORE/readme.txt", "ours");
  f.Answer("1readme.txt\r\r");
  RestoreMenu(s);
  ASSERT_EQ(f.Commands.Lines.size(), 2u);
  EXPECT_EQ(other.Files.TryLockName("C:\\RESTORE\\OTHER.TXT"), nullptr);
}

TEST_F(RestoreMenuTest, FileNamePromptShowsWhatIsTyped) {
  RestoreBrings("C/RESTORE/A.TXT", "x");
  f.Answer("1A.TXT\r\r");
  RestoreMenu(s);
  EXPECT_EQ(Visible(After(f.TakeOutput(), "-=> 1\r\n")),
            Visible("\r\nPlease enter FILENAME for restore or 'Q' to exit\r\n"
                    "(NO wildcards allowed) A.TXT\r\n"
                    "\r\n" +
                    kPatience + kClear + "A.TXT has been restored prepare to download\r\n" +
                    "\r\nProtocol (? for list) [Enter=Zmodem]:\r\r\n" +
                    "\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n" +
                    "dsz port 0 sz C:\\RESTORE\\A.TXT\r\n"));
}

// A caller of graphics mode 3 gets the colour codes as bytes: a refused name, a failed
// restore and a restored file, byte for byte.
TEST_F(RestoreMenuTest, PassThroughCallerSeesEveryScreenWithItsCodes) {
  using passed::C;
  auto line = f.GoRemote();
  f.UseGraphicsMode(3);
  f.Commands.Action = [this](std::string_view command) {
    if (command.find("TAPE RESTORE \\DOCS\\ok.txt ") == 0) f.Dir.Write("C/RESTORE/ok.txt", "ok");
    return platform::CommandResult{};
  };
  f.Answer("1bad*\rreadme.txt\r 1ok.txt\r\r");
  RestoreMenu(s);

  const std::vector<std::pair<std::string, std::string>> volumes = {{"VOL1", "Documents"},
                                                                    {"VOL2", "Description 2"}};
  const std::string clear = C(0) + C(1) + kClear;
  auto asked = [&](const std::string& typed) {
    return "\r\n" + C(2) + "Please enter " + C(30) + "FILENAME " + C(2) + "for restore or '" +
           C(6) + "Q" + C(2) + "' to exit\r\n" + C(2) + "(" + C(6) + "NO" + C(2) +
           " wildcards allowed) " + C(30) + typed + C(1) + "\r\n\r\n" + C(1);
  };
  const std::string patience = "\r\n" + C(2) + "This could take as long as three minutes...  " +
                               C(30) + "Please be Patient\r\n";
  const std::string pause = "Press a key to continue";
  const std::string expected =
      passed::VolumeChoice("QUORL Restore Menu", volumes, "1") + asked("bad*") + C(6) +
      "ILLEGAL FILENAME:" + C(30) + "  Try again\r\n" + asked("readme.txt") + patience + clear +
      "\r\n" + C(6) + "ERROR:" + C(2) + "  File" + C(30) + " readme.txt" + C(2) +
      " not restored from volume " + C(2) + "VOL1\r\n" +
      "        Check file name spelling and volume selection\r\n" + "\r\n" + pause +
      Erase(pause.size()) + passed::VolumeChoice("QUORL Restore Menu", volumes, "1") +
      asked("ok.txt") + patience + clear + C(30) + "ok.txt" + C(2) +
      " has been restored prepare to download\r\n" + "\r\n" +
      passed::FramedPrompt(C(2) + "Protocol (? for list) [Enter=Zmodem]", 36, 1) + "\r" + C(1) +
      "\r\n\r\n" + "\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n" + "\r\n";
  EXPECT_EQ(Visible(line->Sent), Visible(expected));
  EXPECT_EQ(f.Commands.Lines, (std::vector<std::string>{
                                  "TAPE RESTORE \\DOCS\\readme.txt C:\\RESTORE\\ /o/p/v=VOL1 >NUL:",
                                  "TAPE RESTORE \\DOCS\\ok.txt C:\\RESTORE\\ /o/p/v=VOL1 >NUL:",
                                  "dsz port 0 sz C:\\RESTORE\\ok.txt", "del C:\\RESTORE\\ok.txt"}));
}

// ---- the tape command

struct CommandCase {
  const char* Name;
  std::string keys;  // volume number and file name
  std::string command;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.Name;
}

class TapeCommand : public RestoreMenuTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TapeCommand, JoinsVolumePathNameRestoreDirectoryAndVolumeId) {
  const CommandCase& c = GetParam();
  RestoreBrings("", "");
  f.Answer(c.keys + "\r" + " " + "Q");  // not restored: the pause, then quit
  RestoreMenu(s);
  EXPECT_EQ(f.Commands.Lines, std::vector<std::string>{c.command});
  EXPECT_FALSE(f.Answers.KeysLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TapeCommand,
    ::testing::Values(
        CommandCase{"LowerCaseName", "1readme.txt",
                    "TAPE RESTORE \\DOCS\\readme.txt C:\\RESTORE\\ /o/p/v=VOL1 >NUL:"},
        CommandCase{"SecondVolume", "2X.Y",
                    "TAPE RESTORE \\DIR2\\X.Y C:\\RESTORE\\ /o/p/v=ID2 >NUL:"},
        CommandCase{"DollarSignIsPlainText", "1A$B",
                    "TAPE RESTORE \\DOCS\\A$B C:\\RESTORE\\ /o/p/v=VOL1 >NUL:"},
        CommandCase{"EveryAllowedMark", "1A$B!#-_.TXT",
                    "TAPE RESTORE \\DOCS\\A$B!#-_.TXT C:\\RESTORE\\ /o/p/v=VOL1 >NUL:"},
        CommandCase{"DotWithNothingAfterIt", "1a.",
                    "TAPE RESTORE \\DOCS\\a. C:\\RESTORE\\ /o/p/v=VOL1 >NUL:"}),
    CaseName());

// ---- a restore that did not work

struct FailureCase {
  const char* Name;
  std::string restoreDir;
  std::string brings;  // the file the tape command leaves, "" for none
  std::string contents;
  bool timedOut;
  std::string stale = "";  // a file in C:\RESTORE\ before the run, "" for none
  std::vector<std::string> left = {"placeholder"};  // C:\RESTORE\ afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.Name;
}

class NotRestored : public RestoreMenuTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NotRestored, IsReportedAndLeadsBackToTheVolumeChoice) {
  const FailureCase& c = GetParam();
  s.RestoreDir = c.restoreDir;
  if (!c.stale.empty()) f.Dir.Write("C/RESTORE/" + c.stale, "left by a crash");
  RestoreBrings(c.brings, c.contents, c.timedOut);
  f.Answer("1readme.txt\r Q");
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  const std::string pause = "Press a key to continue";
  const std::string report =
      kClear + "\r\n" + "ERROR:  File readme.txt not restored from volume VOL1\r\n" +
      "        Check file name spelling and volume selection\r\n" + "\r\n" + pause +
      Erase(pause.size()) + kClear + "                          QUORL Restore Menu\r\n";
  EXPECT_EQ(Visible(After(out, kPatience).substr(0, report.size())), Visible(report));
  EXPECT_EQ(f.Commands.Lines.size(), 1u);  // no transfer, nothing to delete
  EXPECT_EQ(out.find("Ready to Send"), std::string::npos);
  EXPECT_FALSE(f.Answers.KeysLeft());
  if (c.restoreDir == "C:\\RESTORE\\") {
    EXPECT_EQ(NamesAtTape, std::vector<std::string>{"placeholder"});
  }
  EXPECT_EQ(RestoreDirNames(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, NotRestored,
    ::testing::Values(
        FailureCase{"NoFileCameBack", "C:\\RESTORE\\", "", "", false},
        FailureCase{"RestoreDirectoryMissing", "C:\\NOWHERE\\", "", "", false},
        FailureCase{"RestoreDriveMissing", "D:\\RESTORE\\", "", "", false},
        FailureCase{"EmptyFileCameBack",
                    "C:\\RESTORE\\",
                    "C/RESTORE/readme.txt",
                    "",
                    false,
                    "",
                    {"placeholder", "readme.txt"}},
        FailureCase{"TapeRunOverstayedItsTime", "C:\\RESTORE\\", "C/RESTORE/readme.txt", "partial",
                    true},
        FailureCase{"StaleFileFromACrash", "C:\\RESTORE\\", "", "", false, "readme.txt"},
        FailureCase{"StaleFileInAnotherCase", "C:\\RESTORE\\", "", "", false, "README.TXT"},
        FailureCase{"StaleFileAndOverstayedRun", "C:\\RESTORE\\", "", "", true, "readme.txt"}),
    CaseName());

// A caller who hangs up while the tape program runs: the run is watched through the
// carrier check, which the tape program's wait asks; the partial copy is removed, the
// loss logged once, and the visit ends without a "not restored" screen for nobody.
TEST_F(RestoreMenuTest, HangUpDuringTheTapeRunEndsItAndLeavesNoCopy) {
  auto line = f.GoRemote();
  bool presentBefore = false;
  bool presentAfter = true;
  f.Commands.OptionsAction = [&](std::string_view command,
                                 const platform::CommandOptions& options) {
    platform::CommandResult result;
    if (command.substr(0, 5) != "TAPE ") return result;
    f.Dir.Write("C/RESTORE/readme.txt", "part of it");
    if (!options.CarrierPresent) return result;
    presentBefore = options.CarrierPresent();
    line->CarrierPresent = 0;
    presentAfter = options.CarrierPresent();
    result.CarrierLost = true;
    result.ExitCode = 128 + 15;
    result.Reason = "TAPE: ended";
    return result;
  };
  f.Answer("1readme.txt\r");
  RestoreMenu(s);

  EXPECT_TRUE(presentBefore);
  EXPECT_FALSE(presentAfter);
  ASSERT_EQ(f.Commands.Options.size(), 1u);
  EXPECT_TRUE(f.Commands.Options[0].CarrierLossEndsProgram);
  EXPECT_EQ(s.Online, 0);
  EXPECT_FALSE(f.Dir.Exists("C/RESTORE/readme.txt"));
  EXPECT_EQ(f.Commands.Lines.size(), 1u) << "nothing is sent";
  EXPECT_EQ(Occurrences(f.Dir.Read(MenuFixture::kLogFile), "Carrier Lost!"), 1u);
  ASSERT_EQ(f.Events.Lines.size(), 2u) << ::testing::PrintToString(f.Events.Lines);
  EXPECT_NE(f.Events.Lines[0].find("event=carrier-lost"), std::string::npos);
  EXPECT_NE(f.Events.Lines[1].find("event=restore volume=VOL1 file=readme.txt exit=\"carrier "
                                   "lost\" restored=no seconds="),
            std::string::npos)
      << f.Events.Lines[1];
  EXPECT_TRUE(f.Events.Lines[1].ends_with(" reason=\"TAPE: ended\"")) << f.Events.Lines[1];
}

// The tape program's last word on standard error goes on the restore event, whatever the
// outcome; without one the event has no reason field.
TEST_F(RestoreMenuTest, RestoreEventCarriesTheProgramsReason) {
  f.Commands.Action = [this](std::string_view command) {
    platform::CommandResult result;
    if (command.substr(0, 5) == "TAPE ") {
      result.ExitCode = 1;
      result.Reason = "TAPE: \\DOCS\\readme.txt is not on volume VOL1";
    }
    return result;
  };
  f.Answer("1readme.txt\r Q");
  RestoreMenu(s);
  ASSERT_EQ(f.Events.Lines.size(), 1u);
  EXPECT_TRUE(f.Events.Lines[0].ends_with(
      " restored=no seconds=0 reason=\"TAPE: \\DOCS\\readme.txt is not on volume VOL1\""))
      << f.Events.Lines[0];
  RestoreBrings("C/RESTORE/readme.txt", "hello");
  f.Answer("1readme.txt\r\r");
  RestoreMenu(s);
  ASSERT_GE(f.Events.Lines.size(), 2u);
  EXPECT_TRUE(f.Events.Lines[1].ends_with(" restored=yes seconds=0")) << f.Events.Lines[1];
}

// ---- the note of the restored copy, and the clean-up after a crash

// The copy is noted from before the tape run until its "del", and only then.
TEST_F(RestoreMenuTest, RestoredCopyIsNotedWhileItExists) {
  platform::PosixRestoreNotes notes(f.DriveFiles);
  s.NodeNumber = 2;
  s.host.Notes = &notes;
  std::optional<std::string> atTape, atDel;
  f.Commands.Action = [&](std::string_view line) {
    if (line.substr(0, 5) == "TAPE ") {
      atTape = notes.Noted(s.RestoreDir, 2);
      f.Dir.Write("C/RESTORE/readme.txt", "hello");
    }
    if (line.substr(0, 4) == "del ") atDel = notes.Noted(s.RestoreDir, 2);
    return platform::CommandResult{};
  };
  f.Answer("1readme.txt\r\r");
  RestoreMenu(s);
  EXPECT_EQ(atTape, std::optional<std::string>("readme.txt"));
  EXPECT_EQ(atDel, std::optional<std::string>("readme.txt"));
  EXPECT_EQ(notes.Noted(s.RestoreDir, 2), std::nullopt) << "the note outlived the copy";
  // A failed run clears it too.
  RestoreBrings("", "");
  f.Answer("1other.txt\r Q");
  RestoreMenu(s);
  EXPECT_EQ(notes.Noted(s.RestoreDir, 2), std::nullopt);
}

struct LeftoverCase {
  const char* Name;
  const char* Noted;      // the name in this node's note
  bool OtherNodeHoldsIt;  // another node restores that name right now
  bool Removed;           // C:\RESTORE\readme.txt is gone afterwards
};

std::ostream& operator<<(std::ostream& os, const LeftoverCase& c) {
  return os << c.Name;
}

class CopyLeftByACrash : public RestoreMenuTest,
                         public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(CopyLeftByACrash, IsRemovedAtTheNextStartOfTheNode) {
  const LeftoverCase& c = GetParam();
  platform::PosixRestoreNotes notes(f.DriveFiles);
  s.NodeNumber = 2;
  s.host.Notes = &notes;
  f.Dir.Write("C/RESTORE/readme.txt", "left by a crash");
  f.Dir.Write("C/userfile.dat", "not the door's to delete");
  ASSERT_TRUE(notes.Note(s.RestoreDir, 2, c.Noted));
  OtherNode other(f);
  std::unique_ptr<platform::NameLock> held;
  if (c.OtherNodeHoldsIt) held = other.Files.TryLockName("C:\\RESTORE\\README.TXT");

  RemoveCopyLeftByACrash(s);

  EXPECT_EQ(f.Dir.Exists("C/RESTORE/readme.txt"), !c.Removed);
  EXPECT_TRUE(f.Dir.Exists("C/userfile.dat"));
  EXPECT_EQ(notes.Noted(s.RestoreDir, 2), std::nullopt) << "the note is done with";
  const std::vector<std::string> expected =
      c.Removed ? std::vector<std::string>{"node=2 caller=\"ADA CALLER\" event=stale-copy file=readme.txt "
                                           "removed=yes"}
                : std::vector<std::string>{};
  EXPECT_EQ(f.Events.Lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, CopyLeftByACrash,
    ::testing::Values(LeftoverCase{"PlainName", "readme.txt", false, true},
                      LeftoverCase{"AnotherNodesCopyNow", "readme.txt", true, false},
                      LeftoverCase{"NotAPlainName", "..\\userfile.dat", false, false},
                      LeftoverCase{"ADevice", "CON", false, false}),
    CaseName());

TEST_F(RestoreMenuTest, NoNoteMeansNothingToRemove) {
  platform::PosixRestoreNotes notes(f.DriveFiles);
  s.host.Notes = &notes;
  f.Dir.Write("C/RESTORE/readme.txt", "another node's copy");
  RemoveCopyLeftByACrash(s);
  EXPECT_TRUE(f.Dir.Exists("C/RESTORE/readme.txt"));
  EXPECT_TRUE(f.Events.Lines.empty());
}

TEST_F(RestoreMenuTest, VisitEndingInThePauseAfterAFailureDrawsNoNewMenu) {
  RestoreBrings("", "");
  f.Answer("1readme.txt\r");  // no key for the pause: the time runs out
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  EXPECT_EQ(Occurrences(out, "QUORL Restore Menu"), 1u) << Visible(out);
  EXPECT_EQ(Occurrences(out, "Time Expired."), 1u) << Visible(out);
  EXPECT_EQ(s.Online, 0);
}

// ---- the file name prompt

class QuitAtNamePrompt : public RestoreMenuTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitAtNamePrompt, LeadsBackToTheVolumeChoice) {
  f.Answer(std::string("1") + GetParam() + "\r" + "Q");
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  EXPECT_TRUE(f.Commands.Lines.empty());
  EXPECT_EQ(Occurrences(out, "QUORL Restore Menu"), 2u) << Visible(out);
  EXPECT_EQ(Occurrences(out, "Please enter FILENAME"), 1u) << Visible(out);
  EXPECT_EQ(out.find("ILLEGAL"), std::string::npos) << Visible(out);
  EXPECT_FALSE(f.Answers.KeysLeft());
}

INSTANTIATE_TEST_SUITE_P(EitherCase, QuitAtNamePrompt, ::testing::Values("Q", "q"));

TEST_F(RestoreMenuTest, RefusedNamesAskAgainForTheSameVolume) {
  RestoreBrings("C/RESTORE/ok.txt", "data");
  f.Answer("2bad*\r\rcon\rok.txt\r\r");
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  const std::string ask =
      "\r\nPlease enter FILENAME for restore or 'Q' to exit\r\n(NO wildcards allowed) ";
  const std::string refused = "ILLEGAL FILENAME:  Try again\r\n";
  const std::string expectedStart = ask + "bad*\r\n" + refused + ask + "\r\n" + refused + ask +
                                    "con\r\n" + refused + ask + "ok.txt\r\n\r\n" + kPatience;
  EXPECT_EQ(Visible(After(out, "-=> 2\r\n").substr(0, expectedStart.size())),
            Visible(expectedStart));
  EXPECT_EQ(Occurrences(out, "QUORL Restore Menu"), 1u);
  ASSERT_EQ(f.Commands.Lines.size(), 2u);
  EXPECT_EQ(f.Commands.Lines[0], "TAPE RESTORE \\DIR2\\ok.txt C:\\RESTORE\\ /o/p/v=ID2 >NUL:");
  EXPECT_EQ(f.Commands.Lines[1], "del C:\\RESTORE\\ok.txt");
}

TEST_F(RestoreMenuTest, VisitEndingAtTheNamePromptReturnsAtOnce) {
  f.Answer("1");
  RestoreMenu(s);
  const std::string out = f.TakeOutput();
  EXPECT_TRUE(f.Commands.Lines.empty());
  EXPECT_EQ(Visible(After(out, "(NO wildcards allowed) ")), Visible("\r\nTime Expired.\r\n"));
  EXPECT_EQ(s.Online, 0);
}

// ---- plain file names

struct NameCase {
  const char* Name;
  bool plain;
};

TEST(IsPlainFileName, AcceptsOnlyEightDotThreeNamesThatAreNoDevice) {
  const NameCase cases[] = {
      // accepted
      {"README.TXT", true},
      {"readme.txt", true},
      {"A", true},
      {"12345678.123", true},
      {"12345678", true},
      {"a.", true},
      {"A$B!#-_.TXT", true},
      {"A$B", true},
      {"COM5", true},
      {"LPT4.DOC", true},
      {"CONSOLE", true},
      {"NUL1.TXT", true},
      {"X.A", true},
      // empty, too long, too many parts
      {"", false},
      {"123456789", false},
      {"123456789.TXT", false},
      {"ABC.DEFG", false},
      {"A.B.C", false},
      {".TXT", false},
      {".", false},
      // wildcards, blanks, paths
      {"*", false},
      {"?", false},
      {"*.*", false},
      {"READ?.TXT", false},
      {"A*.TXT", false},
      {" ", false},
      {"READ ME", false},
      {"README.TXT ", false},
      {"\\", false},
      {"\\README", false},
      {"DIR\\FILE", false},
      {":", false},
      {"C:FILE", false},
      {"..", false},
      {"..\\X", false},
      {"A/B", false},
      // other characters
      {"A+B", false},
      {"A%B", false},
      {"A&B", false},
      {"A>B", false},
      {"A|B", false},
      {"A;B", false},
      {"A\"B", false},
      {"\x8E"
       "BC",
       false},
      {"A\x03"
       "2B",
       false},
      {"TAB\tX", false},
      // device names, whatever the case and extension
      {"NUL", false},
      {"AUX", false},
      {"LST", false},
      {"CON", false},
      {"PRN", false},
      {"CONS", false},
      {"CLOCK$", false},
      {"COM1", false},
      {"COM2", false},
      {"COM3", false},
      {"COM4", false},
      {"LPT1", false},
      {"LPT2", false},
      {"LPT3", false},
      {"con", false},
      {"Com1", false},
      {"clock$", false},
      {"NUL.TXT", false},
      {"prn.", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(Visible(c.Name));
    EXPECT_EQ(IsPlainFileName(c.Name), c.plain);
  }
}

}  // namespace
}  // namespace quorl::testing
