// Visits started from another BBS's drop file with the real program: a TCP socket
// inherited as descriptor 5 and named in DOOR32.SYS (the real telnet client walking the
// menus; a real rz receiving the restored file), DOOR.SYS with the caller on the door's
// standard input and output (a pseudo-terminal), and a caller hanging up on each. The
// BBS's own files around the door are never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/remote_door.h"
#include "support/remote_door_fixture.h"
#include "support/telnet_client.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainPrompt = "Please Select your choice";

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// DOOR32.SYS of a telnet caller on node 1 whose socket is descriptor `fd`.
std::string Door32(int type, int fd) {
  return std::to_string(type) + "\r\n" + std::to_string(fd) +
         "\r\n38400\r\nThe Tape Vault\r\n1\r\nBob Marx\r\nbob\r\n50\r\n120\r\n1\r\n1\r\n";
}

// DOOR.SYS of an ANSI caller on COM1, node 1.
std::string DoorSys() {
  std::string text;
  const std::map<int, std::string> lines{
      {1, "COM1:"}, {2, "38400"},  {4, "1"},   {10, "MARY MAJOR"}, {11, "OSLO"},
      {15, "20"},   {19, "120"},   {20, "GR"}, {21, "0"},          {26, "1"},
      {27, ""},     {35, "SYSOP"}, {36, "MM"}};
  for (int n = 1; n <= 52; ++n) {
    const auto found = lines.find(n);
    text += (found == lines.end() ? std::string() : found->second) + "\r\n";
  }
  return text;
}

// The BBS's own files, to show that a drop-file visit changed none of them.
std::map<std::string, std::string> BbsFiles(const RemoteBbs& bbs) {
  std::map<std::string, std::string> files;
  for (const char* name : {"DATA/userfile.dat", "NODES/control.dat", "download.cfg"}) {
    files[name] = bbs.Read(name);
  }
  files["DATA/bbs.log exists"] = fs::exists(bbs.Path("DATA/bbs.log")) ? "yes" : "no";
  return files;
}

class DropFileVisit : public RemoteDoorTest<> {
 protected:
  void SetUp() override {
    RemoteDoorTest<>::SetUp();
    if (IsSkipped()) return;
    bbs_ = std::make_unique<RemoteBbs>(kFossilLine);
    before_ = BbsFiles(*bbs_);
    fs::create_directories(bbs_->Path("node1"));
  }
  void TearDown() override {
    if (bbs_) {
      EXPECT_EQ(BbsFiles(*bbs_), before_);
    }
  }

  // A whole visit from the main menu: FILE.BIN restored and received whole by rz in
  // INBOX, then Q, with the goodbye naming the BBS the drop file or quorl.conf named.
  void RestoreForRzAndLeave(DoorProcess& door, const std::string& bbsName) {
    const fs::path inbox = bbs_->Path("INBOX");
    fs::create_directories(inbox);
    ASSERT_NO_FATAL_FAILURE(RestoreAndReceive(door, inbox));
    EXPECT_TRUE(HoldsTheMember(inbox / "FILE.BIN"));
    ASSERT_TRUE(door.WaitFor(kMainPrompt, 30)) << Seen(door);
    door.Type("Q");
    ASSERT_TRUE(door.WaitFor("Returning you to " + bbsName)) << Seen(door);
    EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
  }

  std::unique_ptr<RemoteBbs> bbs_;
  std::map<std::string, std::string> before_;
};

TEST_F(DropFileVisit, Door32SocketOnDescriptorFiveRestoresAFileForRz) {
  bbs_->Write("node1/door32.sys", Door32(2, 5));
  run.Line = DoorRun::LineKind::Socket;
  run.Arguments = {"-d", "node1"};
  DoorProcess door(*bbs_, run);
  ASSERT_NO_FATAL_FAILURE(RestoreForRzAndLeave(door, "The Tape Vault"));
  EXPECT_FALSE(fs::exists(bbs_->RestoredCopy()));
}

