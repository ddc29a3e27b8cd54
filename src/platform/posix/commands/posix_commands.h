#pragma once
// The DOS-like command interpreter on a POSIX host. A command line is split into words at
// blanks and run with fork/execv; no shell ever sees it, so "$", ";", "|", "&", quotes,
// backquotes and "*" reach the program as plain text. The interpreter itself handles:
//   >FILE  >>FILE  <FILE   redirections (a blank after the sign is allowed); NUL and NUL:
//                          are /dev/null, COM1..COM64 the caller's line, others DOS paths
//   del X, erase X         built-in delete of a DOS path; a missing file is no error
//   ""                     the interactive shell ($SHELL, else /bin/sh) on the console
// A program is looked up like a DOS name: an explicit DOS path (one holding "\", "/" or
// ":") through the FileSystem, else each PATH directory, matching names without regard to
// ASCII case (the exact name first, then the first match in byte order). It must be an
// executable regular file. Its argument words written as DOS paths reach it as host paths
// when they name something on the host (see posix_command_words.h).
//
// The program gets the console as standard input and output unless redirected, and
// runs in its own process group (it gets the terminal's foreground while it runs), so a
// time limit, a carrier loss or an end asked for from outside can end it together with
// its children (SIGTERM to the group, SIGKILL after a grace). The door blocks until it
// ends. Its standard error is a pipe the wait reads (error_capture.h): the bytes go on to
// the console, and the last line becomes the result's Reason. Only the interactive shell
// has the console itself as its standard error. While a program runs its group is in the
// crash handler's table (child_groups.h).
//
// Run is a list of phases: split the line, open the redirections, the built-ins, find the
// program, spawn it (fork, exec, the terminal handed over), await its end.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/commands.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/posix/commands/command_await.h"

namespace quorl::platform {

class PosixCommandInterpreter : public CommandInterpreter {
 public:
  // consoleInput, consoleOutput: the descriptors of the sysop's keyboard and screen, or -1
  // when there are none (the program then gets /dev/null). The interpreter does not own
  // them. Paths on command lines are mapped through files.
  PosixCommandInterpreter(Console& console, int consoleInput, int consoleOutput, FileSystem& files);

  // Messages of the interpreter ("Bad command or file name", ...) go to the console as one
  // line each, and Started is false when no program ran. ExitCode is the program's exit
  // status, or 128 + the signal that ended it. A built-in del gives 0 (1 when a file that
  // is there could not be deleted).
  // TimedOut, CarrierLost or Interrupted tells why the interpreter ended the program
  // (CarrierLost alone, with CarrierLossEndsProgram false: the loss was only noted).
  // Reason: the program's last line on standard error; for a command that did not run,
  // why: "NAME not found on PATH", "NAME: " and the errno text of a path or an exec that
  // failed, or the console's message (a redirection that could not be opened).
  CommandResult Run(std::string_view commandLine, const CommandOptions& options) override;

  // The host path of the program a command word names, found as Run finds it; nothing
  // when there is none. Runs nothing.
  std::optional<std::string> Locate(std::string_view word);

  // The directories searched for programs, separated by ":". Unset: the PATH environment
  // variable as it is at each run.
  void SetSearchPath(std::string path) { searchPath_ = std::move(path); }

  // The caller's lines, for COMn redirections. Descriptor gives the descriptor of port n's
  // line for a program (-1 when the port has none: the command is refused); the
  // interpreter uses a copy and never closes the line itself. Flush writes out what the
  // lines hold; it runs before every program. Unset: no port has a line.
  //
  // While a program that was given a line runs, the interpreter calls Tend instead of a
  // bare wait: it serves the lines the program holds (a relay, for a line whose protocol
  // the program must not see) and blocks at most maxMilliseconds in poll, waking early
  // when wakeFd (the child's pidfd, or -1) becomes readable. It returns false once the
  // carrier of a line given to the program is gone; the interpreter then ends the
  // program. Release runs after the program has been reaped and ends what Tend served.
  // Without Tend the interpreter watches the program's line descriptors itself: a line
  // that reports a hang-up (a pseudo-terminal whose other side closed, a socket the peer
  // shut) counts as the carrier gone. Release may be unset.
  struct Lines {
    std::function<int(int port)> Descriptor;
    std::function<void()> Flush;
    std::function<bool(int wakeFd, int maxMilliseconds)> Tend;
    std::function<void()> Release;
    // For an output redirection (>COMn), where the line writes on a descriptor of its own
    // (standard input and output as the line); unset: Descriptor.
    std::function<int(int port)> OutputDescriptor;
  };
  void SetLines(Lines lines) { lines_ = std::move(lines); }

  // An end of the visit asked for from outside (a signal): while a program runs, the
  // interpreter also wakes when wakeFd becomes readable, and ends the program once
  // Requested gives true. Unset: nothing is asked from outside.
  struct EndRequest {
    int WakeFd = -1;
    std::function<bool()> Requested;
  };
  void SetEndRequest(EndRequest request) { endRequest_ = std::move(request); }

  // How long a program that is ended has between SIGTERM and SIGKILL, and the longest a
  // wait for it blocks before it looks again (command_await.h).
  static constexpr int kGraceMilliseconds = kAwaitGraceMilliseconds;
  static constexpr int kStepMilliseconds = kAwaitStepMilliseconds;

 private:
  // Writes the message to the console; the result of a command that did not run, whose
  // Reason is reason, or the message when reason is empty.
  CommandResult Refuse(const std::string& message, const std::string& reason = {});
  // The built-in del: each named DOS path is deleted.
  CommandResult Delete(const std::vector<std::string>& words);
  // Everything written reaches its device, and the console leaves raw mode.
  void HandOverTerminal();

  Console& console_;
  int consoleInput_;
  int consoleOutput_;
  FileSystem& files_;
  std::optional<std::string> searchPath_;
  Lines lines_;
  EndRequest endRequest_;
};

}  // namespace quorl::platform
