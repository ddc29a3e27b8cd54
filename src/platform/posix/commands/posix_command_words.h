#pragma once
// The words of a DOS command line (split by command_line.h), before anything runs: the
// devices a redirection may target, and argument words written as DOS paths turned into
// host paths for a host program. Pure text work apart from the FileSystem lookups of
// HostArgument; no process, descriptor or terminal is touched.
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace quorl::platform {

// NUL and NUL: (any case).
bool IsNulDevice(std::string_view target);

// The port number of a COM1..COM64 device name (with or without ":"), or 0.
int ComPortOf(std::string_view target);

// True for a word written as a DOS path: a drive prefix "X:" or a "\" anywhere in it.
bool IsDosPathWord(std::string_view word);

// The word a host program gets for an argument word. A DOS path word that names
// something on the host (an existing file or directory, or a new name in a directory that
// exists) becomes its host path, a trailing "\" kept as a trailing "/". Every other word
// (a switch such as /o/p/v=VOL1, a tape member that names nothing here) is unchanged.
std::string HostArgument(FileSystem& files, const std::string& word);

// HostArgument for every word after the program name; the program name itself is kept.
std::vector<std::string> HostArguments(FileSystem& files, std::vector<std::string> words);

}  // namespace quorl::platform
