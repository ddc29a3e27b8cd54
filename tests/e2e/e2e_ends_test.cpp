// The ways a remote visit ends while the door waits or runs a program, with the real
// program on the FOSSIL line: a signal at a prompt, in the tape program, in the transfer,
// in a line chat, in a split-screen chat, in the sysop's shell and while a caller who
// stopped reading holds a long list up; a caller who hangs up in the tape program, in the
// shell, or while the transfer program hangs; a transfer that overstays its time limit.
// Every end leaves no program running, no restored copy behind, and both terminals in
// the mode they had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/remote_door.h"
#include "support/remote_door_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
namespace bw = bbswriter;

constexpr double kWait = 20;
constexpr const char* kMainPrompt = "Please Select your choice";
constexpr const char* kVolumePrompt = "Please Select a volume ";

// A program that hangs: it writes its pid and its child's to PIDS/<name>.pid, optionally
// ignores SIGTERM (and so does its child), and waits for a child that sleeps. A tape
// program first leaves part of the restored file, as a run cut short would.
std::string HangingProgram(const std::string& name, bool ignoreTerm, bool partialRestore) {
  std::string text = "#!/bin/sh\n";
  if (ignoreTerm) text += "trap '' TERM\n";
  if (partialRestore) text += "printf partial >\"${3}FILE.BIN\"\n";
  text += "sleep 300 &\n";
  text += "echo $$ $! >\"$QUORL_TEST_PIDS/" + name + ".pid.new\"\n";
  text += "mv \"$QUORL_TEST_PIDS/" + name + ".pid.new\" \"$QUORL_TEST_PIDS/" + name + ".pid\"\n";
  text += "wait\n";
  return text;
}

// The sysop's shell: it writes its pid and its child's like a hanging program, then waits
// for a line typed on the console (the sysop leaving it), ends its child and returns.
std::string SysopShell() {
  std::string text = "#!/bin/sh\n";
  text += "sleep 300 &\n";
  text += "echo $$ $! >\"$QUORL_TEST_PIDS/shell.pid.new\"\n";
  text += "mv \"$QUORL_TEST_PIDS/shell.pid.new\" \"$QUORL_TEST_PIDS/shell.pid\"\n";
  text += "read line\n";
  text += "kill $!\n";
  return text;
}