TEST_F(DropFileVisit, DoorSysOverStandardIoOnAPseudoTerminalRestoresAFileForRz) {
  bbs_->Write("node1/DOOR.SYS", DoorSys());
  bbs_->Write("quorl.conf", "bbs-name = Stdio BBS\nsysop-name = Pat\n");
  run.Line = DoorRun::LineKind::Stdio;
  run.Arguments = {"--dropfile=node1/DOOR.SYS"};
  DoorProcess door(*bbs_, run);
  ASSERT_NO_FATAL_FAILURE(RestoreForRzAndLeave(door, "Stdio BBS"));
}

// DOOR32.SYS type 1: the descriptor is a terminal line (here a pseudo-terminal).
TEST_F(DropFileVisit, Door32TerminalDescriptorIsTheCallersLine) {
  bbs_->Write("node1/DOOR32.SYS", Door32(1, 5));
  run.Line = DoorRun::LineKind::Terminal;
  run.Arguments = {"-d", "node1"};
  DoorProcess door(*bbs_, run);
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("L");
  ASSERT_TRUE(door.WaitFor("Please Select a volume ")) << Seen(door);
  door.Type("1");
  ASSERT_TRUE(door.WaitFor("the one file of the volume")) << Seen(door);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to The Tape Vault")) << Seen(door);
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
}

struct HangUpCase {
  const char* Name;
  DoorRun::LineKind Line;
  const char* File;
  std::string Text;
};

class DropFileHangUp : public DropFileVisit, public ::testing::WithParamInterface<HangUpCase> {};

// The caller goes at the main menu: the visit ends at once with exit code 0, and the
// activity log quorl.conf names has the one line bbs.log would have had.
TEST_P(DropFileHangUp, EndsTheVisitWithOneCarrierLostLine) {
  const HangUpCase& c = GetParam();
  bbs_->Write(std::string("node1/") + c.File, c.Text);
  bbs_->Write("quorl.conf", "log = activity.log\n");
  run.Line = c.Line;
  run.Arguments = {"-d", "node1", "-n", "3"};
  DoorProcess door(*bbs_, run);
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << Seen(door);
  const double start = Now();
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0) << Seen(door);
  EXPECT_LT(Now() - start, 10);
  EXPECT_EQ(bbs_->Read("activity.log"), "CH 3 Carrier Lost!\r\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, DropFileHangUp,
                         ::testing::Values(HangUpCase{"Door32Socket", DoorRun::LineKind::Socket,
                                                      "DOOR32.SYS", Door32(2, 5)},
                                           HangUpCase{"Door32Terminal", DoorRun::LineKind::Terminal,
                                                      "DOOR32.SYS", Door32(1, 5)},
                                           HangUpCase{"DoorSysStandardIo", DoorRun::LineKind::Stdio,
                                                      "door.sys", DoorSys()}),
                         CaseName());

struct RefusedCase {
  const char* Name;
  std::string Text;
  const char* Reason;
};

class DropFileRefused : public DropFileVisit, public ::testing::WithParamInterface<RefusedCase> {};

// A descriptor the drop file names must be open and of its kind: anything else is the
// drop file's fault, reported before anything is shown, and nothing is written.
TEST_P(DropFileRefused, ADescriptorThatIsNotTheLineEndsWithExitOne) {
  bbs_->Write("node1/DOOR32.SYS", GetParam().Text);
  run.Line = DoorRun::LineKind::Socket;
  run.Arguments = {"-d", "node1/DOOR32.SYS"};
  DoorProcess door(*bbs_, run);
  EXPECT_EQ(door.WaitForExit(), 1) << Seen(door);
  const std::string errors = door.Errors();
  EXPECT_NE(errors.find("DOOR32.SYS"), std::string::npos) << errors;
  EXPECT_NE(errors.find(GetParam().Reason), std::string::npos) << errors;
  EXPECT_EQ(door.Received().find(kMainPrompt), std::string::npos) << Seen(door);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DropFileRefused,
                         ::testing::Values(RefusedCase{"NotOpen", Door32(2, 9),
                                                       "line 2: descriptor 9 is not open"},
                                           RefusedCase{"ASocketNamedAsATerminal", Door32(1, 5),
                                                       "line 2: descriptor 5 is not a terminal"},
                                           RefusedCase{"StandardErrorIsNoSocket", Door32(2, 2),
                                                       "line 2: descriptor 2 is not a socket"}),
                         CaseName());

