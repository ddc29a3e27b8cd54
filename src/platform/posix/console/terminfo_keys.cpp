#include "platform/posix/console/terminfo_keys.h"

#include <array>
#include <cstdio>
#include <map>

// After the standard headers: term.h defines short macros (lines, columns, tab, ...).
#include <curses.h>
#include <term.h>

namespace quorl::platform {

namespace {

// Function keys beyond which an entry follows the ncurses layout of modifiers.
constexpr int kModifiedLayoutKeys = 48;
constexpr int kMaxFunctionKey = 63;

struct CursorCapability {
  const char* Name;
  PcKey Key;
};

constexpr std::array<CursorCapability, 10> kCursorCapabilities{{
    {"khome", PcKey::Home},
    {"kcuu1", PcKey::Up},
    {"kpp", PcKey::PageUp},
    {"kcub1", PcKey::Left},
    {"kcuf1", PcKey::Right},
    {"kend", PcKey::End},
    {"kcud1", PcKey::Down},
    {"knp", PcKey::PageDown},
    {"kich1", PcKey::Insert},
    {"kdch1", PcKey::Delete},
}};

PcKey FunctionKey(int number) {
  return static_cast<PcKey>(static_cast<int>(PcKey::F1) + number - 1);
}

// The PC key that function key capability kf<n> stands for, or nothing.
std::optional<uint8_t> FunctionKeyScanCode(int n, int keys, bool linuxConsole) {
  if (keys >= kModifiedLayoutKeys) {
    struct Group {
      int First;
      KeyModifier Modifier;
    };
    // kf37-kf48 (Ctrl-Shift) and kf61-kf63 (Alt-Shift) have no group.
    constexpr Group kGroups[] = {{1, KeyModifier::None},
                                 {13, KeyModifier::Shift},
                                 {25, KeyModifier::Ctrl},
                                 {49, KeyModifier::Alt}};
    for (const Group& g : kGroups) {
      if (n >= g.First && n < g.First + 12)
        return ScanCodeOf(FunctionKey(n - g.First + 1), g.Modifier);
    }
    return std::nullopt;
  }
  if (linuxConsole) {
    // The console's keymap sends F11-F20 for Shift-F1..F10; its F11 and F12 keys send
    // the same strings as Shift-F1 and Shift-F2.
    if (n <= 10) return ScanCodeOf(FunctionKey(n), KeyModifier::None);
    if (n <= 20) return ScanCodeOf(FunctionKey(n - 10), KeyModifier::Shift);
    return std::nullopt;
  }
  if (n <= 12) return ScanCodeOf(FunctionKey(n), KeyModifier::None);
  return std::nullopt;
}

}  // namespace

std::vector<KeyBinding> KeysFromCapabilities(std::string_view terminal,
                                             const CapabilityLookup& lookup) {
  std::map<int, std::string> functionKeys;
  for (int n = 1; n <= kMaxFunctionKey; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "kf%d", n);
    if (auto value = lookup(name); value && !value->empty()) functionKeys[n] = *value;
  }
  const int keys = functionKeys.empty() ? 0 : functionKeys.rbegin()->first;
  const bool linuxConsole = terminal.starts_with("linux");

  std::vector<KeyBinding> bindings;
  for (const auto& [n, bytes] : functionKeys) {
    if (auto code = FunctionKeyScanCode(n, keys, linuxConsole)) bindings.push_back({bytes, *code});
  }
  for (const CursorCapability& c : kCursorCapabilities) {
    if (auto value = lookup(c.Name); value && !value->empty()) {
      bindings.push_back({*value, ScanCodeOf(c.Key, KeyModifier::None)});
    }
  }
  return bindings;
}

std::vector<KeyBinding> TerminfoKeys(const std::string& terminal) {
  if (terminal.empty()) return {};
  // With an error pointer setupterm reports a missing entry instead of printing; -1 as
  // the descriptor keeps it from looking at any terminal.
  int error = 0;
  if (setupterm(terminal.c_str(), -1, &error) != OK) return {};
  TERMINAL* entry = cur_term;
  auto lookup = [](const char* capability) -> std::optional<std::string> {
    const char* value = tigetstr(capability);
    // Null: absent; (char*)-1: not a string capability.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
    return std::string(value);
  };
  std::vector<KeyBinding> bindings = KeysFromCapabilities(terminal, lookup);
  del_curterm(entry);
  return bindings;
}

}  // namespace quorl::platform
