#pragma once
// What the tape program prints: member names and reasons come from volumes and from
// repository programs, and may hold any byte. A control byte reaches no list file, no
// screen and no log as itself: it is written as "\x1B" and the like.
#include <string>
#include <string_view>

namespace quorl::tape {

// The text with every control byte (0x00-0x1F and 0x7F) written as "\xHH". Other bytes,
// those of UTF-8 names included, are kept.
std::string VisibleText(std::string_view text);

// Appends the text, its control bytes written as VisibleText does.
void AppendVisible(std::string& out, std::string_view text);

// "TAPE: " and the reason on standard error, as one line.
void ReportLine(std::string_view reason);

}  // namespace quorl::tape
