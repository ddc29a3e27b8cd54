// How the command interpreter waits for a program and when it ends one early: the carrier
// of a line the program was given (through the line's Tend hook, or the line's own
// hang-up when there is no hook), and an end of the visit asked for from outside. The
// programs are small scripts that start a child and wait, so that ending the whole
// process group shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/posix/commands/posix_commands.h"
#include "platform/posix/posix_files.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

using platform::CommandResult;
using platform::PosixCommandInterpreter;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class AwaitTest : public ::testing::Test {
 protected:
  AwaitTest() : files_(Dir.Path().string(), nullptr) {
    // hang: starts a child that sleeps, writes its pid, waits; "hang ignore" ignores
    // SIGTERM (and so does the child). quick: ends at once with 7.
    Program("bin/hang",
            "#!/bin/sh\n[ \"$1\" = ignore ] && trap '' TERM\nsleep 30 &\necho $! >child.new\n"
            "mv child.new child.pid\nwait\n");
    Program("bin/quick", "#!/bin/sh\nexit 7\n");
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    line_ = pair[0];
    caller_ = pair[1];
    interpreter_.emplace(Console, -1, -1, files_);
    interpreter_->SetSearchPath(Host("bin"));
  }

  ~AwaitTest() override {
    if (line_ >= 0) close(line_);
    if (caller_ >= 0) close(caller_);
    if (const std::optional<pid_t> child = ChildPid(); child && !IsGoneOrZombie(*child)) {
      kill(*child, SIGKILL);
    }
  }

  void Program(const std::string& relative, const std::string& text) {
    Dir.Write(relative, text);
    chmod((Dir.Path() / relative).c_str(), 0755);
  }

  std::string Host(const std::string& relative) const { return (Dir.Path() / relative).string(); }

  // The lines with port 1 on line_, and the hooks the test gives.
  void GiveLines(std::function<bool(int, int)> tend) {
    PosixCommandInterpreter::Lines lines;
    lines.Descriptor = [this](int port) { return port == 1 ? line_ : -1; };
    lines.Tend = std::move(tend);
    lines.Release = [this] { ++released_; };
    interpreter_->SetLines(std::move(lines));
  }

  // The pid the hanging program's child wrote (the program runs in the test's working
  // directory, so the file is found relative to it).
  std::optional<pid_t> ChildPid() const {
    std::ifstream in("child.pid");
    pid_t pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
  }

  void ExpectChildGone() {
    const std::optional<pid_t> child = ChildPid();
    ASSERT_TRUE(child.has_value()) << "the program did not start its child";
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = IsGoneOrZombie(*child);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the program's child outlived it";
  }

  CommandResult Run(const std::string& line) {
    std::filesystem::remove("child.pid");
    return interpreter_->Run(line, {});
  }

  TempDir Dir;
  FakeClock Clock;
  FakeConsole Console{Clock};
  int line_ = -1;
  int caller_ = -1;
  int released_ = 0;
  platform::PosixFileSystem files_;
  std::optional<PosixCommandInterpreter> interpreter_;
};

// The working directory is the test's temporary directory while a case runs, so the
// programs' pid files land there.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

struct EndCase {
  const char* Name;
  const char* Argument;  // to hang
  int ExitCode;          // what ended the program
  bool WaitsForGrace;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) {
  return os << c.Name;
}

const auto kEndCases = ::testing::Values(EndCase{"EndsOnTerm", "", 128 + SIGTERM, false},
                                         EndCase{"IgnoresTerm", "ignore", 128 + SIGKILL, true});
const auto kEndCaseName = CaseName();

class CarrierLoss : public AwaitTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CarrierLoss, EndsTheProgramWithItsGroup) {
  InDirectory here(Dir.Path());
  int calls = 0;
  int worstMilliseconds = 0;
  bool gotPidFd = true;
  GiveLines([&](int wakeFd, int ms) {
    ++calls;
    worstMilliseconds = std::max(worstMilliseconds, ms);
    gotPidFd = gotPidFd && wakeFd >= 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !ChildPid().has_value();  // the carrier goes once the program is under way
  });

