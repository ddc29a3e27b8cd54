/*
 * Sorts words by their text alone and asks the FileSystem only about those that look like DOS
 * paths; a word whose path does not resolve goes to the program as typed.
 */
#include "platform/posix/commands/posix_command_words.h"

#include "platform/posix/dos_names.h"

namespace quorl::platform {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool IsNulDevice(std::string_view target) {
  return EqualIgnoringAsciiCase(target, "NUL") || EqualIgnoringAsciiCase(target, "NUL:");
}

int ComPortOf(std::string_view target) {
  if (!target.empty() && target.back() == ':') target.remove_suffix(1);
  if (target.size() < 4 || target.size() > 5) return 0;
  if (!EqualIgnoringAsciiCase(target.substr(0, 3), "COM")) return 0;
  int port = 0;
  for (char c : target.substr(3)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  // At most two digits get here, so port cannot overflow. A leading zero is refused as well:
  // "COM7:" gives 7, while "COM07" and "COM65" give 0.
  if (target[3] == '0' || port < 1 || port > 64) return 0;
  return port;
}

bool IsDosPathWord(std::string_view word) {
  const bool drive = word.size() >= 2 && word[1] == ':' && IsAsciiLetter(word[0]);
  return drive || word.find('\\') != std::string_view::npos;
}

std::string HostArgument(FileSystem& files, const std::string& word) {
  if (!IsDosPathWord(word)) return word;
  ResolvedPath path = files.Resolve(word);
  // "Path not found" covers a drive that does not exist too (no host path at all).
  if (path.Status == PathStatus::PathNotFound || path.Host.empty()) return word;
  // Both back() calls need a non-empty string: IsDosPathWord is false for an empty word, and an
  // empty host path has returned above.
  if (word.back() == '\\' && path.Host.back() != '/') path.Host.push_back('/');
  return path.Host;
}

std::vector<std::string> HostArguments(FileSystem& files, std::vector<std::string> words) {
  for (std::size_t i = 1; i < words.size(); ++i) words[i] = HostArgument(files, words[i]);
  return words;
}

}  // namespace quorl::platform
