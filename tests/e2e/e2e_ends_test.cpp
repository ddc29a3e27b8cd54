// The ways a remote visit ends while the door waits or runs a program, with the real
// program on the FOSSIL line: a signal at a prompt, in the tape program, in the transfer,
// in a line chat and while a caller who stopped reading holds a long list up; a caller who hangs up
// while the transfer program hangs; a transfer that overstays its time limit. Every end leaves no
// program running, no restored copy behind, and both terminals in the mode they had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "door/bbs_writer.h"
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

enum class Moment { AtAPrompt, InTheTapeProgram, InTheTransfer, InAChat, InTheOutputWait };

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
      RestoreAndDownload(door);
      programs = Pids("tape");
      ASSERT_EQ(programs.size(), 2u) << Seen(door);
      break;
    case Moment::InTheTransfer:
      RestoreAndDownload(door);
      ChooseProtocol(door);
      programs = Pids("transfer");
      ASSERT_EQ(programs.size(), 2u) << Seen(door);
      break;
    case Moment::InAChat:
      ASSERT_TRUE(door.WaitFor(kMainPrompt, kWait)) << Seen(door);
      door.TypeOnConsole("\x1bOP");  // F1
      ASSERT_TRUE(door.WaitFor("Entering Chat Mode With", kWait)) << Seen(door);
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

  ASSERT_EQ(kill(door.Pid(), c.Signal), 0);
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
  ExpectLineCooked(door);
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
                      SignalCase{"HupInTheOutputWait", SIGHUP, Moment::InTheOutputWait},
                      SignalCase{"TermInTheOutputWait", SIGTERM, Moment::InTheOutputWait},
                      SignalCase{"IntInTheOutputWait", SIGINT, Moment::InTheOutputWait},
                      SignalCase{"QuitInTheOutputWait", SIGQUIT, Moment::InTheOutputWait}),
    CaseName());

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
  RestoreAndDownload(door);
  ChooseProtocol(door);
  const std::vector<pid_t> programs = Pids("transfer");
  ASSERT_EQ(programs.size(), 2u) << Seen(door);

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
  RestoreAndDownload(door);
  ChooseProtocol(door);
  const std::vector<pid_t> programs = Pids("transfer");
  ASSERT_EQ(programs.size(), 2u) << Seen(door);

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
