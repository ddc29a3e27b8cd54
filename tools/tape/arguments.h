#pragma once
// The tape program's command line: a command word, its fixed words, then switch words
// ("/o/p/v=VOL1", apart or together, in any order).
#include <optional>
#include <string>
#include <vector>

namespace quorl::tape {

struct Arguments {
  std::string Command;  // upper case
  std::vector<std::string> Positional;
  bool Overwrite = false;
  std::optional<std::string> VolumeId;
};

// Throws a Failure with the usage exit code for a line that cannot be read.
Arguments ParseArguments(int argc, char** argv);

}  // namespace quorl::tape
