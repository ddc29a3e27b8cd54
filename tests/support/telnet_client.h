#pragma once
// The real telnet client (/usr/bin/telnet) on a pseudo-terminal, as a caller runs it in a
// terminal window, for end-to-end tests of telnet visits; and the one walk those tests
// take through the menus with it (restore FILE.BIN from volume 1, then leave).
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace quorl::testing {

class TelnetClient {
 public:
  // Starts the client connecting to 127.0.0.1 on `port`.
  explicit TelnetClient(int port);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Types the keys one at a time, as a caller does.
  void Type(const std::string& keys);
  // Reads until `text` shows after what an earlier wait found; false after `seconds` or
  // at the client's end.
  bool WaitFor(const std::string& text, double seconds = 20);
  const std::string& Screen() const { return screen_; }
  // Where the last text waited for ended on the screen.
  std::size_t Seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

// From the main menu, with hot keys: R, volume 1, FILE.BIN restored, no protocol (Q),
// then Q to leave, until the client says the BBS (`bbsName`) closed the connection. Checks
// on the way that each typed key showed once (the door echoed it, the client did not),
// that no telnet command reached the screen and that the restore menu came once. `seen`
// says what to print on a failure. Run it under ASSERT_NO_FATAL_FAILURE.
void RestoreFileAndLeave(TelnetClient& caller, const std::string& bbsName,
                         const std::function<std::string()>& seen);

}  // namespace quorl::testing
