#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "failure.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {
namespace {

using quorl::platform::UpperAscii;

// A switch word is "/" followed by one or more options, each a letter with an optional
// "=value" that runs to the next "/". Only words after the command's fixed arguments are
// read as switches: a member such as "/o" (volume path "/", file name "o") looks like one.
bool IsSwitchWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '/') return false;
  std::size_t i = 1;
  while (i < word.size()) {
    const std::size_t end = std::min(word.find('/', i), word.size());
    const std::string_view piece = word.substr(i, end - i);
    const bool letter = !piece.empty() && std::isalpha(static_cast<unsigned char>(piece[0]));
    if (!letter || (piece.size() > 1 && piece[1] != '=')) return false;
    i = end + 1;
  }
  return word.back() != '/';
}

void ApplySwitches(std::string_view word, Arguments& arguments) {
  std::size_t i = 1;
  while (i < word.size()) {
    const std::size_t end = std::min(word.find('/', i), word.size());
    const std::string_view piece = word.substr(i, end - i);
    const char option = UpperAscii(piece[0]);
    const bool hasValue = piece.size() > 1;
    if (option == 'O' && !hasValue) {
      arguments.Overwrite = true;
    } else if (option == 'P' && !hasValue) {
      // Pause: the tape software of old waited for a key between volumes. Not used.
    } else if (option == 'V' && hasValue) {
      arguments.VolumeId = std::string(piece.substr(2));
    } else {
      throw Failure{"unknown switch /" + std::string(piece) + " (known: /o, /p, /v=<volume id>)",
                    kUsage};
    }
    i = end + 1;
  }
}

// How many words come before the switches.
int FixedWords(const std::string& command) {
  if (command == "RESTORE") return 2;
  if (command == "FIND") return 1;
  return 0;
}

}  // namespace

Arguments ParseArguments(int argc, char** argv) {
  if (argc < 2) throw Failure{"no command given", kUsage};
  Arguments arguments;
  for (char c : std::string_view(argv[1])) arguments.Command.push_back(UpperAscii(c));
  if (arguments.Command != "RESTORE" && arguments.Command != "LIST" &&
      arguments.Command != "FIND" && arguments.Command != "CHECK") {
    throw Failure{"unknown command " + std::string(argv[1]) +
                      " (RESTORE, LIST, FIND or CHECK; TAPE --help shows the usage)",
                  kUsage};
  }
  const int fixed = FixedWords(arguments.Command);
  for (int i = 2; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (i - 2 >= fixed && IsSwitchWord(word)) {
      ApplySwitches(word, arguments);
    } else {
      arguments.Positional.emplace_back(word);
    }
  }
  if (arguments.VolumeId && arguments.VolumeId->empty()) {
    throw Failure{"no volume id after /v=", kUsage};
  }
  if (!arguments.VolumeId && arguments.Command != "FIND") {
    throw Failure{"no volume given (/v=<volume id>)", kUsage};
  }
  return arguments;
}

}  // namespace quorl::tape
