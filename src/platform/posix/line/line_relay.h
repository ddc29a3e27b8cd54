#pragma once
// The relay between a program and a line whose protocol the program must not see (a
// telnet line): it works over the line's top protocol layer, whatever the protocol. The
// program gets one end of a socket pair; the door moves bytes between the other end and
// the layer while the program runs: the layer takes its commands out and escapes the
// program's bytes, and nothing else changes them. Each direction holds at most kHeld
// bytes (and one block behind them), so a slow side holds the other up instead of
// filling memory.
#include <poll.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorl::platform {

class ProtocolLayer;

class LineRelay {
 public:
  static constexpr std::size_t kHeld = 64 * 1024;

  // Puts line into program mode; null (errno set) when no socket pair can be had.
  static std::unique_ptr<LineRelay> Start(ProtocolLayer& line);
  // Closes both ends and gives the line back its door mode.
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The program's end, in blocking mode.
  int ProgramFd() const { return programEnd_; }
  // Bytes the relay holds on their way to the program and to the line.
  std::size_t HeldToProgram() const { return toProgram_.size() - toProgramStart_; }
  std::size_t HeldToLine() const { return toLine_.size() - toLineStart_; }

  // Descriptors Watch adds: the line's (two when its output has a descriptor of its
  // own) and the door's end.
  std::size_t Watched() const;
  // Appends Watched() descriptors to poll for what the relay can do next.
  void Watch(std::vector<pollfd>& fds) const;
  // Moves what can be moved without waiting; fds are the ones Watch added, polled (or
  // null). False once the line is gone.
  bool Pump(const pollfd* fds);
  // The program has ended: what it wrote is sent on, waiting for the line at most
  // `seconds` for each piece it takes.
  void Finish(double seconds);

 private:
  LineRelay(ProtocolLayer& line, int doorEnd, int programEnd);
  bool SplitLine() const;
  void ToProgram();
  void ToLine();

  ProtocolLayer& line_;
  int doorEnd_;
  int programEnd_;
  bool gone_ = false;
  std::string toProgram_;
  std::size_t toProgramStart_ = 0;
  std::string toLine_;
  std::size_t toLineStart_ = 0;
};

}  // namespace quorl::platform
