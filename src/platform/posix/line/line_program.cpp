#include "platform/posix/line/line_program.h"

#include "platform/posix/line/line_relay.h"

namespace quorl::platform {

LineProgramEnd::LineProgramEnd(LineTransport& top, ProtocolLayer* protocol)
    : top_(top), protocol_(protocol) {}

LineProgramEnd::~LineProgramEnd() = default;

int LineProgramEnd::Lend(bool output) {
  if (protocol_ != nullptr) {
    relay_ = LineRelay::Start(*protocol_);
    return relay_ ? relay_->ProgramFd() : -1;
  }
  top_.Lend();
  return output ? top_.OutputFd() : top_.Fd();
}

int LineProgramEnd::RelayEnd() const {
  return relay_ ? relay_->ProgramFd() : -1;
}

std::size_t LineProgramEnd::Watches() const {
  return relay_ ? relay_->Watched() : 1;
}

void LineProgramEnd::Watch(std::vector<pollfd>& fds) const {
  if (relay_) {
    relay_->Watch(fds);
    return;
  }
  fds.push_back({top_.Fd(), POLLRDHUP, 0});
}

bool LineProgramEnd::Serve(const pollfd* fds, bool askCarrier, LineLook& look) {
  if (relay_) return relay_->Pump(fds);
  // The poll has shown every hang-up but a drop of DCD, which only asking shows.
  if ((fds[0].revents & kHangUpEvents) != 0) return false;
  return !askCarrier || top_.Look(look);
}

void LineProgramEnd::TakeBack(bool lineThere, double stallSeconds) {
  if (relay_) {
    EndRelay(lineThere, stallSeconds);
    return;
  }
  if (top_.Fd() >= 0) top_.TakeBack();
}

void LineProgramEnd::EndRelay(bool lineThere, double stallSeconds) {
  if (!relay_) return;
  // What the program wrote last (a transfer's closing frames) still reaches the caller.
  if (lineThere) relay_->Finish(stallSeconds);
  relay_.reset();
}

}  // namespace quorl::platform
