#pragma once
// ASCII upper case: only "a" to "z" change, so code page 437 letters and every other byte
// pass through as they are.
#include <string>
#include <string_view>

namespace quorl {

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

}  // namespace quorl
