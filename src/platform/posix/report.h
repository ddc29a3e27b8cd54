#pragma once
// One-line reports on standard error. Texts in them come from BBS files and the
// environment, so a control byte (ESC, CR, ...) is shown as \xNN instead of reaching the
// sysop's terminal, where it could split the line or act as a terminal command.
#include <string>
#include <string_view>

namespace quorl::platform {

// The text with every C0 control byte, DEL and C1 control byte (80h-9Fh, which an 8-bit
// terminal reads as controls) written as \x and two upper-case hex digits.
std::string EscapeControlBytes(std::string_view text);

// Writes "quorl: " + the escaped message + lineEnd to standard error. A terminal in raw
// mode needs "\r\n" to start the next report at the left edge.
void Report(std::string_view message, std::string_view lineEnd = "\n");

}  // namespace quorl::platform
