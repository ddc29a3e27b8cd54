// Remote visits over telnet with the real program: the real telnet client through socat's
// TCP listener (the README's recipe), a ZMODEM download of 0xFF bytes through a telnet
// line received by a real rz, and the bytes a UTF-8 caller gets.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/cp437.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/remote_door.h"
#include "support/remote_door_fixture.h"
#include "support/telnet_caller.h"
#include "support/telnet_client.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainPrompt = "Please Select your choice";
constexpr const char* kVolumePrompt = "Please Select a volume ";

// Counts from an arbitrary start, so only differences between two readings mean anything; a change
// to the system's date cannot stretch or cut a deadline.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A TCP port nobody listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address still has port 0 here, which asks the kernel to pick an unused port; getsockname
  // then reads back the one it picked.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Whether something listens on the port, read from the kernel's table rather than by
// connecting (a connection would start a door).
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  // The table writes ports as four upper-case hex digits, so port 8080 is looked for as ":1F90 ".
  // State 0A is a listening socket, whose remote port is 0000, so a match on both is the
  // listener's own local port.
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  while (std::getline(table, line)) {
    if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Starts a program in the background and returns its process id, which the test must signal and
// reap itself. The first argument has to be a full path, since execve does not search PATH.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& dir, const fs::path& errors) {
  // Built before the fork, so the child has its argument and environment arrays ready and goes
  // straight on to execve.
  const ExecArguments exec(args, env);
  const std::string where = dir.string(), errorPath = errors.string();
  const pid_t pid = fork();
  if (pid == 0) {
    DetachForDoor(where.c_str(), errorPath.c_str());
    execve(exec.ArgvPointers[0], exec.ArgvPointers.data(), exec.EnvPointers.data());
    // Reached only if execve fails. Leaving with _exit keeps the child from running the test
    // program's exit handlers or flushing its copied output buffers; 127 is the shell's status for
    // a command that could not be run.
    _exit(127);
  }
  return pid;
}

using TelnetVisit = RemoteDoorTest<>;

