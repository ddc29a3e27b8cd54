#pragma once
// Splitting a command line of the door's command interpreter into words and
// redirections. As under DOS, the redirection signs act wherever they stand ("ECHO A>B"
// writes A to B); every other character but a blank or tab is part of a word. No I/O.
#include <string>
#include <string_view>
#include <vector>

namespace quorl::platform {

enum class RedirectKind { Input, Output, Append };

struct Redirect {
  RedirectKind Kind;
  std::string Target;
};

struct ParsedCommand {
  std::vector<std::string> Words;
  std::vector<Redirect> Redirects;
  bool MissingTarget = false;  // a redirection sign with no name after it
};

ParsedCommand SplitCommandLine(std::string_view line);

}  // namespace quorl::platform
