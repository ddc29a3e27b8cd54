#pragma once
// DOS names on a host whose names keep case: DOS folds only the ASCII letters, so code
// page 437 bytes compare as they are (the C library's toupper would follow the locale).
#include <string>
#include <string_view>
#include <vector>

namespace quorl::platform {

// a-z as A-Z; every other byte as it is.
char UpperAscii(char c);

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The names in a host directory that differ from `name` at most in ASCII case, `name`
// itself among them when it is there, in byte order. None when the directory cannot be
// read. Callers try the exact name first and then these in order, which is how a DOS
// name finds its host file.
std::vector<std::string> NamesIgnoringAsciiCase(const std::string& directory,
                                                std::string_view name);

}  // namespace quorl::platform
