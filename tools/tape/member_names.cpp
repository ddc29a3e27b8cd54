/*
 * Brings member names into one comparable form and tests them against DOS wildcards. A DosPattern
 * folds its pattern once, when it is made, and sets aside a literal run; MatchesUpper folds
 * nothing, so its caller must pass upper-case paths with "\" separators. NormaliseMember only
 * reports a ".." component and leaves it to the caller to refuse the name.
 */
#include "member_names.h"

#include <algorithm>

#include "platform/posix/dos_names.h"

namespace quorl::tape {

using quorl::platform::UpperAscii;

MemberName NormaliseMember(std::string_view raw) {
  MemberName name;
  std::string component;
  auto finish = [&] {
    // The ".." stays in Path as well: "\a\.\..\b" gives "a/../b" with ClimbsOut set.
    if (component == "..") name.ClimbsOut = true;
    if (!component.empty() && component != ".") {
      if (!name.Path.empty()) name.Path.push_back('/');
      name.Path += component;
    }
    component.clear();
  };
  for (char c : raw) {
    if (c == '/' || c == '\\') {
      finish();
    } else {
      component.push_back(c);
    }
  }
  finish();
  return name;
}

std::string DosForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool PreferredName(const std::string& candidate, const std::string& best, std::string_view wanted) {
  const bool candidateExact = candidate == wanted;
  const bool bestExact = best == wanted;
  if (candidateExact != bestExact) return candidateExact;
  return candidate < best;
}

namespace {

// Classic wildcard match with one step back to the last "*".
bool WildMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last "*" takes one character more and the rest is tried again: "*AB" on
      // "AAB" fails at the second A, then matches from there.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

DosPattern::DosPattern(std::string_view pattern) {
  for (char c : pattern) {
    const char upper = c == '/' ? '\\' : UpperAscii(c);
    // Noted before leading separators are dropped, so "\README" still matches at the top of the
    // volume only.
    if (upper == '\\') wholePath_ = true;
    pattern_.push_back(upper);
  }
  while (!pattern_.empty() && pattern_.front() == '\\') pattern_.erase(0, 1);
  // DOS habit: "*.*" is every name, with or without a dot.
  const std::size_t last = pattern_.find_last_of('\\');
  const std::size_t nameStart = last == std::string::npos ? 0 : last + 1;
  if (pattern_.compare(nameStart, std::string::npos, "*.*") == 0) pattern_.resize(nameStart + 1);
  std::size_t start = 0;
  while (start < pattern_.size()) {
    const std::size_t end = std::min(pattern_.find_first_of("*?", start), pattern_.size());
    // Only a longer run replaces the one held: "DIR\*.TXT" keeps "DIR\", since ".TXT" is just as
    // long.
    if (end - start > literal_.size()) literal_ = pattern_.substr(start, end - start);
    start = end + 1;
  }
}

bool DosPattern::MatchesUpper(std::string_view upperPath) const {
  if (!wholePath_) {
    const std::size_t slash = upperPath.find_last_of('\\');
    if (slash != std::string_view::npos) upperPath.remove_prefix(slash + 1);
  }
  return WildMatch(pattern_, upperPath);
}

}  // namespace quorl::tape
