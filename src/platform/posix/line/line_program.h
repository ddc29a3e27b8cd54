#pragma once
// A host line while a transfer program has it: the program is given the end of a relay
// over the stack's top protocol layer (see LineRelay), or, on a line without one, the
// transport's own descriptor in the mode it came with. Touches only the stack it is given.
#include <poll.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

class LineRelay;

class LineProgramEnd {
 public:
  // top: the whole stack; protocol: its top protocol layer, or null.
  LineProgramEnd(LineTransport& top, ProtocolLayer* protocol);
  ~LineProgramEnd();
  LineProgramEnd(const LineProgramEnd&) = delete;
  LineProgramEnd& operator=(const LineProgramEnd&) = delete;

  bool Relayed() const { return protocol_ != nullptr; }
  // The program's end: a new relay's, or the descriptor lent. -1 (errno set) when no
  // relay can be had.
  int Lend(bool output = false);
  // The relay's end while one runs, else -1.
  int RelayEnd() const;

  // Descriptors Watch appends.
  std::size_t Watches() const;
  // What to poll for the program: the relay's descriptors, or only the signs of a
  // hang-up of the line (its input is the program's to read).
  void Watch(std::vector<pollfd>& fds) const;
  // Given those polled: serves the relay, or looks for a hang-up; false once the line is
  // gone. With askCarrier (a line without a relay whose carrier shows only when asked
  // for) the line is looked at, and look holds what it showed.
  bool Serve(const pollfd* fds, bool askCarrier, LineLook& look);

  // The program has ended. What it wrote last still goes to the line while the line is
  // there (waiting at most stallSeconds for each piece it takes), and the relay ends;
  // a lent descriptor gets the door's mode back.
  void TakeBack(bool lineThere, double stallSeconds);
  // Ends a relay as TakeBack does, leaving a lent descriptor as it is.
  void EndRelay(bool lineThere, double stallSeconds);

 private:
  LineTransport& top_;
  ProtocolLayer* protocol_;
  std::unique_ptr<LineRelay> relay_;
};

}  // namespace quorl::platform
