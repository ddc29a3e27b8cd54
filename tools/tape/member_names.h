#pragma once
// Member names of a volume: "\" and "/" alike, case-insensitive matching, the DOS form
// a list file and the restore command use, and DOS wildcard patterns.
#include <string>
#include <string_view>
#include <vector>

namespace quorl::tape {

struct MemberName {
  std::string Path;        // components joined by "/", without "." or empty components
  bool ClimbsOut = false;  // holds a ".." component
};

// "\" reads as "/"; a leading "./" or "/" (any number of them) does not count.
MemberName NormaliseMember(std::string_view raw);

// "/" becomes "\".
std::string DosForm(std::string path);

// Among names that match without regard to case, the exact one wins, then the first in
// byte order (the rule DOS names follow on the host).
bool PreferredName(const std::string& candidate, const std::string& best, std::string_view wanted);

// A DOS wildcard pattern: "*" any run of characters, "?" one character, ASCII case
// ignored. It matches the file name alone, or the whole path when it holds "\" or "/".
class DosPattern {
 public:
  explicit DosPattern(std::string_view pattern);

  bool WholePath() const { return wholePath_; }
  // The longest run of plain characters, upper case: every match holds it.
  const std::string& Literal() const { return literal_; }
  // Whether an upper-case DOS-form path (no leading "\") matches.
  bool MatchesUpper(std::string_view upperPath) const;

 private:
  std::string pattern_;  // upper case, "\" separators, no leading "\"
  std::string literal_;
  bool wholePath_ = false;
};

}  // namespace quorl::tape
