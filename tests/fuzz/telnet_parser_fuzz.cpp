// Fuzzes the telnet protocol unit: any bytes, in any split, must give no more data than
// came in and only well-formed three-byte answers; and data escaped for the line must
// come back whole through a parser in program mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/line/telnet_protocol.h"

using namespace quorl::platform::telnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::size_t split = bytes[0] % (input.size() + 1);

  Parser parser;
  if ((bytes[0] & 0x80) != 0) parser.Start();
  parser.SetEnterRule((bytes[0] & 0x40) != 0);
  std::string data, replies;
  parser.Feed(input.substr(0, split), data, replies);
  parser.Feed(input.substr(split), data, replies);
  if (data.size() > input.size()) std::abort();
  if (replies.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(replies[i + 1]);
    if (static_cast<uint8_t>(replies[i]) != kIac || verb < kWill) std::abort();
  }

  std::string escaped;
  Escape(input, false, escaped);
  Parser program;
  program.SetEnterRule(false);
  std::string back, owed;
  program.Feed(std::string_view(escaped).substr(0, split), back, owed);
  program.Feed(std::string_view(escaped).substr(split), back, owed);
  if (back != input || !owed.empty()) std::abort();
  return 0;
}
