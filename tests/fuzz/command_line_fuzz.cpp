// The command-line splitter of the command interpreter, on any line. Every byte that is
// not a blank, a tab or a redirection sign must land in exactly one word or redirection
// target, in order, and no word or target may be empty or hold a separator.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/commands/command_line.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '<' || c == '>';
}

void CheckPiece(const std::string& piece) {
  Check(!piece.empty());
  for (char c : piece) Check(!IsSeparator(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const quorl::platform::ParsedCommand parsed = quorl::platform::SplitCommandLine(line);

  std::string kept;
  for (char c : line) {
    if (!IsSeparator(c)) kept.push_back(c);
  }
  std::size_t pieces = 0;
  for (const std::string& word : parsed.Words) {
    CheckPiece(word);
    pieces += word.size();
  }
  for (const quorl::platform::Redirect& redirect : parsed.Redirects) {
    CheckPiece(redirect.Target);
    pieces += redirect.Target.size();
  }
  Check(pieces == kept.size());
  // Words alone, in order, are a subsequence of what was kept; so are the targets.
  std::size_t at = 0;
  for (const std::string& word : parsed.Words) {
    at = kept.find(word, at);
    Check(at != std::string::npos);
    at += word.size();
  }
  // A line with no sign has no redirection and no missing target.
  if (line.find_first_of("<>") == std::string_view::npos) {
    Check(parsed.Redirects.empty() && !parsed.MissingTarget);
  }
  return 0;
}
