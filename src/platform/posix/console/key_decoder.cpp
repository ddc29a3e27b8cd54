#include "platform/posix/console/key_decoder.h"

#include <algorithm>
#include <utility>

namespace quorl::platform {

namespace {

using Key = PcKey;
using Modifier = KeyModifier;

struct ScanCodes {
  uint8_t Plain, Shift, Ctrl, Alt;
};

// The PC keyboard's scan codes. Shift does not change the code of a cursor key there:
// the BIOS reports Shift only in its flags.
constexpr std::array<ScanCodes, static_cast<std::size_t>(Key::Count)> kScanCodes = {{
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {71, 71, 119, 151},    // Home
    {72, 72, 141, 152},    // Up
    {73, 73, 132, 153},    // PgUp
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {79, 79, 117, 159},    // End
    {80, 80, 145, 160},    // Down
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Insert
    {83, 83, 147, 163},    // Delete
}};
static_assert(kScanCodes.size() == static_cast<std::size_t>(Key::Count));

// A form a terminal sends for a key. "#" stands for the xterm modifier parameter and
// makes three sequences: "2" Shift, "3" Alt, "5" Ctrl. rxvt marks modifiers with the
// final character instead ("^" Ctrl, "$" Shift); those forms name their modifier.
struct KeyForm {
  std::string_view Pattern;
  Key Which;
  Modifier Mod = Modifier::None;
};

#define ESC "\x1b"
constexpr KeyForm kForms[] = {
    // F1-F4: SS3 (xterm, tmux, screen), xterm's modified CSI forms and the older SS3
    // ones, the VT220 "ESC [ 11 ~" forms (rxvt, PuTTY), and the Linux console.
    // Shift-F3 looks like a cursor position report; the console is never asked for one.
    {ESC "OP", Key::F1},
    {ESC "O#P", Key::F1},
    {ESC "[1;#P", Key::F1},
    {ESC "[11~", Key::F1},
    {ESC "[11;#~", Key::F1},
    {ESC "[11^", Key::F1, Modifier::Ctrl},
    {ESC "[11$", Key::F1, Modifier::Shift},
    {ESC "[[A", Key::F1},
    {ESC "OQ", Key::F2},
    {ESC "O#Q", Key::F2},
    {ESC "[1;#Q", Key::F2},
    {ESC "[12~", Key::F2},
    {ESC "[12;#~", Key::F2},
    {ESC "[12^", Key::F2, Modifier::Ctrl},
    {ESC "[12$", Key::F2, Modifier::Shift},
    {ESC "[[B", Key::F2},
    {ESC "OR", Key::F3},
    {ESC "O#R", Key::F3},
    {ESC "[1;#R", Key::F3},
    {ESC "[13~", Key::F3},
    {ESC "[13;#~", Key::F3},
    {ESC "[13^", Key::F3, Modifier::Ctrl},
    {ESC "[13$", Key::F3, Modifier::Shift},
    {ESC "[[C", Key::F3},
    {ESC "OS", Key::F4},
    {ESC "O#S", Key::F4},
    {ESC "[1;#S", Key::F4},
    {ESC "[14~", Key::F4},
    {ESC "[14;#~", Key::F4},
    {ESC "[14^", Key::F4, Modifier::Ctrl},
    {ESC "[14$", Key::F4, Modifier::Shift},
    {ESC "[[D", Key::F4},
    // F5-F12: "ESC [ n ~" everywhere; the Linux console has its own F5.
    {ESC "[15~", Key::F5},
    {ESC "[15;#~", Key::F5},
    {ESC "[15^", Key::F5, Modifier::Ctrl},
    {ESC "[15$", Key::F5, Modifier::Shift},
    {ESC "[[E", Key::F5},
    {ESC "[17~", Key::F6},
    {ESC "[17;#~", Key::F6},
    {ESC "[17^", Key::F6, Modifier::Ctrl},
    {ESC "[17$", Key::F6, Modifier::Shift},
    {ESC "[18~", Key::F7},
    {ESC "[18;#~", Key::F7},
    {ESC "[18^", Key::F7, Modifier::Ctrl},
    {ESC "[18$", Key::F7, Modifier::Shift},
    {ESC "[19~", Key::F8},
    {ESC "[19;#~", Key::F8},
    {ESC "[19^", Key::F8, Modifier::Ctrl},
    {ESC "[19$", Key::F8, Modifier::Shift},
    {ESC "[20~", Key::F9},
    {ESC "[20;#~", Key::F9},
    {ESC "[20^", Key::F9, Modifier::Ctrl},
    {ESC "[20$", Key::F9, Modifier::Shift},
    {ESC "[21~", Key::F10},
    {ESC "[21;#~", Key::F10},
    {ESC "[21^", Key::F10, Modifier::Ctrl},
    {ESC "[21$", Key::F10, Modifier::Shift},
    {ESC "[23~", Key::F11},
    {ESC "[23;#~", Key::F11},
    {ESC "[23^", Key::F11, Modifier::Ctrl},
    {ESC "[23$", Key::F11, Modifier::Shift},
    {ESC "[24~", Key::F12},
    {ESC "[24;#~", Key::F12},
    {ESC "[24^", Key::F12, Modifier::Ctrl},
    {ESC "[24$", Key::F12, Modifier::Shift},
    // Cursor keys: normal and application mode, xterm modifiers, rxvt's modified forms
    // (lower-case finals).
    {ESC "[A", Key::Up},
    {ESC "OA", Key::Up},
    {ESC "[1;#A", Key::Up},
    {ESC "[a", Key::Up, Modifier::Shift},
    {ESC "Oa", Key::Up, Modifier::Ctrl},
    {ESC "[B", Key::Down},
    {ESC "OB", Key::Down},
    {ESC "[1;#B", Key::Down},
    {ESC "[b", Key::Down, Modifier::Shift},
    {ESC "Ob", Key::Down, Modifier::Ctrl},
    {ESC "[C", Key::Right},
    {ESC "OC", Key::Right},
    {ESC "[1;#C", Key::Right},
    {ESC "[c", Key::Right, Modifier::Shift},
    {ESC "Oc", Key::Right, Modifier::Ctrl},
    {ESC "[D", Key::Left},
    {ESC "OD", Key::Left},
    {ESC "[1;#D", Key::Left},
    {ESC "[d", Key::Left, Modifier::Shift},
    {ESC "Od", Key::Left, Modifier::Ctrl},
    // Home and End: xterm ("ESC [ H", "ESC O H"), VT220, tmux and screen ("1~", "4~"),
    // rxvt ("7~", "8~").
    {ESC "[H", Key::Home},
    {ESC "OH", Key::Home},
    {ESC "[1;#H", Key::Home},
    {ESC "[1~", Key::Home},
    {ESC "[1;#~", Key::Home},
    {ESC "[7~", Key::Home},
    {ESC "[7^", Key::Home, Modifier::Ctrl},
    {ESC "[7$", Key::Home, Modifier::Shift},
    {ESC "[F", Key::End},
    {ESC "OF", Key::End},
    {ESC "[1;#F", Key::End},
    {ESC "[4~", Key::End},
    {ESC "[4;#~", Key::End},
    {ESC "[8~", Key::End},
    {ESC "[8^", Key::End, Modifier::Ctrl},
    {ESC "[8$", Key::End, Modifier::Shift},
    // The editing keys.
    {ESC "[2~", Key::Insert},
    {ESC "[2;#~", Key::Insert},
    {ESC "[2^", Key::Insert, Modifier::Ctrl},
    {ESC "[2$", Key::Insert, Modifier::Shift},
    {ESC "[3~", Key::Delete},
    {ESC "[3;#~", Key::Delete},
    {ESC "[3^", Key::Delete, Modifier::Ctrl},
    {ESC "[3$", Key::Delete, Modifier::Shift},
    {ESC "[5~", Key::PageUp},
    {ESC "[5;#~", Key::PageUp},
    {ESC "[5^", Key::PageUp, Modifier::Ctrl},
    {ESC "[5$", Key::PageUp, Modifier::Shift},
    {ESC "[6~", Key::PageDown},
    {ESC "[6;#~", Key::PageDown},
    {ESC "[6^", Key::PageDown, Modifier::Ctrl},
    {ESC "[6$", Key::PageDown, Modifier::Shift},
};
#undef ESC

constexpr bool HasModifierParameter(std::string_view pattern) {
  return pattern.find('#') != std::string_view::npos;
}

constexpr std::size_t CountSequences() {
  std::size_t n = 0;
  for (const KeyForm& form : kForms)
    n += HasModifierParameter(form.Pattern) ? std::size_t{3} : std::size_t{1};
  return n;
}

constexpr uint8_t ScanCodeFor(Key key, Modifier mod) {
  const ScanCodes& codes = kScanCodes[static_cast<std::size_t>(key)];
  switch (mod) {
    case Modifier::None:
      return codes.Plain;
    case Modifier::Shift:
      return codes.Shift;
    case Modifier::Alt:
      return codes.Alt;
    case Modifier::Ctrl:
      return codes.Ctrl;
  }
  return codes.Plain;
}

constexpr KeySequence MakeSequence(std::string_view pattern, char digit, uint8_t scanCode) {
  KeySequence seq;
  for (char c : pattern) seq.Bytes[seq.Length++] = (c == '#') ? digit : c;
  seq.ScanCode = scanCode;
  return seq;
}

constexpr auto BuildSequences() {
  std::array<KeySequence, CountSequences()> table{};
  constexpr std::pair<char, Modifier> kParameters[] = {
      {'2', Modifier::Shift}, {'3', Modifier::Alt}, {'5', Modifier::Ctrl}};
  std::size_t n = 0;
  for (const KeyForm& form : kForms) {
    if (!HasModifierParameter(form.Pattern)) {
      table[n++] = MakeSequence(form.Pattern, 0, ScanCodeFor(form.Which, form.Mod));
      continue;
    }
    for (auto [digit, mod] : kParameters) {
      table[n++] = MakeSequence(form.Pattern, digit, ScanCodeFor(form.Which, mod));
    }
  }
  return table;
}

constexpr auto kSequences = BuildSequences();

constexpr bool FitsAndStartsWithEsc() {
  for (const KeyForm& form : kForms) {
    if (form.Pattern.size() > KeySequence::kMaxLength || form.Pattern.size() < 2) return false;
    if (form.Pattern[0] != '\x1b') return false;
  }
  return true;
}
static_assert(FitsAndStartsWithEsc(), "a sequence is too long or does not begin with ESC");

// With no entry the beginning of another, a complete match is never also partial, so
// the matcher can answer as soon as a sequence is whole.
constexpr bool IsPrefixFree() {
  for (std::size_t i = 0; i < kSequences.size(); ++i) {
    for (std::size_t j = 0; j < kSequences.size(); ++j) {
      if (i != j && kSequences[j].Text().starts_with(kSequences[i].Text())) return false;
    }
  }
  return true;
}
static_assert(IsPrefixFree(), "a key sequence begins another one");

// Two sequences clash when one is the beginning of the other (or both are the same): the
// matcher could not tell when the shorter one is whole.
bool Clashes(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

bool ClashesWithAny(std::string_view bytes, const std::vector<KeyBinding>& bindings) {
  return std::any_of(bindings.begin(), bindings.end(),
                     [bytes](const KeyBinding& b) { return Clashes(bytes, b.Bytes); });
}

}  // namespace

uint8_t ScanCodeOf(PcKey key, KeyModifier modifier) {
  return ScanCodeFor(key, modifier);
}

std::span<const KeySequence> KeySequences() {
  return kSequences;
}

KeyMatch MatchKeySequence(std::string_view bytes, uint8_t& scanCode, std::size_t& length) {
  bool partial = false;
  for (const KeySequence& seq : kSequences) {
    std::string_view text = seq.Text();
    if (bytes.starts_with(text)) {
      scanCode = seq.ScanCode;
      length = text.size();
      return KeyMatch::Complete;
    }
    if (text.starts_with(bytes)) partial = true;
  }
  return partial ? KeyMatch::Partial : KeyMatch::NoMatch;
}

KeyTable::KeyTable() {
  bindings_.reserve(kSequences.size());
  for (const KeySequence& seq : kSequences) {
    bindings_.push_back({std::string(seq.Text()), seq.ScanCode});
  }
}

KeyTable::KeyTable(std::span<const KeyBinding> terminal) {
  for (const KeyBinding& b : terminal) {
    if (b.Bytes.size() < 2 || b.Bytes[0] != '\x1b') continue;
    if (ClashesWithAny(b.Bytes, bindings_)) continue;
    bindings_.push_back(b);
  }
  const std::vector<KeyBinding> own = bindings_;
  for (const KeySequence& seq : kSequences) {
    if (ClashesWithAny(seq.Text(), own)) continue;
    bindings_.push_back({std::string(seq.Text()), seq.ScanCode});
  }
}

KeyMatch KeyTable::Match(std::string_view bytes, uint8_t& scanCode, std::size_t& length) const {
  bool partial = false;
  for (const KeyBinding& b : bindings_) {
    if (bytes.starts_with(b.Bytes)) {
      scanCode = b.ScanCode;
      length = b.Bytes.size();
      return KeyMatch::Complete;
    }
    if (std::string_view(b.Bytes).starts_with(bytes)) partial = true;
  }
  return partial ? KeyMatch::Partial : KeyMatch::NoMatch;
}

KeyDecoder::KeyDecoder(TimeSource now, double escapeSeconds, KeyTable table)
    : now_(std::move(now)), escapeSeconds_(escapeSeconds), table_(std::move(table)) {}

void KeyDecoder::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  // Drop what was given out already, so the buffer never grows past what is waiting.
  buffer_.erase(0, start_);
  start_ = 0;
  buffer_.append(bytes);
  lastFeed_ = now_();
}

std::string KeyDecoder::Take(std::size_t n) {
  std::string key(Rest().substr(0, n));
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return key;
}

std::string KeyDecoder::Next() {
  std::string_view rest = Rest();
  if (rest.empty()) return {};
  if (rest[0] == '\0') {
    Take(1);
    return std::string("\0\x03", 2);
  }
  if (rest[0] != '\x1b') return Take(1);
  uint8_t scanCode = 0;
  std::size_t length = 0;
  switch (table_.Match(rest, scanCode, length)) {
    case KeyMatch::Complete: {
      Take(length);
      std::string key(1, '\0');
      key.push_back(static_cast<char>(scanCode));
      return key;
    }
    case KeyMatch::Partial:
      // The rest of the sequence may still be on its way.
      if (now_() < lastFeed_ + escapeSeconds_) return "";
      return Take(1);
    case KeyMatch::NoMatch:
      return Take(1);
  }
  return Take(1);
}

double KeyDecoder::SecondsUntilKey() const {
  std::string_view rest = Rest();
  if (rest.empty()) return -1;
  uint8_t scanCode = 0;
  std::size_t length = 0;
  if (rest[0] != '\x1b' || table_.Match(rest, scanCode, length) != KeyMatch::Partial) {
    return 0;
  }
  double left = lastFeed_ + escapeSeconds_ - now_();
  return left > 0 ? left : 0;
}

}  // namespace quorl::platform
