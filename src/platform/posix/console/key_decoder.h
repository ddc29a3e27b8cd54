#pragma once
// Turns the bytes a terminal keyboard sends into keys as the PC's keyboard service gives
// them: one character, or a zero byte and the scan code of an extended key. Cursor and
// function keys arrive as escape sequences (xterm with and without modifiers, SS3 forms,
// the "ESC [ n ~" forms of xterm, tmux, screen and rxvt, and the Linux console's F1-F5);
// one built-in table holds them all. A terminal's own description (terminfo) can add the
// sequences of the terminal at hand in front of it; one matcher looks them up. No I/O
// here; time comes from the function the owner gives, so the escape time can be tested
// without waiting.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::platform {

// clang-format off
enum class PcKey {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete,
  Count
};
// clang-format on

enum class KeyModifier { None, Shift, Alt, Ctrl };

// The PC keyboard's scan code of a key with one modifier held.
uint8_t ScanCodeOf(PcKey key, KeyModifier modifier);

// One entry of the sequence table.
struct KeySequence {
  static constexpr std::size_t kMaxLength = 8;
  std::array<char, kMaxLength> Bytes{};
  uint8_t Length = 0;
  uint8_t ScanCode = 0;
  constexpr std::string_view Text() const { return {Bytes.data(), Length}; }
};

// Every sequence the decoder knows; no entry is the beginning of another.
std::span<const KeySequence> KeySequences();

enum class KeyMatch {
  Complete,  // bytes begin with a whole sequence: scanCode and length are set
  NoMatch,   // no sequence begins like the bytes
  Partial,   // the bytes are the beginning of a sequence and more may follow
};

// Looks for a sequence of the built-in table at the start of bytes.
KeyMatch MatchKeySequence(std::string_view bytes, uint8_t& scanCode, std::size_t& length);

// A sequence a terminal's description gives for a key.
struct KeyBinding {
  std::string Bytes;
  uint8_t ScanCode = 0;
};

// The sequences one decoder knows, no entry the beginning of another.
class KeyTable {
 public:
  // The built-in table alone.
  KeyTable();
  // The terminal's sequences first, then every built-in one that neither equals, begins
  // nor is begun by one of them: where the two disagree the terminal's description wins.
  // A terminal sequence that does not begin with ESC, is shorter than two bytes, or
  // clashes in that way with an earlier one of its own, is left out.
  explicit KeyTable(std::span<const KeyBinding> terminal);

  KeyMatch Match(std::string_view bytes, uint8_t& scanCode, std::size_t& length) const;
  const std::vector<KeyBinding>& Bindings() const { return bindings_; }

 private:
  std::vector<KeyBinding> bindings_;
};

class KeyDecoder {
 public:
  // Seconds on a clock that never goes back.
  using TimeSource = std::function<double()>;
  // How long the rest of a sequence may take to follow its beginning.
  static constexpr double kEscapeSeconds = 0.05;

  explicit KeyDecoder(TimeSource now, double escapeSeconds = kEscapeSeconds,
                      KeyTable table = KeyTable());

  // Takes bytes as they arrive from the terminal.
  void Feed(std::string_view bytes);

  // The next key: "" when none is whole yet, one character, or "\0" + scan code. A lone
  // ESC is the ESC key once the escape time has passed with nothing after it; a sequence
  // the table does not know goes through as plain characters. A NUL byte (Ctrl-@ or
  // Ctrl-Space) is the PC's extended key 3, as its keyboard gives it, so that no local
  // key reads as a zero key code.
  std::string Next();

  // Bytes taken but not yet given out as keys.
  std::size_t Buffered() const { return buffer_.size() - start_; }

  // Seconds until Next can give a key without more input: 0 when one is ready (or a
  // partial sequence has timed out), the time left for a partial sequence, and a
  // negative value when nothing is buffered.
  double SecondsUntilKey() const;

 private:
  std::string_view Rest() const { return std::string_view(buffer_).substr(start_); }
  std::string Take(std::size_t n);

  TimeSource now_;
  double escapeSeconds_;
  KeyTable table_;
  std::string buffer_;
  std::size_t start_ = 0;
  double lastFeed_ = 0;
};

}  // namespace quorl::platform
