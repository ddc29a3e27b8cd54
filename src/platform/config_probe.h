#pragma once
// What a check of the configuration asks of the host beside the door's own services:
// where a program is, whether a directory takes new files, whether a line opens, where
// the lock files go, and a program's verdict with the reason it gave. Nothing here
// writes a file or changes a terminal's settings.
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_choice.h"

namespace quorl::platform {

// How a program asked for a verdict ended.
struct ProgramVerdict {
  bool Started = false;  // false: not found, or it could not be started
  int ExitCode = 0;
  bool TimedOut = false;
  std::string ErrorLine;  // the last non-empty line it wrote on standard error
};

// The host line of a serial port, as QUORL_COMn or QUORL_LINE names it, or of a drop file.
struct LineProbe {
  enum class Result {
    Opens,       // the device opens as a terminal, or the descriptor is open
    NotSet,      // neither variable is set
    Inherited,   // "fd:N" that is not open here: only the BBS that starts the door has it
    Fails,       // malformed, missing or not a terminal
    StandardIo,  // a drop file's COMn with no setting: the door's standard I/O, open
  };
  Result Outcome = Result::NotSet;
  std::string Variable;  // the variable that names the line ("QUORL_COM1"), or ""
  std::string Value;     // its value
  std::string Reason;    // why it fails, for Inherited and Fails; what it is, for StandardIo
};

class ConfigProbe {
 public:
  virtual ~ConfigProbe() = default;

  // The host path of the program a command word names, found as the door's command
  // interpreter finds it (an explicit DOS path, else PATH without regard to case).
  virtual std::optional<std::string> FindProgram(std::string_view word) = 0;

  // "" when the door can create and remove files in the host directory; else why not.
  virtual std::string DirectoryProblem(const std::string& hostDirectory) = 0;

  // Port n's line opened and closed again at once, its settings untouched.
  virtual LineProbe ProbeLine(int port) = 0;

  // The line of a drop-file visit, routed as that visit routes it (QUORL_LINE, the
  // inherited descriptor, QUORL_COMn, the door's standard input and output) and checked
  // without being set up. descriptor: DOOR32.SYS line 2; comPort: the n of COMn.
  virtual LineProbe ProbeDropLine(DropLineSource source, int descriptor, int comPort) = 0;

  // The host directory that would take the lock files of the restore turns of the
  // restore directory (a DOS or host path), found without making anything; "" when the
  // door could use none (each visit would then lock in a private one). problem becomes
  // why the places tried before it were passed over, "" when the first one serves.
  virtual std::string LockDirectory(const std::string& restoreDirectory, std::string& problem) = 0;

  // Runs a command line of the door's command interpreter with no input, its standard
  // output discarded and its standard error kept, and waits at most timeoutSeconds.
  virtual ProgramVerdict AskProgram(std::string_view commandLine, int timeoutSeconds) = 0;
};

}  // namespace quorl::platform
