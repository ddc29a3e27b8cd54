#pragma once
// Code page 437, the door's character set, and the sysop terminal's character set.
// The door writes code page 437 bytes; a UTF-8 terminal gets each byte from 0x80 up as
// its Unicode character. Bytes below 0x80 are ASCII: printable text, terminal controls
// and escape sequences, which pass unchanged. Keys typed on a UTF-8 terminal come back
// as code page 437 bytes. No I/O here except reading the locale.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::platform {

enum class ConsoleCharset { Cp437, Utf8 };

// The Unicode code point shown for each byte on a UTF-8 terminal. Control bytes (below
// 0x20, and 0x7F) map to themselves: the terminal must act on them, not draw the PC's
// glyphs for them.
extern const std::array<char16_t, 256> kCp437ToUnicode;

// Appends the bytes as the terminal of the given character set needs them.
void AppendForCharset(std::string& out, std::string_view cp437Bytes, ConsoleCharset charset);
std::string Cp437ToUtf8(std::string_view cp437Bytes);

// The glyph the PC draws for a control byte (below 0x20, and 0x7F), as a Unicode code
// point: U+263A for 0x01, U+2190 for ESC, U+2302 for 0x7F, a blank for NUL.
char16_t ControlGlyph(unsigned char controlByte);

// As AppendForCharset, but control bytes are drawn, not acted on: a UTF-8 terminal gets
// their PC glyphs, a code page 437 terminal (which has no way to draw them) a "?". On a
// code page 437 terminal that is also true of 80h-9Fh, which it may read as C1 controls.
void AppendGlyphsForCharset(std::string& out, std::string_view cp437Bytes, ConsoleCharset charset);

// "cp437" or "utf8" (also "utf-8", any case); nothing for any other name.
std::optional<ConsoleCharset> ParseConsoleCharset(std::string_view name);

// Utf8 for a locale character set named "UTF-8" (or "utf8"), else Cp437.
ConsoleCharset CharsetForCodeset(std::string_view codeset);

// The character set of the locale the environment selects (LC_ALL, LC_CTYPE, LANG). The
// process's own locale is left as it is.
ConsoleCharset CharsetFromLocale();

// Turns UTF-8 typed on the terminal back into code page 437, fed as the bytes arrive: a
// character split across reads is held until it is whole. A character that code page 437
// lacks becomes "?". Bytes that are not UTF-8 at all pass unchanged, so a terminal that
// really sends code page 437 still works.
class Utf8ToCp437 {
 public:
  void Convert(std::string_view utf8, std::string& out);
  // True while the start of a character waits for the rest.
  bool Pending() const { return !pending_.empty(); }

 private:
  void FinishCharacter(std::string& out);
  std::string pending_;
  std::size_t expected_ = 0;  // total bytes of the pending character
};

}  // namespace quorl::platform
