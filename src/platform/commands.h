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
  bool TimedOut = false;     // ended after its time limit
  bool CarrierLost = false;  // ended because the carrier of the line it was given went
  bool Interrupted = false;  // ended because the visit was asked to end from outside
  bool Started = true;       // false when the program could not be found or started
};

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // An empty command line starts the interactive shell on the console.
  virtual CommandResult Run(std::string_view commandLine, const CommandOptions& options) = 0;
};

}  // namespace quorl::platform
