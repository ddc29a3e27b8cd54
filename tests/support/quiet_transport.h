#pragma once
// A base for the line transports tests and fuzz targets script by hand: a socket on
// descriptor 99 with no control lines, whose DTR, hang-up, lending and restoring do
// nothing, so that a fake says only how it reads, writes and looks. TakeQueued hands
// out queued input as a transport's read does. Header only: the fuzz targets use it.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix/line/line_transport.h"

namespace quorl::testing {

class QuietTransport : public platform::LineTransport {
 public:
  platform::TransportKind Kind() const override { return platform::TransportKind::Socket; }
  int Fd() const override { return 99; }
  bool SetDtr(bool) override { return false; }
  void HangUp() override {}
  void Lend() override {}
  void TakeBack() override {}
  void Restore() override {}
};

// Moves up to `most` bytes from the front of `queued` into `buffer`; with nothing queued,
// -1 with errno EAGAIN, as a non-blocking read.
inline ssize_t TakeQueued(std::string_view& queued, char* buffer, std::size_t most) {
  if (queued.empty()) {
    errno = EAGAIN;
    return -1;
  }
  const std::size_t take = std::min(most, queued.size());
  std::memcpy(buffer, queued.data(), take);
  queued.remove_prefix(take);
  return static_cast<ssize_t>(take);
}

inline ssize_t TakeQueued(std::string& queued, char* buffer, std::size_t most) {
  std::string_view rest(queued);
  const ssize_t got = TakeQueued(rest, buffer, most);
  queued.erase(0, queued.size() - rest.size());
  return got;
}

}  // namespace quorl::testing