TEST_F(TelnetVisit, TelnetClientThroughSocatRestoresAFileWithSingleKeys) {
  if (!Installed("telnet") || !Installed("socat"))
    GTEST_SKIP() << "telnet or socat is not installed";
  RemoteBbs bbs(kFossilLine);
  const int port = FreePort();
  // socat passes this environment on to the door. With nofork the door takes the place of socat's
  // child process and has the connection itself as descriptor 0, which is what QUORL_LINE names.
  const std::vector<std::string> env{
      "PATH=" + run.BinDirectory + ":/usr/bin:/bin",
      "HOME=" + bbs.Root().string(),
      "LANG=C",
      "QUORL_LINE=telnet:fd:0",
      "QUORL_CONSOLE=none",
      "QUORL_TAPE_LIBRARY=" + bbs.Path("TAPES").string(),
  };
  // The README's recipe, word for word apart from the port and the program's path.
  const pid_t socat = Spawn(
      {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
       "EXEC:\"" + run.Binary + " 1\",nofork"},
      env, bbs.Root(), bbs.Path("socat-stderr.txt"));
  for (double end = Now() + 10; !Listening(port) && Now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(Listening(port));
  {
    // The inner block destroys the client, and so ends its use of the connection, before the
    // listener is stopped.
    TelnetClient caller(port);
    auto seen = [&] {
      return "\n--- caller saw:\n" + Visible(caller.Screen()) + "\n--- stderr:\n" +
             bbs.Read("socat-stderr.txt");
    };
    ASSERT_NO_FATAL_FAILURE(RestoreFileAndLeave(caller, "QUORL TEST BBS", seen));
  }
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
}

TEST_F(TelnetVisit, ZmodemDownloadOfIacBytesArrivesWhole) {
  RemoteBbs bbs(kFossilLine);
  std::string member(64 * 1024, '\xff');
  // Four bytes replace four, at 0, 1000 and so on up to 65000, so the size stays 65536. Carriage
  // returns and 0xFF have special meaning in telnet, and 0x18 is ZMODEM's own escape byte, so both
  // layers of quoting are exercised.
  for (std::size_t i = 0; i < member.size(); i += 1000) member.replace(i, 4, "\r\n\x18\r");
  bbs.SetMember(member);
  run.LinePrefix = "telnet:";
  DoorProcess door(bbs, run);
  auto seen = [&] {
    return "\n--- caller received:\n" + Visible(door.Received()) + "\n--- stderr:\n" +
           door.Errors();
  };
  const fs::path inbox = bbs.Path("INBOX");
  fs::create_directories(inbox);

  ASSERT_TRUE(door.WaitFor(kMainPrompt)) << seen();
  door.Type(TelnetAgreement());
  door.Type("R");
  ASSERT_TRUE(door.WaitFor(kVolumePrompt)) << seen();
  door.Type("1");
  ASSERT_TRUE(door.WaitFor("FILENAME")) << seen();
  // The explicit length keeps the final NUL: eight characters of name, the carriage return and the
  // NUL make 10. Telnet sends a bare carriage return as this pair.
  door.Type(std::string("FILE.BIN\r\0", 10));
  ASSERT_TRUE(door.WaitFor("Protocol (? for list):")) << seen();
  door.Type("Z");
  ASSERT_TRUE(door.WaitFor("Ready to Send File(s) (Ctrl-X to Cancel)")) << seen();
  // The literal is split because B00 would otherwise be read as more digits of the hex escape.
  // These bytes open ZMODEM's first hex header, so the sender has started before rz runs.
  ASSERT_TRUE(
      door.WaitToSee("**\x18"
                     "B00"))
      << seen();
  EXPECT_EQ(door.RunOnCallerSide({"rz", "-b", "-y"}, inbox), 0) << seen();
  std::ifstream got(inbox / "FILE.BIN", std::ios::binary);
  std::ostringstream bytes;
  bytes << got.rdbuf();
  EXPECT_EQ(bytes.str().size(), member.size());
  // Compared as a plain truth value, so a mismatch does not print 64 KB of binary.
  EXPECT_TRUE(bytes.str() == member);

  ASSERT_TRUE(door.WaitFor(kMainPrompt, 30)) << seen();
  door.Type("Q");
  ASSERT_TRUE(door.WaitFor("Returning you to QUORL TEST BBS")) << seen();
  EXPECT_EQ(door.WaitForExit(), 0) << seen();
}

// The caller's bytes up to the main menu's prompt.
std::string MainMenuBytes(const DoorRun& run) {
  // Each call builds its own BBS tree, so a second visit does not start from what the first one
  // left behind.
  RemoteBbs bbs(kFossilLine);
  DoorProcess door(bbs, run);
  // A function that returns a value cannot use ASSERT_TRUE, so a missing prompt is recorded as a
  // failure and the visit still runs to its end.
  EXPECT_TRUE(door.WaitFor(kMainPrompt)) << Visible(door.Received()) << door.Errors();
  std::string bytes = door.Received();
  const std::size_t end = bytes.find(kMainPrompt);
  door.Type("Q");
  door.WaitFor("Returning you to");
  door.WaitForExit();
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

TEST_F(TelnetVisit, Utf8CallerGetsTheMainMenuInUtf8WithTheCursorHomedAfterEachClear) {
  const std::string cp437 = MainMenuBytes(run);
  DoorRun utf8Run = run;
  utf8Run.Environment.push_back("QUORL_LINE_CHARSET=utf8");
  const std::string utf8 = MainMenuBytes(utf8Run);

  // Every byte from 0x80 up is its character; escape sequences are as they were.
  std::string expected;
  static constexpr std::string_view kClear = "\x1b[2J";
  std::string_view rest = cp437;
  // Each piece ends with its clear sequence, and the cursor home is added after it: "A", clear,
  // "B" becomes "A", clear, home, "B". The text after the last clear is converted below the loop.
  for (std::size_t at; (at = rest.find(kClear)) != std::string_view::npos;) {
    expected += platform::Cp437ToUtf8(rest.substr(0, at + kClear.size())) + "\x1b[H";
    rest.remove_prefix(at + kClear.size());
  }
  expected += platform::Cp437ToUtf8(rest);
  EXPECT_EQ(Visible(utf8), Visible(expected));
  // Without a clear in the menu the loop would add nothing and the homing would go untested.
  EXPECT_NE(cp437.find(kClear), std::string::npos);
  // The menu's frame and rules are drawn: U+2500 and U+2550 reach the caller.
  EXPECT_TRUE(utf8.find("\xe2\x94\x80") != std::string::npos ||
              utf8.find("\xe2\x95\x90") != std::string::npos)
      << Visible(utf8);
  // 0xC4 is the horizontal rule in code page 437, and no character of that page has this byte in
  // its UTF-8 form, so finding one would mean a byte went out unconverted.
  EXPECT_EQ(utf8.find('\xc4'), std::string::npos);
}

}  // namespace
}  // namespace quorl::testing
