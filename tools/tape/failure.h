#pragma once
// How the tape program fails: one reason, one line on standard error, an exit code.
#include <string>

namespace quorl::tape {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Every failure ends the program through this, with its reason.
struct Failure {
  std::string Reason;
  int ExitCode = kFailed;
};

}  // namespace quorl::tape
