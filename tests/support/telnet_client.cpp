/*
 * Drives the system's telnet program on a pseudo-terminal against a local port, and plays a
 * caller's session through it. What the program prints gathers in one screen buffer, and each
 * successful wait moves a mark past the text it found. Waits must therefore follow the order in
 * which the door prints.
 */
#include "support/telnet_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/occurrences.h"

namespace quorl::testing {
namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TelnetClient::TelnetClient(int port) {
  const std::string portText = std::to_string(port);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    execl("/usr/bin/telnet", "telnet", "127.0.0.1", portText.c_str(), nullptr);
    // Reached only when exec fails; _exit skips the exit handlers the child inherited from the
    // test process.
    _exit(127);
  }
}

TelnetClient::~TelnetClient() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void TelnetClient::Type(const std::string& keys) {
  for (char key : keys) {
    ASSERT_EQ(write(master_, &key, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Searches the whole unread buffer, so text split between two reads is still found, and text
// already buffered matches even after the deadline.
bool TelnetClient::WaitFor(const std::string& text, double seconds) {
  const double end = Now() + seconds;
  for (;;) {
    const std::size_t at = screen_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (Now() > end) return false;
    pollfd pfd{master_, POLLIN, 0};
    // The 50 ms limit brings the loop back to its deadline check while the line is silent.
    if (poll(&pfd, 1, 50) <= 0) continue;
    char block[4096];
    const ssize_t n = read(master_, block, sizeof block);
    // Once the client has exited and its output is drained, the read fails and the wait ends
    // early.
    if (n <= 0) return false;
    screen_.append(block, static_cast<std::size_t>(n));
  }
}

void RestoreFileAndLeave(TelnetClient& caller, const std::string& bbsName,
                         const std::function<std::string()>& seen) {
  ASSERT_TRUE(caller.WaitFor("Please Select your choice")) << seen();
  caller.Type("R");  // a hot key: no Enter behind it, so character mode holds
  ASSERT_TRUE(caller.WaitFor("QUORL Restore Menu")) << seen();
  ASSERT_TRUE(caller.WaitFor("Please Select a volume ")) << seen();
  caller.Type("1");
  ASSERT_TRUE(caller.WaitFor("FILENAME")) << seen();
  // Taken before typing, so the echo of every key lies after this offset.
  const std::size_t typedFrom = caller.Seen();
  caller.Type("FILE.BIN\r");
  ASSERT_TRUE(caller.WaitFor("has been restored prepare to download")) << seen();
  // Each key shows once, as the door echoed it: the client did not start echoing itself,
  // and nothing of the negotiation shows.
  const std::string afterPrompt = caller.Screen().substr(typedFrom);
  // Without the closing text, find gives npos and the whole remainder is examined.
  const std::string typed = afterPrompt.substr(0, afterPrompt.find("This could take"));
  EXPECT_EQ(Occurrences(typed, "FILE.BIN"), 1u) << Visible(typed);
  // A doubled first key would give FFILE.BIN, which still holds FILE.BIN once and so passes the
  // count above.
  EXPECT_EQ(Occurrences(typed, "FFILE"), 0u) << Visible(typed);
  ASSERT_TRUE(caller.WaitFor("Protocol (? for list):")) << seen();
  caller.Type("Q");
  ASSERT_TRUE(caller.WaitFor("Please Select your choice")) << seen();
  caller.Type("Q");
  ASSERT_TRUE(caller.WaitFor("Returning you to " + bbsName)) << seen();
  EXPECT_TRUE(caller.WaitFor("Connection closed by foreign host")) << seen();
  EXPECT_EQ(caller.Screen().find('\xff'), std::string::npos) << seen();
  // The first key after the menu was a hot key: the restore menu followed it alone.
  EXPECT_EQ(Occurrences(caller.Screen(), "QUORL Restore Menu"), 1u) << seen();
}

}  // namespace quorl::testing