// ---- standard input and output as two pipes

// The environment of a door this file starts itself, on a line DoorProcess does not make:
// TAPE first on PATH, no sysop's console, the BBS's tape library.
std::vector<std::string> OwnLineEnvironment(const DoorRun& run, const RemoteBbs& bbs) {
  return ChildEnvironment({"PATH=" + run.BinDirectory + ":/usr/bin:/bin", "LANG=C",
                           "QUORL_CONSOLE=none",
                           "QUORL_TAPE_LIBRARY=" + bbs.Path("TAPES").string()});
}

// The door with its standard input and output on two pipes, as a BBS that runs native
// doors on pipes starts it; the test holds the other ends.
class PipeDoor {
 public:
  PipeDoor(const DoorRun& run, const RemoteBbs& bbs, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::vector<std::string> env = OwnLineEnvironment(run, bbs);
    errors_ = bbs.Path("door-stderr.txt").string();
    const std::string root = bbs.Root().string();
    std::vector<std::string> words{run.Binary};
    words.insert(words.end(), args.begin(), args.end());
    const ExecArguments exec(words, env);
    pid_ = fork();
    if (pid_ == 0) {
      DetachForDoor(root.c_str(), errors_.c_str());
      dup2(in[0], 0);
      dup2(out[1], 1);
      execve(exec.ArgvPointers[0], exec.ArgvPointers.data(), exec.EnvPointers.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toDoor_ = in[1];
    fromDoor_ = out[0];
  }
  ~PipeDoor() {
    CloseInput();
    CloseOutput();
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(toDoor_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads one byte at a time, so that nothing past the text is taken from the pipe.
  bool WaitFor(const std::string& text, double seconds = 20) {
    const double end = Now() + seconds;
    while (received_.find(text, seen_) == std::string::npos) {
      pollfd pfd{fromDoor_, POLLIN, 0};
      if (Now() > end || poll(&pfd, 1, 50) < 0) return false;
      if ((pfd.revents & (POLLIN | POLLHUP)) == 0) continue;
      char byte;
      if (read(fromDoor_, &byte, 1) != 1) return false;
      received_ += byte;
    }
    seen_ = received_.find(text, seen_) + text.size();
    return true;
  }
  // rz on the door's two pipes, as the caller's terminal program.
  int Receive(const fs::path& inbox) {
    const pid_t rz = fork();
    if (rz == 0) {
      if (chdir(inbox.c_str()) != 0) _exit(126);
      dup2(fromDoor_, 0);
      dup2(toDoor_, 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("rz", "rz", "-b", "-y", nullptr);
      _exit(127);
    }
    int status = 0;
    for (double end = Now() + 60; Now() < end;) {
      if (waitpid(rz, &status, WNOHANG) == rz) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(rz, SIGKILL);
    waitpid(rz, nullptr, 0);
    return -1;
  }
  int WaitForExit(double seconds = 20) {
    for (double end = Now() + seconds; Now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // A door that writes keeps going: what it sends is read and dropped.
      char block[4096];
      pollfd pfd{fromDoor_, POLLIN, 0};
      if (fromDoor_ >= 0 && poll(&pfd, 1, 20) > 0 && read(fromDoor_, block, sizeof block) > 0)
        continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void CloseInput() {
    if (toDoor_ >= 0) close(toDoor_);
    toDoor_ = -1;
  }
  void CloseOutput() {
    if (fromDoor_ >= 0) close(fromDoor_);
    fromDoor_ = -1;
  }
  std::string Seen() const {
    std::ifstream err(errors_);
    std::ostringstream text;
    text << err.rdbuf();
    return "\n--- caller received:\n" + Visible(received_) + "\n--- stderr:\n" + text.str();
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int toDoor_ = -1;
  int fromDoor_ = -1;
  std::string errors_;
  std::string received_;
  std::size_t seen_ = 0;
};

TEST_F(DropFileVisit, DoorSysOverTwoPipesRestoresAFileForRz) {
  bbs_->Write("node1/DOOR.SYS", DoorSys());
  PipeDoor door(run, *bbs_, {"-d", "node1/DOOR.SYS"});
  const fs::path inbox = bbs_->Path("INBOX");
  fs::create_directories(inbox);
  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << door.Seen();
  door.Type("R");
  ASSERT_TRUE(door.WaitFor("Please Select a volume ")) << door.Seen();
  door.Type("1");
  ASSERT_TRUE(door.WaitFor("FILENAME")) << door.Seen();
  door.Type("FILE.BIN\r");
  ASSERT_TRUE(door.WaitFor("Protocol (? for list):")) << door.Seen();
  door.Type("Z");
  ASSERT_TRUE(door.WaitFor("Ready to Send File(s) (Ctrl-X to Cancel)")) << door.Seen();
  EXPECT_EQ(door.Receive(inbox), 0) << door.Seen();
  EXPECT_TRUE(HoldsTheMember(inbox / "FILE.BIN"));
  ASSERT_TRUE(door.WaitFor(kMainPrompt, 30)) << door.Seen();
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to the BBS")) << door.Seen();
  EXPECT_EQ(door.WaitForExit(), 0) << door.Seen();
}

TEST_F(DropFileVisit, OnTwoPipesTheEndOfInputAndABrokenOutputAreHangUps) {
  bbs_->Write("node1/DOOR.SYS", DoorSys());
  bbs_->Write("quorl.conf", "log = activity.log\n");
  for (const bool closeInput : {true, false}) {
    fs::remove(bbs_->Path("activity.log"));
    PipeDoor door(run, *bbs_, {"-d", "node1"});
    ASSERT_TRUE(door.WaitFor(kMainPrompt)) << door.Seen();
    if (closeInput) {
      door.CloseInput();
    } else {
      door.CloseOutput();
      door.Type("L");  // the door writes its list menu into the broken pipe
    }
    EXPECT_EQ(door.WaitForExit(), 0) << (closeInput ? "end of input" : "broken output");
    EXPECT_EQ(bbs_->Read("activity.log"), "CH 1 Carrier Lost!\r\n")
        << (closeInput ? "end of input" : "broken output");
  }
}

// ---- the real telnet client, which the BBS negotiated with before the door

// Reads what the client answers for a while.
std::string Drain(int fd, double seconds) {
  std::string got;
  const double end = Now() + seconds;
  while (Now() < end) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    char block[256];
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(DropFileVisit, TheRealTelnetClientThatTheBbsNegotiatedWithWalksTheMenus) {
  if (!Installed("telnet")) GTEST_SKIP() << "telnet is not installed";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  TelnetClient caller(ntohs(address.sin_port));
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(connection, 0);

  // The BBS's own negotiation: character mode with the BBS echoing, binary both ways.
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00";
  ASSERT_EQ(write(connection, offers.data(), offers.size()), static_cast<ssize_t>(offers.size()));
  const std::string answers = Drain(connection, 1.0);
  ASSERT_NE(answers.find("\xff\xfd\x01"), std::string::npos) << Visible(answers);  // DO ECHO
  ASSERT_TRUE(caller.WaitFor("Escape character")) << Visible(caller.Screen());

  bbs_->Write("node1/DOOR32.SYS", Door32(2, 5));
  const std::string errors = bbs_->Path("door-stderr.txt").string();
  const std::vector<std::string> env = OwnLineEnvironment(run, *bbs_);
  const std::string root = bbs_->Root().string();
  const ExecArguments exec({run.Binary, "-d", "node1"}, env);
  const pid_t door = fork();
  if (door == 0) {
    DetachForDoor(root.c_str(), errors.c_str());
    InheritAs(connection, 5);
    execve(exec.ArgvPointers[0], exec.ArgvPointers.data(), exec.EnvPointers.data());
    _exit(127);
  }
  close(connection);
  auto seen = [&] {
    return "\n--- caller saw:\n" + Visible(caller.Screen()) + "\n--- stderr:\n" +
           bbs_->Read("door-stderr.txt");
  };

  ASSERT_NO_FATAL_FAILURE(RestoreFileAndLeave(caller, "The Tape Vault", seen));
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, 0), door);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen();
}

}  // namespace
}  // namespace quorl::testing
