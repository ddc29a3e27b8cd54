// Fuzzes the telnet layer as a caller drives it: the bytes it sends, read in pieces, and
// a line that takes what the input's first byte says (often nothing). Whatever comes, the
// answers owed never pass their bound by more than one read, a line gone for owing too
// much stays gone, and no read gives more data than came in.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/line/line_layers.h"
#include "support/quiet_transport.h"

using namespace quorl::platform;

namespace {

constexpr std::size_t kRead = 256;  // as the host line reads ahead

class Caller final : public quorl::testing::QuietTransport {
 public:
  Caller(std::string_view input, uint8_t takes) : input_(input), takes_(takes) {}
  ssize_t Read(char* buffer, std::size_t size) override {
    // Pieces of 1 to 16 bytes, as a network splits them.
    return quorl::testing::TakeQueued(input_, buffer,
                                      std::min(size, std::size_t{1} + input_.size() % 16));
  }
  ssize_t Write(const char*, std::size_t size) override {
    // takes_ in steps: 0 takes nothing ever; otherwise some bytes on some calls.
    ++calls_;
    if (takes_ == 0 || calls_ % (takes_ % 5 + 1) != 0) {
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(std::min<std::size_t>(size, takes_));
  }
  bool Look(LineLook& look) override {
    look.Readable = !input_.empty();
    return true;
  }
  bool Empty() const { return input_.empty(); }

 private:
  std::string_view input_;
  uint8_t takes_;
  unsigned calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  auto owned = std::make_unique<Caller>(input, bytes[0]);
  Caller& caller = *owned;
  TelnetLayer line(std::move(owned));
  char buffer[kRead];
  std::size_t data = 0;
  bool gone = false;
  for (int guard = 0; !caller.Empty() && guard < 1'000'000; ++guard) {
    const ssize_t got = line.Read(buffer, sizeof buffer);
    if (got > 0) data += static_cast<std::size_t>(got);
    if (got < 0 && errno == ENOBUFS) gone = true;
    if (gone && got >= 0) std::abort();  // gone is for good
    if (line.Owed() > TelnetLayer::kMostOwed + kRead) std::abort();
    if (gone) break;
    if ((guard & 7) == 0) line.Write("x\xff\r", 3);
  }
  if (data > input.size()) std::abort();
  return 0;
}
