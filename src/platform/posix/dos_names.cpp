/*
 * Finds the host files a DOS name can stand for by reading one directory and comparing each entry
 * with the name, both folded byte by byte.
 */
#include "platform/posix/dos_names.h"

#include <dirent.h>

#include <algorithm>

namespace quorl::platform {

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::vector<std::string> NamesIgnoringAsciiCase(const std::string& directory,
                                                std::string_view name) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    // The candidate only views the directory entry, which the next readdir may overwrite, so a
    // match is copied.
    if (EqualIgnoringAsciiCase(candidate, name)) names.emplace_back(candidate);
  }
  closedir(dir);
  // readdir promises no order; sorting gives callers the same first match each time.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorl::platform
