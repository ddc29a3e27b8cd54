#pragma once
// Runs a repository program directly (fork and exec, never a shell) with exactly the
// environment it is given, standard input from /dev/null, and its output either
// collected or written straight into a file. A signal that ends the tape program ends
// the child too.
#include <string>
#include <vector>

namespace quorl::tape {

struct ChildRun {
  std::string Program;  // a name looked up on the environment's PATH, or a path
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;  // NAME=value
  int OutputFd = -1;                     // standard output goes here; -1: collected
  std::vector<int> PassFds;              // descriptors the child keeps open
};

struct ChildResult {
  int ExitCode = -1;  // 128 + signal when a signal ended it
  std::string Output;
  std::string Errors;
  // The last line the program wrote on standard error, trimmed.
  std::string LastErrorLine() const;
};

// The program's path on the environment's PATH; empty when it is not there.
std::string FindProgram(const std::string& name, const std::vector<std::string>& environment);

// Throws a Failure when the program is missing or cannot be started.
ChildResult RunChild(const ChildRun& run);

}  // namespace quorl::tape