// A terminal in the mode a new pseudo-terminal has: lines edited and echoed.
bool IsCooked(const termios& mode) {
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

class VisitEnds : public RemoteDoorTest<> {
 protected:
  void SetUp() override {
    RemoteDoorTest::SetUp();
    if (IsSkipped()) return;
    run.WatchConsole = true;
    run.CookedLine = true;
    fs::create_directories(bbs.Path("PIDS"));
    fs::create_directories(bbs.Path("SCRIPTS"));
    run.Environment.push_back("QUORL_TEST_PIDS=" + bbs.Path("PIDS").string());
  }

  void Script(const std::string& name, const std::string& text) {
    bbs.Write("SCRIPTS/" + name, text);
    chmod(bbs.Path("SCRIPTS/" + name).c_str(), 0755);
  }

  // Programs in SCRIPTS are found before TAPE's directory.
  void UseScripts() { run.BinDirectory = bbs.Path("SCRIPTS").string() + ":" + run.BinDirectory; }

  // The protocol "Z" runs this command line instead of sz.
  void UseTransfer(const std::string& command) {
    bw::WriteDownloads(bbs.Path("download.cfg"), {{"Z", "Zmodem", 0, command}});
  }

  // The pids a hanging program wrote, once it has written them.
  std::vector<pid_t> Pids(const std::string& name) {
    const fs::path file = bbs.Path("PIDS/" + name + ".pid");
    for (int i = 0; i < 400 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  void ExpectAllGone(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = IsGoneOrZombie(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(gone) << "process " << pid << " still runs";
      if (!gone) kill(pid, SIGKILL);
    }
  }

  // Restores FILE.BIN from the tape and chooses the protocol.
  void RestoreAndDownload(DoorProcess& door) {
    ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
    door.Type("R");
    ASSERT_TRUE(door.WaitFor(kVolumePrompt, kWait)) << Seen(door);
    door.Type("1");
    ASSERT_TRUE(door.WaitFor("FILENAME", kWait)) << Seen(door);
    door.Type("FILE.BIN\r");
  }

  void ChooseProtocol(DoorProcess& door) {
    ASSERT_TRUE(door.WaitFor("has been restored prepare to download", kWait)) << Seen(door);
    ASSERT_TRUE(door.WaitFor("Protocol (? for list):", kWait)) << Seen(door);
    door.Type("Z");
    ASSERT_TRUE(door.WaitFor("Ready to Send File(s)", kWait)) << Seen(door);
  }

  // Restores FILE.BIN and, for "transfer", chooses the protocol, then waits until the
  // hanging program of that name and the child it started are both running.
  void ReachTheHangingProgram(DoorProcess& door, const std::string& name,
                              std::vector<pid_t>& programs) {
    ASSERT_NO_FATAL_FAILURE(RestoreAndDownload(door));
    if (name == "transfer") {
      ASSERT_NO_FATAL_FAILURE(ChooseProtocol(door));
    }
    programs = Pids(name);
    ASSERT_EQ(programs.size(), 2u) << Seen(door);
  }

  // Presses F5 at the main menu and waits until the shell runs.
  void OpenTheShell(DoorProcess& door) {
    ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
    door.TypeOnConsole("\x1b[15~");  // F5
    ASSERT_TRUE(door.WaitFor("<Hold>", kWait)) << Seen(door);
  }

  // Waits until the sysop's console has shown the text.
  bool ConsoleShows(DoorProcess& door, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (door.Console().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Shift-F1 at the main menu; the chat has drawn its caller's rule (row 23).
  void OpenSplitScreenChat(DoorProcess& door) {
    ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
    door.TypeOnConsole("\x1b[1;2P");
    ASSERT_TRUE(door.WaitFor("\x1b[23;1H", kWait)) << Seen(door);
  }

  // The line's own mode, read through its device once the door has let it go.
  void ExpectLineCooked(DoorProcess& door) {
    const int fd = open(door.LinePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << door.LinePath();
    termios mode{};
    ASSERT_EQ(tcgetattr(fd, &mode), 0);
    close(fd);
    EXPECT_TRUE(IsCooked(mode)) << "the caller's line was left raw";
  }

  RemoteBbs bbs{kFossilLine};
};

// ---------------------------------------------------------------------------------------
// Signals

enum class Moment {
  AtAPrompt,
  InTheTapeProgram,
  InTheTransfer,
  InAChat,
  InTheShell,
  InASplitScreenChat,
  InTheOutputWait
};

// In the Signal column: no signal, the caller hangs up instead.
constexpr int kCallerHangsUp = 0;

// A volume list far longer than the line and the door's buffers hold.
std::string LongVolumeList() {
  std::string text;
  for (int n = 0; text.size() < 4'000'000; ++n) {
    text += "FILE" + std::to_string(n) + ".DAT   12345  a file of the volume list\r\n";
  }
  return text;
}

struct SignalCase {
  const char* Name;
  int Signal;
  Moment When;
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) {
  return os << c.Name;
}

class SignalEnds : public VisitEnds, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEnds, EndTheVisitAsTheLineDropsAndLeaveNothingBehind) {
  const SignalCase& c = GetParam();
  if (c.When == Moment::InTheShell) {
    Script("shell", SysopShell());
    run.Environment.push_back("SHELL=" + bbs.Path("SCRIPTS/shell").string());
  }
  if (c.When == Moment::InTheTapeProgram) {
    Script("TAPE", HangingProgram("tape", false, true));
    UseScripts();
  }
  if (c.When == Moment::InTheTransfer) {
    Script("hang", HangingProgram("transfer", false, false));
    UseScripts();
    UseTransfer("hang %3 <COM%1 >COM%1");
  }
  if (c.When == Moment::InTheOutputWait) bbs.SetVolumeList(LongVolumeList());
  DoorProcess door(bbs, run);
  std::vector<pid_t> programs;
  switch (c.When) {
    case Moment::AtAPrompt:
      ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
      break;
    case Moment::InTheTapeProgram:
      ASSERT_NO_FATAL_FAILURE(ReachTheHangingProgram(door, "tape", programs));
      break;
    case Moment::InTheTransfer:
      ASSERT_NO_FATAL_FAILURE(ReachTheHangingProgram(door, "transfer", programs));
      break;
    case Moment::InAChat:
      ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
      door.TypeOnConsole("\x1bOP");  // F1
      ASSERT_TRUE(door.WaitFor("Entering Chat Mode With", kWait)) << Seen(door);
      break;
    case Moment::InTheShell:
      OpenTheShell(door);
      programs = Pids("shell");
      ASSERT_EQ(programs.size(), 2u) << Seen(door);
      break;
    case Moment::InASplitScreenChat:
      OpenSplitScreenChat(door);
      break;
    case Moment::InTheOutputWait:
      ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
      door.Type("L");
      ASSERT_TRUE(door.WaitFor(kVolumePrompt, kWait)) << Seen(door);
      door.Type("1");
      // The caller reads nothing more: the line and the door's buffers fill, and the door
      // waits for the line to take output.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      break;
  }

  if (c.Signal == kCallerHangsUp) {
    door.HangUp();
    if (c.When == Moment::InTheShell) {
      // The shell is the sysop's: it runs on, the sysop is told, and the visit ends once
      // the sysop leaves it.
      EXPECT_TRUE(ConsoleShows(door, "The caller has hung up")) << door.Console();
      EXPECT_FALSE(IsGoneOrZombie(programs[0])) << "the sysop's shell was ended";
      door.TypeOnConsole("exit\r");
      EXPECT_TRUE(ConsoleShows(door, "The caller hung up during the shell")) << door.Console();
    }
  } else {
    ASSERT_EQ(kill(door.Pid(), c.Signal), 0);
  }
  termios console{};
  ASSERT_TRUE(door.ConsoleMode(console));
  EXPECT_EQ(door.WaitForExit(kWait), 0) << Seen(door);
  ExpectAllGone(programs);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy()));
  // The door's end on a line: the line dropped and its loss logged once, as when the
  // caller hangs up or the sysop presses the hang-up key.
  const std::string log = bbs.Read("DATA/bbs.log");
  EXPECT_EQ(CountLines(log, "Carrier Lost!"), 1) << log;
  ASSERT_TRUE(door.ConsoleMode(console));
  EXPECT_TRUE(IsCooked(console)) << "the console was left raw";
  // A line whose caller hung up has no device left to look at.
  if (c.Signal != kCallerHangsUp) ExpectLineCooked(door);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndMoments, SignalEnds,
    ::testing::Values(SignalCase{"HupAtAPrompt", SIGHUP, Moment::AtAPrompt},
                      SignalCase{"TermAtAPrompt", SIGTERM, Moment::AtAPrompt},
                      SignalCase{"IntAtAPrompt", SIGINT, Moment::AtAPrompt},
                      SignalCase{"QuitAtAPrompt", SIGQUIT, Moment::AtAPrompt},
                      SignalCase{"HupInTheTapeProgram", SIGHUP, Moment::InTheTapeProgram},
                      SignalCase{"TermInTheTapeProgram", SIGTERM, Moment::InTheTapeProgram},
                      SignalCase{"IntInTheTapeProgram", SIGINT, Moment::InTheTapeProgram},
                      SignalCase{"QuitInTheTapeProgram", SIGQUIT, Moment::InTheTapeProgram},
                      SignalCase{"HupInTheTransfer", SIGHUP, Moment::InTheTransfer},
                      SignalCase{"TermInTheTransfer", SIGTERM, Moment::InTheTransfer},
                      SignalCase{"IntInTheTransfer", SIGINT, Moment::InTheTransfer},
                      SignalCase{"QuitInTheTransfer", SIGQUIT, Moment::InTheTransfer},
                      SignalCase{"HupInAChat", SIGHUP, Moment::InAChat},
                      SignalCase{"TermInAChat", SIGTERM, Moment::InAChat},
                      SignalCase{"IntInAChat", SIGINT, Moment::InAChat},
                      SignalCase{"QuitInAChat", SIGQUIT, Moment::InAChat},
                      SignalCase{"HangUpInTheTapeProgram", kCallerHangsUp,
                                 Moment::InTheTapeProgram},
                      SignalCase{"HupInTheShell", SIGHUP, Moment::InTheShell},
                      SignalCase{"TermInTheShell", SIGTERM, Moment::InTheShell},
                      SignalCase{"IntInTheShell", SIGINT, Moment::InTheShell},
                      SignalCase{"QuitInTheShell", SIGQUIT, Moment::InTheShell},
                      SignalCase{"HangUpInTheShell", kCallerHangsUp, Moment::InTheShell},
                      SignalCase{"HupInASplitScreenChat", SIGHUP, Moment::InASplitScreenChat},
                      SignalCase{"TermInASplitScreenChat", SIGTERM, Moment::InASplitScreenChat},
                      SignalCase{"IntInASplitScreenChat", SIGINT, Moment::InASplitScreenChat},
                      SignalCase{"QuitInASplitScreenChat", SIGQUIT, Moment::InASplitScreenChat},
                      SignalCase{"HupInTheOutputWait", SIGHUP, Moment::InTheOutputWait},
                      SignalCase{"TermInTheOutputWait", SIGTERM, Moment::InTheOutputWait},
                      SignalCase{"IntInTheOutputWait", SIGINT, Moment::InTheOutputWait},
                      SignalCase{"QuitInTheOutputWait", SIGQUIT, Moment::InTheOutputWait}),
    CaseName());

// The caller who hangs up in a split-screen chat ends the visit as at any prompt; the
// sysop need not press ESC.
TEST_F(VisitEnds, ACallerWhoHangsUpInASplitScreenChatEndsTheVisit) {
  DoorProcess door(bbs, run);
  OpenSplitScreenChat(door);
  door.HangUp();
  termios console{};
  ASSERT_TRUE(door.ConsoleMode(console));
  EXPECT_EQ(door.WaitForExit(kWait), 0) << Seen(door);
  EXPECT_EQ(CountLines(bbs.Read("DATA/bbs.log"), "Carrier Lost!"), 1);
  ASSERT_TRUE(door.ConsoleMode(console));
  EXPECT_TRUE(IsCooked(console)) << "the console was left raw";
}

// Signals whose default would end the door without a word are dropped: the visit goes on.
class DroppedSignals : public VisitEnds, public ::testing::WithParamInterface<int> {};

TEST_P(DroppedSignals, LeaveTheVisitRunning) {
  DoorProcess door(bbs, run);
  ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
  ASSERT_EQ(kill(door.Pid(), GetParam()), 0);
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS", kWait)) << Seen(door);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << Seen(door);
}

INSTANTIATE_TEST_SUITE_P(Signals, DroppedSignals,
                         ::testing::Values(SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
                                           SIGIO, SIGXFSZ, SIGRTMIN + 1),
                         [](const auto& param) {
                           return std::string(sigabbrev_np(param.param) != nullptr
                                                  ? sigabbrev_np(param.param)
                                                  : "RT");
                         });

// ---------------------------------------------------------------------------------------
// Crashes

// The door's direct children, as the process table shows them.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

struct CrashCase {
  const char* Name;
  int Signal;
  Moment When;  // InTheTapeProgram, InTheTransfer (the real sz) or InTheShell
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) {
  return os << c.Name;
}

class CrashEnds : public VisitEnds, public ::testing::WithParamInterface<CrashCase> {
 protected:
  void SetUp() override {
    VisitEnds::SetUp();
    if (IsSkipped()) return;
    // A crash must not leave a core file in the BBS directory.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // The crash is the door's to handle: in a sanitizer build the sanitizer's own handler
    // would report it and exit instead. The first setting of a name counts.
    const char* asan = std::getenv("ASAN_OPTIONS");
    run.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              ":handle_segv=0:handle_sigbus=0:handle_abort=0");
    run.Environment.push_back("QUORL_LOG=" + bbs.Path("events.log").string());
  }
};

// The programs the door ran end with it; a restored copy the crash left is removed when
// the same node starts again, and the event log says so.
TEST_P(CrashEnds, EndTheRunningProgramsAndTheNextStartRemovesTheCopy) {
  const CrashCase& c = GetParam();
  if (c.When == Moment::InTheTapeProgram) {
    Script("TAPE", HangingProgram("tape", false, true));
    UseScripts();
  }
  if (c.When == Moment::InTheShell) {
    Script("shell", SysopShell());
    run.Environment.push_back("SHELL=" + bbs.Path("SCRIPTS/shell").string());
  }
  std::vector<pid_t> programs;
  bool copyLeft = false;
  {
    DoorProcess door(bbs, run);
    switch (c.When) {
      case Moment::InTheTapeProgram:
        ASSERT_NO_FATAL_FAILURE(ReachTheHangingProgram(door, "tape", programs));
        break;
      case Moment::InTheTransfer:
        RestoreAndDownload(door);
        ChooseProtocol(door);
        // sz, started by the door, waits for a receiver that never answers.
        for (int i = 0; i < 200 && programs.empty(); ++i) {
          programs = ChildrenOf(door.Pid());
          if (programs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(programs.size(), 1u) << Seen(door);
        break;
      default:
        OpenTheShell(door);
        programs = Pids("shell");
        ASSERT_EQ(programs.size(), 2u) << Seen(door);
        break;
    }
    ASSERT_EQ(kill(door.Pid(), c.Signal), 0);
    EXPECT_EQ(door.WaitForExit(kWait), 128 + c.Signal) << Seen(door);
    ExpectAllGone(programs);
    termios console{};
    ASSERT_TRUE(door.ConsoleMode(console));
    EXPECT_TRUE(IsCooked(console)) << "the console was left raw";
    ExpectLineCooked(door);
    copyLeft = fs::exists(bbs.RestoredCopy());
  }
  EXPECT_EQ(copyLeft, c.When != Moment::InTheShell) << "the crash was to leave the copy";

  // The node's next visit.
  DoorProcess again(bbs, run);
  ASSERT_TRUE(again.WaitFor(kMainPrompt, kWait)) << Seen(again);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy())) << "the copy the crash left is still there";
  again.Type("Q");
  EXPECT_EQ(again.WaitForExit(kWait), 0) << Seen(again);
  const std::string events = bbs.Read("events.log");
  EXPECT_EQ(CountLines(events, "event=stale-copy file=FILE.BIN removed=yes"), copyLeft ? 1 : 0)
      << events;
  // Nothing of the node's note is left for a third visit.
  EXPECT_FALSE(fs::exists(bbs.Path("RESTORE/.quorl-node1.restoring")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashEnds,
    ::testing::Values(CrashCase{"SegvInTheTapeProgram", SIGSEGV, Moment::InTheTapeProgram},
                      CrashCase{"AbrtInTheTapeProgram", SIGABRT, Moment::InTheTapeProgram},
                      CrashCase{"SegvInTheTransfer", SIGSEGV, Moment::InTheTransfer},
                      CrashCase{"BusInTheTransfer", SIGBUS, Moment::InTheTransfer},
                      CrashCase{"SegvInTheShell", SIGSEGV, Moment::InTheShell}),
    CaseName());

// ---------------------------------------------------------------------------------------
// A transfer program that hangs

struct HangCase {
  const char* Name;
  bool IgnoresTerm;  // then only SIGKILL, after the grace, ends it
};

std::ostream& operator<<(std::ostream& os, const HangCase& c) {
  return os << c.Name;
}

class HangingTransfer : public VisitEnds, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangingTransfer, IsEndedWhenTheCallerHangsUp) {
  Script("hang", HangingProgram("transfer", GetParam().IgnoresTerm, false));
  UseScripts();
  UseTransfer("hang %3 <COM%1 >COM%1");
  DoorProcess door(bbs, run);
  std::vector<pid_t> programs;
  ASSERT_NO_FATAL_FAILURE(ReachTheHangingProgram(door, "transfer", programs));

  door.HangUp();
  EXPECT_EQ(door.WaitForExit(kWait), 0) << Seen(door);
  ExpectAllGone(programs);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy()));
  const std::string log = bbs.Read("DATA/bbs.log");
  EXPECT_EQ(CountLines(log, "Carrier Lost!"), 1) << log;
}

TEST_P(HangingTransfer, IsEndedAfterItsTimeLimitAndTheVisitGoesOn) {
  Script("hang", HangingProgram("transfer", GetParam().IgnoresTerm, false));
  UseScripts();
  UseTransfer("hang %3 <COM%1 >COM%1");
  run.Environment.push_back("QUORL_TRANSFER_TIMEOUT=1");
  DoorProcess door(bbs, run);
  std::vector<pid_t> programs;
  ASSERT_NO_FATAL_FAILURE(ReachTheHangingProgram(door, "transfer", programs));

  ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
  ExpectAllGone(programs);
  EXPECT_FALSE(fs::exists(bbs.RestoredCopy()));
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS", kWait)) << Seen(door);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << Seen(door);
}

INSTANTIATE_TEST_SUITE_P(Programs, HangingTransfer,
                         ::testing::Values(HangCase{"EndsOnTerm", false},
                                           HangCase{"IgnoresTerm", true}),
                         CaseName());

}  // namespace
}  // namespace quorl::testing
