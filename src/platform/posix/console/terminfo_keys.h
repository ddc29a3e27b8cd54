#pragma once
// The key sequences of the terminal at hand, from its terminfo entry, as bindings for the
// key decoder. Function keys follow the ncurses convention: on an entry with 48 or more
// of them, kf1-kf12 are F1-F12, kf13-kf24 Shift-F1..F12, kf25-kf36 Ctrl-F1..F12 and
// kf49-kf60 Alt-F1..F12 (Ctrl-Shift and Alt-Shift have no PC scan code and are left
// out); the Linux console's entries name Shift-F1..F10 kf11-kf20; any other entry gives
// F1-F12 only. The cursor and editing keys come from khome, kcuu1, kpp, kcub1, kcuf1,
// kend, kcud1, knp, kich1 and kdch1. The database is read through ncurses's tigetstr,
// so $TERMINFO, ~/.terminfo, $TERMINFO_DIRS and the system's directories all count.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/console/key_decoder.h"

namespace quorl::platform {

// A string capability of one entry by its terminfo name ("kf1"); nothing when the entry
// lacks it.
using CapabilityLookup = std::function<std::optional<std::string>(const char* capability)>;

// The bindings an entry's capabilities give, terminal names the entry (for the Linux
// console's convention). Function keys first, in capability order, then the cursor keys.
std::vector<KeyBinding> KeysFromCapabilities(std::string_view terminal,
                                             const CapabilityLookup& lookup);

// The bindings of the named terminal's entry; none when the name is empty or the
// database has no such entry. Reads files only; nothing is written to any terminal.
std::vector<KeyBinding> TerminfoKeys(const std::string& terminal);

}  // namespace quorl::platform
