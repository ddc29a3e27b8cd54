#pragma once
// Running real programs from tests and benchmarks: a program run to its end with its
// output collected, and the door run with its console on a pseudo-terminal. Every wait has
// a time limit, and a program still running when its owner goes is killed with its process
// group, so a test never hangs on a child. Programs are started with execve, never through
// a shell. No GoogleTest here: the benchmarks use it too.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::testing {

// An environment for a child: this process's environment without the door's own settings
// (QUORL_*, DSZLOG) and without TMUX, then `settings` ("NAME=value") on top.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings);

struct ProgramResult {
  int ExitCode = -1;  // 128 + signal when a signal ended it
  bool TimedOut = false;
  std::string Out;
  std::string Err;
};

// Runs argv (argv[0] a path, or a name looked up on PATH) in `dir` (empty: this process's
// directory) to its end, with no input. Killed after `seconds`.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const std::vector<std::string>& environment, double seconds);

// Whether a program is installed where the system's programs are (/usr/bin, /bin,
// /usr/local/bin): a test that needs it skips cleanly without it.
bool Installed(const char* program);

// The environment variable's value, or "" when unset.
std::string EnvironmentValue(const char* name);

// True once the process has ended: no longer there, or a zombie its parent has not reaped.
bool IsGoneOrZombie(pid_t pid);

// argv and envp as execve wants them, built before fork so that the child only execs.
struct ExecArguments {
  ExecArguments(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  std::vector<std::string> Argv;
  std::vector<std::string> Environment;
  std::vector<char*> ArgvPointers;
  std::vector<char*> EnvPointers;
};

// For a forked child about to run the door as a BBS would: a session of its own (so no
// controlling terminal), `dir` as its directory (else it ends with exit code 126),
// /dev/null as standard input and output, and the file `errors` (created or emptied) as
// standard error. Both paths are taken before fork.
void DetachForDoor(const char* dir, const char* errors);

// In a forked child: the descriptor `fd` inherited by the program as `number`; when it has
// that number already, its close-on-exec flag is cleared instead.
void InheritAs(int fd, int number);

// A program on a pseudo-terminal of its own: standard input and output are the terminal
// (it is the controlling terminal of a new session), standard error is a pipe, so the two
// can be told apart.
class PtyProcess {
 public:
  PtyProcess() = default;
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // False, with Error() saying why, when the program could not be started.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             const std::vector<std::string>& environment, int rows = 25, int columns = 80);
  const std::string& Error() const { return error_; }
  pid_t Pid() const { return pid_; }

  // Writes bytes as typed keys.
  bool Write(std::string_view bytes);
  // Reads what is there, waiting at most `seconds` for the first byte. Returns the bytes
  // read by this call (they are also added to Output()).
  std::string ReadFor(double seconds);
  // Reads until Output(), from byte `from` on, holds `text`; false after `seconds`.
  bool WaitForOutput(std::string_view text, double seconds, std::size_t from = 0);
  // Reads until the program ends; its exit code (128 + signal), or nothing after `seconds`.
  std::optional<int> WaitForExit(double seconds);
  bool Running() const { return pid_ > 0 && !exitCode_; }

  // Everything the program wrote to the terminal, and to standard error.
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }

  // Ends the program and its process group at once.
  void Kill();

 private:
  void Pump(int timeoutMs);
  void Reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int errPipe_ = -1;
  std::optional<int> exitCode_;
  std::string output_;
  std::string errors_;
  std::string error_;
};

}  // namespace quorl::testing
