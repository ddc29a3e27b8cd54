/*
 * Splits a command line into words and redirections, and turns DOS path words into host paths.
 * SplitCommandLine walks the line once; its helpers return the position where the scan goes on.
 * The file system is consulted only when an argument is mapped, so splitting never depends on
 * which files exist.
 */
#include "platform/posix/posix_command_words.h"

#include "platform/posix/dos_names.h"

namespace quorl::platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsRedirectSign(char c) {
  return c == '>' || c == '<';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The end of the word or target that starts at i.
std::size_t EndOfWord(std::string_view line, std::size_t i) {
  while (i < line.size() && !IsBlank(line[i]) && !IsRedirectSign(line[i])) ++i;
  // A redirect sign ends a word even without a blank: "a>b" gives the word "a" and the target "b".
  return i;
}

// Reads the redirection whose sign stands at i; returns the position after it.
std::size_t ReadRedirect(std::string_view line, std::size_t i, ParsedCommand& parsed) {
  RedirectKind kind = RedirectKind::Input;
  if (line[i] == '>') {
    kind = RedirectKind::Output;
    if (i + 1 < line.size() && line[i + 1] == '>') {
      kind = RedirectKind::Append;
      ++i;
    }
  }
  ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const std::size_t start = i;
  i = EndOfWord(line, i);
  // "dir >" and the first sign of "> >x" end up here. The position is already past the sign, so
  // the caller's loop still advances.
  if (i == start) {
    parsed.MissingTarget = true;
  } else {
    parsed.Redirects.push_back({kind, std::string(line.substr(start, i - start))});
  }
  return i;
}

}  // namespace

ParsedCommand SplitCommandLine(std::string_view line) {
  ParsedCommand parsed;
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
    } else if (IsRedirectSign(line[i])) {
      i = ReadRedirect(line, i, parsed);
    } else {
      const std::size_t start = i;
      i = EndOfWord(line, i);
      parsed.Words.emplace_back(line.substr(start, i - start));
    }
  }
  return parsed;
}

bool IsNulDevice(std::string_view target) {
  return EqualIgnoringAsciiCase(target, "NUL") || EqualIgnoringAsciiCase(target, "NUL:");
}

// "com12:" gives 12, while COM0, COM01 and COM65 give 0. The length check leaves at most two
// digits.
int ComPortOf(std::string_view target) {
  if (!target.empty() && target.back() == ':') target.remove_suffix(1);
  if (target.size() < 4 || target.size() > 5) return 0;
  if (!EqualIgnoringAsciiCase(target.substr(0, 3), "COM")) return 0;
  int port = 0;
  for (char c : target.substr(3)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  if (target[3] == '0' || port < 1 || port > 64) return 0;
  return port;
}

bool IsDosPathWord(std::string_view word) {
  const bool drive = word.size() >= 2 && word[1] == ':' && IsAsciiLetter(word[0]);
  return drive || word.find('\\') != std::string_view::npos;
}

std::string HostArgument(FileSystem& files, const std::string& word) {
  if (!IsDosPathWord(word)) return word;
  // A file that does not exist yet is still mapped, so a program can be told to create it.
  ResolvedPath path = files.Resolve(word);
  // "Path not found" covers a drive that does not exist too (no host path at all).
  if (path.Status == PathStatus::PathNotFound || path.Host.empty()) return word;
  // Keeps the mark of a directory when the resolved path has lost it. Both back() calls need the
  // non-empty strings ensured above.
  if (word.back() == '\\' && path.Host.back() != '/') path.Host.push_back('/');
  return path.Host;
}

// Word 0 names the program and is left as typed; an empty list passes through unchanged.
std::vector<std::string> HostArguments(FileSystem& files, std::vector<std::string> words) {
  for (std::size_t i = 1; i < words.size(); ++i) words[i] = HostArgument(files, words[i]);
  return words;
}

}  // namespace quorl::platform
