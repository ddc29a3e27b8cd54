#pragma once
// The DOS command interpreter: runs one command line and waits for it. No shell is ever
// involved; the host splits the line into words and handles the redirections itself.
#include <string_view>

namespace quorl::platform {

struct CommandOptions {
  // Seconds after which the program and its children are ended; 0 for no limit.
  int TimeoutSeconds = 0;
};

struct CommandResult {
  int ExitCode = 0;
  bool TimedOut = false;
  bool Started = true;  // false when the program could not be found or started
};

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // An empty command line starts the interactive shell on the console.
  virtual CommandResult Run(std::string_view commandLine, const CommandOptions& options) = 0;
};

}  // namespace quorl::platform
