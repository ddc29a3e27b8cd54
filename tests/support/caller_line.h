#pragma once
// The caller's end of a remote node's line, for end-to-end tests that start the door
// themselves (in a tmux pane, say): a pseudo-terminal whose device path the door is given
// (QUORL_COMn) and whose other side the test reads and types on. It tells what the caller
// received from a hang-up by the door. Every wait has a time limit.
#include <string>
#include <string_view>

namespace quorl::testing {

class CallerLine {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  CallerLine();
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  // The terminal device the door opens as its line.
  const std::string& DevicePath() const { return device_; }

  // Keys typed by the caller.
  void Type(std::string_view keys);
  // Reads until `text` appears after everything an earlier wait found; false when it did
  // not come within the time or the line was hung up first.
  bool WaitFor(std::string_view text, double seconds);
  // Reads until the door has closed the line (the caller sees the connection end); false
  // when the line is still open after the time.
  bool WaitForHangUp(double seconds);
  // Reads what arrives within `seconds` and returns how many bytes came.
  std::size_t Drain(double seconds);

  // Everything received, and what came after the text the last WaitFor found.
  const std::string& Received() const { return received_; }
  std::string Unread() const { return received_.substr(seen_); }
  bool HungUp() const { return hungUp_; }

 private:
  // One read of what is there, waiting at most `milliseconds`.
  void ReadSome(int milliseconds);

  int master_ = -1;
  // The test's own copy of the device, held until the first byte from the door shows
  // that the door has the device open: a master with no device side open reads as hung
  // up, and with the copy held the door's hang-up would not be seen.
  int deviceFd_ = -1;
  std::string device_;
  std::string received_;
  std::size_t seen_ = 0;
  bool hungUp_ = false;
};

}  // namespace quorl::testing
