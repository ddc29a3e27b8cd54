#pragma once
// The DOS command interpreter: runs one command line and waits for it. No shell is ever
// involved; the host splits the line into words and handles the redirections itself.
#include <functional>
#include <string>
#include <string_view>

namespace quorl::platform {

struct CommandOptions {
  // Seconds after which the program and its children are ended; 0 for no limit.
  int TimeoutSeconds = 0;
  // The caller's carrier, for a program that was not given the line (the tape program,
  // the sysop's shell): asked at every step of the wait, false once the carrier is gone.
  // Empty: not asked (a program given the line has it watched through the line itself).
  std::function<bool()> CarrierPresent;
  // What a loss that CarrierPresent reports does: the program is ended with its group,
  // or, for a program the sysop works in, only noted (CarrierLost) and left to end by
  // itself. Either way CarrierPresent is not asked again.
  bool CarrierLossEndsProgram = true;
};

struct CommandResult {
  int ExitCode = 0;
  bool TimedOut = false;     // ended after its time limit
  bool CarrierLost = false;  // the carrier of the caller's line went while it ran
  bool Interrupted = false;  // ended because the visit was asked to end from outside
  bool Started = true;       // false when the program could not be found or started
  // For the sysop: the last non-empty line the program wrote on its standard error, or,
  // when it did not start, why ("TAPE not found on PATH"). Empty when there is none.
  std::string Reason = {};
};

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // An empty command line starts the interactive shell on the console.
  virtual CommandResult Run(std::string_view commandLine, const CommandOptions& options) = 0;
};

}  // namespace quorl::platform
