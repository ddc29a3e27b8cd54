#pragma once
// The caller's line of a visit started from a drop file: the host puts what the drop file
// names (an inherited descriptor, or the door's standard input and output) behind a
// serial port, unless the sysop's own line settings name another.
#include <string>

namespace quorl::platform {

enum class DropLineSource {
  Terminal,      // an inherited terminal descriptor
  TelnetSocket,  // an inherited socket that the BBS has spoken telnet on
  ComPort,       // the BBS's COMn: the sysop's setting for it, else standard I/O
};

class LineChoice {
 public:
  virtual ~LineChoice() = default;
  // Puts the line behind `port`. descriptor is the inherited one (Terminal,
  // TelnetSocket); comPort the drop file's n of COMn (ComPort). Returns "" or why the
  // line cannot be used (a descriptor that is not open or not of the kind named).
  virtual std::string UseLine(int port, DropLineSource source, int descriptor, int comPort) = 0;
};

}  // namespace quorl::platform
