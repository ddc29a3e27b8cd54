/*
 * Makes text printable by escaping its control bytes, and reports failures on standard error.
 */
#include "output_text.h"

#include <cstdio>

namespace quorl::tape {

void AppendVisible(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendVisible(out, text);
  return out;
}

void ReportLine(std::string_view reason) {
  // A newline in the reason becomes "\x0A", so a report stays one line.
  const std::string line = "TAPE: " + VisibleText(reason) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorl::tape