  const double start = Now();
  const CommandResult result = Run(std::string("hang ") + GetParam().Argument + " <COM1 >COM1");
  const double took = Now() - start;

  EXPECT_TRUE(result.CarrierLost);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_FALSE(result.Interrupted);
  EXPECT_EQ(result.ExitCode, GetParam().ExitCode);
  ExpectChildGone();
  EXPECT_GT(calls, 0);
  EXPECT_LE(worstMilliseconds, PosixCommandInterpreter::kStepMilliseconds);
  EXPECT_TRUE(gotPidFd);
  EXPECT_EQ(released_, 1);
  const double grace = PosixCommandInterpreter::kGraceMilliseconds / 1000.0;
  if (GetParam().WaitsForGrace) {
    EXPECT_GE(took, grace);
  } else {
    EXPECT_LT(took, grace);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CarrierLoss, kEndCases, kEndCaseName);

TEST_F(AwaitTest, ProgramThatEndsWhileTheCarrierStaysGivesItsOwnExitCode) {
  int calls = 0;
  GiveLines([&](int, int ms) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  });
  const CommandResult result = Run("quick <COM1 >COM1");
  EXPECT_EQ(result.ExitCode, 7);
  EXPECT_FALSE(result.CarrierLost);
  EXPECT_EQ(released_, 1);
}

TEST_F(AwaitTest, ProgramWithoutALineIsNotTendedNorReleased) {
  int calls = 0;
  GiveLines([&](int, int) {
    ++calls;
    return false;
  });
  Program("bin/brief", "#!/bin/sh\nsleep 0.3\nexit 4\n");
  const CommandResult result = Run("brief >NUL");
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_FALSE(result.CarrierLost);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(released_, 0);
}

// Without a Tend hook, a pseudo-terminal line whose other side closes is the carrier gone.
TEST_F(AwaitTest, WithoutTendALineThatHangsUpEndsTheProgram) {
  InDirectory here(Dir.Path());
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  PosixCommandInterpreter::Lines lines;
  lines.Descriptor = [slave](int port) { return port == 1 ? slave : -1; };
  interpreter_->SetLines(std::move(lines));
  std::thread caller([&] {
    while (!ChildPid().has_value()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(master);
  });

  const CommandResult result = Run("hang <COM1 >COM1");
  caller.join();
  close(slave);

  EXPECT_TRUE(result.CarrierLost);
  EXPECT_EQ(result.ExitCode, 128 + SIGTERM);
  ExpectChildGone();
}

TEST_F(AwaitTest, WithoutTendALineThatStaysLeavesTheProgramAlone) {
  PosixCommandInterpreter::Lines lines;
  lines.Descriptor = [this](int port) { return port == 1 ? line_ : -1; };
  interpreter_->SetLines(std::move(lines));
  Program("bin/brief", "#!/bin/sh\nsleep 0.3\nexit 4\n");
  const CommandResult result = Run("brief <COM1 >COM1");
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_FALSE(result.CarrierLost);
}

class OutsideEnd : public AwaitTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(OutsideEnd, EndsTheRunningProgramWithItsGroup) {
  InDirectory here(Dir.Path());
  int wake[2];
  ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
  std::atomic<bool> asked{false};
  interpreter_->SetEndRequest({wake[0], [&asked] { return asked.load(); }});
  std::thread outside([&] {
    while (!ChildPid().has_value()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asked = true;
    const char byte = 1;
    EXPECT_EQ(write(wake[1], &byte, 1), 1);
  });

  const CommandResult result = Run(std::string("hang ") + GetParam().Argument);
  outside.join();
  close(wake[0]);
  close(wake[1]);

  EXPECT_TRUE(result.Interrupted);
  EXPECT_FALSE(result.CarrierLost);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, GetParam().ExitCode);
  ExpectChildGone();
}

INSTANTIATE_TEST_SUITE_P(Programs, OutsideEnd, kEndCases, kEndCaseName);

// The caller's carrier asked through the options, for a program that was not given the
// line (the tape program): its loss ends the program with its group, as a line's does.
class CarrierAsked : public AwaitTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CarrierAsked, EndsTheProgramWithItsGroupOnceItIsGone) {
  InDirectory here(Dir.Path());
  int asked = 0;
  platform::CommandOptions options;
  options.CarrierPresent = [&] {
    ++asked;
    return !ChildPid().has_value();  // the caller hangs up once the program is under way
  };
  std::filesystem::remove("child.pid");
  const CommandResult result =
      interpreter_->Run(std::string("hang ") + GetParam().Argument + " >NUL", options);

