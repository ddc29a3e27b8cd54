/*
 * Scans the line once, left to right, with a single index: blanks separate, a redirection sign
 * takes the name after it, and any other run of characters becomes a word. Quotes have no special
 * meaning, so no word or target can hold a blank.
 */
#include "platform/posix/commands/command_line.h"

#include <cstddef>

namespace quorl::platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsRedirectSign(char c) {
  return c == '>' || c == '<';
}

}  // namespace

ParsedCommand SplitCommandLine(std::string_view line) {
  ParsedCommand parsed;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (IsRedirectSign(line[i])) {
      RedirectKind kind = RedirectKind::Input;
      if (line[i] == '>') {
        kind = RedirectKind::Output;
        if (i + 1 < n && line[i + 1] == '>') {
          kind = RedirectKind::Append;
          ++i;
        }
      }
      ++i;
      while (i < n && IsBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < n && !IsBlank(line[i]) && !IsRedirectSign(line[i])) ++i;
      // Empty at the line's end or before another sign. The sign is already consumed, so the scan
      // still advances: ">>>x" sets MissingTarget, then records Output to x.
      if (i == start) {
        parsed.MissingTarget = true;
        continue;
      }
      parsed.Redirects.push_back({kind, std::string(line.substr(start, i - start))});
      continue;
    }
    const std::size_t start = i;
    while (i < n && !IsBlank(line[i]) && !IsRedirectSign(line[i])) ++i;
    parsed.Words.emplace_back(line.substr(start, i - start));
  }
  return parsed;
}

}  // namespace quorl::platform
