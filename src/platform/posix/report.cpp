#include "platform/posix/report.h"

#include <cstdio>

namespace quorl::platform {

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Report(std::string_view message, std::string_view lineEnd) {
  std::string line = "quorl: " + EscapeControlBytes(message);
  line.append(lineEnd);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorl::platform