  EXPECT_TRUE(result.CarrierLost);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_FALSE(result.Interrupted);
  EXPECT_EQ(result.ExitCode, GetParam().ExitCode);
  ExpectChildGone();
  EXPECT_GT(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, CarrierAsked, kEndCases, kEndCaseName);

// The sysop's shell: a carrier loss is noted, asked no more, and the program runs on to
// its own end.
TEST_F(AwaitTest, CarrierLossThatDoesNotEndTheProgramIsOnlyNoted) {
  Program("bin/brief", "#!/bin/sh\nsleep 0.3\nexit 4\n");
  int asked = 0;
  platform::CommandOptions options;
  options.CarrierLossEndsProgram = false;
  options.CarrierPresent = [&] {
    ++asked;
    return false;
  };
  const CommandResult result = interpreter_->Run("brief", options);
  EXPECT_TRUE(result.CarrierLost);
  EXPECT_FALSE(result.Interrupted);
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_EQ(asked, 1);
}

TEST_F(AwaitTest, ProgramThatEndsWhileTheAskedCarrierStaysGivesItsOwnExitCode) {
  int asked = 0;
  platform::CommandOptions options;
  options.CarrierPresent = [&] {
    ++asked;
    return true;
  };
  Program("bin/brief", "#!/bin/sh\nsleep 0.3\nexit 4\n");
  const CommandResult result = interpreter_->Run("brief", options);
  EXPECT_EQ(result.ExitCode, 4);
  EXPECT_FALSE(result.CarrierLost);
  EXPECT_GT(asked, 0);
}

// A transfer's standard error reaches the reason while the line's Tend serves the wait:
// the error pipe wakes that wait too, so a program that writes much is never held up.
TEST_F(AwaitTest, ErrorsOfAProgramGivenTheLineAreTakenWhileItIsTended) {
  int calls = 0;
  GiveLines([&](int wakeFd, int ms) {
    ++calls;
    pollfd wake{wakeFd, POLLIN, 0};
    poll(&wake, 1, ms);
    return true;
  });
  Program("bin/talker",
          "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >&2\necho >&2\n"
          "echo 'Transfer incomplete' >&2\nexit 5\n");
  const CommandResult result = Run("talker <COM1 >COM1");
  EXPECT_EQ(result.ExitCode, 5);
  EXPECT_EQ(result.Reason, "Transfer incomplete");
  EXPECT_GT(calls, 0);
}

// Argument words written as DOS paths arrive as host paths, next to words that stay.
TEST_F(AwaitTest, ProgramGetsHostPathsForDosPathWords) {
  Program("bin/args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  Dir.Write("RESTORE/HELLO.TXT", "hello");
  const CommandResult result =
      Run("args -b RESTORE\\HELLO.TXT RESTORE\\ \\GAMES\\DOOM.ZIP /o/p/v=VOL1 >out.txt");
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Dir.Read("out.txt"), "[-b]\n[" + Host("RESTORE/HELLO.TXT") + "]\n[" + Host("RESTORE/") +
                                     "]\n[\\GAMES\\DOOM.ZIP]\n[/o/p/v=VOL1]\n");
}

TEST_F(AwaitTest, BuiltInDelTakesTheDosPathItself) {
  Dir.Write("RESTORE/HELLO.TXT", "hello");
  const CommandResult result = Run("del RESTORE\\HELLO.TXT");
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_FALSE(Dir.Exists("RESTORE/HELLO.TXT"));
}

}  // namespace
}  // namespace quorl::testing
