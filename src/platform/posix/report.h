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

// Writes "quorl: " + the escaped message + LF to fd (standard error unless told). When fd
// is a terminal in raw mode (the console, while the door runs) its output processing is
// switched on for the one write, so the line still starts at the left margin.
void Report(std::string_view message, int fd = 2);

}  // namespace quorl::platform
