/*
 * Translates code page 437 bytes to what a terminal expects and typed UTF-8 back to code page 437,
 * and picks the terminal's character set from a name or the locale. Both directions rest on one
 * 256-entry table: output indexes it by byte, input searches its upper half for the code point.
 * Text output leaves control bytes as controls, while glyph output replaces them with something
 * printable. The input converter keeps an unfinished character between calls, so its input may be
 * split anywhere.
 */
#include "platform/posix/cp437.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdint>

#include "platform/posix/dos_names.h"

namespace quorl::platform {

namespace {

// The lower half maps to itself, so control bytes stay controls here; their pictures come from
// ControlGlyph.
constexpr std::array<char16_t, 256> BuildTable() {
  std::array<char16_t, 256> table{};
  for (int i = 0; i < 0x80; ++i) table[static_cast<std::size_t>(i)] = static_cast<char16_t>(i);
  constexpr char16_t kHigh[128] = {
      // 0x80
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
      // 0x90
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
      // 0xA0
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
      // 0xB0
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
      // 0xC0
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
      // 0xD0
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
      // 0xE0
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
      // 0xF0
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
  };
  for (int i = 0; i < 0x80; ++i) table[static_cast<std::size_t>(0x80 + i)] = kHigh[i];
  return table;
}

// U+00E9 becomes C3 A9, and U+2588 becomes E2 96 88. There is no four-byte form, so code points
// above U+FFFF must not be passed.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Every code page 437 character lies in the Basic Multilingual Plane.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the character a lead byte starts; 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
  // C0 and C1 could only start overlong forms of ASCII, and leads above F4 would lie beyond
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Searches only entries 80h and up, so an ASCII code point would give "?"; FinishCharacter passes
// none, since its valid characters start at U+0080. U+00E9 is found at index 82h, which is the
// byte returned.
char Cp437ForCodePoint(char32_t cp) {
  const auto high = kCp437ToUnicode.begin() + 0x80;
  auto found = std::find(high, kCp437ToUnicode.end(), cp);
  if (found == kCp437ToUnicode.end()) return '?';
  return static_cast<char>(found - kCp437ToUnicode.begin());
}

}  // namespace

// The initializer is a constant expression, so the table is filled before any dynamic
// initialization can use it.
const std::array<char16_t, 256> kCp437ToUnicode = BuildTable();

void AppendForCharset(std::string& out, std::string_view cp437Bytes, ConsoleCharset charset) {
  switch (charset) {
    case ConsoleCharset::Cp437:
      out.append(cp437Bytes);
      return;
    case ConsoleCharset::Utf8:
      for (const char byte : cp437Bytes) {
        // The cast matters where char is signed: byte 82h would otherwise be a negative index.
        AppendUtf8(out, kCp437ToUnicode[static_cast<unsigned char>(byte)]);
      }
      return;
  }
}

char16_t ControlGlyph(unsigned char controlByte) {
  constexpr char16_t kLow[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
      0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
      0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
      0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
  };
  // Byte 0 draws as a space and 1Bh as a left arrow, U+2190.
  if (controlByte < 0x20) return kLow[controlByte];
  if (controlByte == 0x7F) return 0x2302;
  return kCp437ToUnicode[controlByte];
}

// Each byte yields exactly one character, so the column count holds and no control byte reaches
// the terminal as a control. For UTF-8, 1Bh goes out as the arrow E2 86 90 and 9Bh as the cent
// sign C2 A2; for code page 437 both become "?".
void AppendGlyphsForCharset(std::string& out, std::string_view cp437Bytes, ConsoleCharset charset) {
  for (const char byte : cp437Bytes) {
    const auto c = static_cast<unsigned char>(byte);
    const bool control = c < 0x20 || c == 0x7F;
    // A code page 437 terminal that reads 8-bit controls takes 80h-9Fh for C1 (9Bh is
    // CSI), though the PC draws them as letters: such a terminal gets "?" for them too.
    const bool c1 = c >= 0x80 && c <= 0x9F;
    if (c1 && charset == ConsoleCharset::Cp437) {
      out.push_back('?');
    } else if (!control) {
      AppendForCharset(out, std::string_view(reinterpret_cast<const char*>(&c), 1), charset);
    } else if (charset == ConsoleCharset::Utf8) {
      AppendUtf8(out, ControlGlyph(c));
    } else {
      out.push_back('?');
    }
  }
}

std::string Cp437ToUtf8(std::string_view cp437Bytes) {
  std::string out;
  // Only a starting size: bytes from 80h up take two or three bytes in UTF-8.
  out.reserve(cp437Bytes.size());
  AppendForCharset(out, cp437Bytes, ConsoleCharset::Utf8);
  return out;
}

std::optional<ConsoleCharset> ParseConsoleCharset(std::string_view name) {
  if (EqualIgnoringAsciiCase(name, "cp437")) return ConsoleCharset::Cp437;
  if (EqualIgnoringAsciiCase(name, "utf8") || EqualIgnoringAsciiCase(name, "utf-8")) {
    return ConsoleCharset::Utf8;
  }
  // An unknown name is left for the caller to handle, whereas CharsetForCodeset falls back to code
  // page 437.
  return std::nullopt;
}

ConsoleCharset CharsetForCodeset(std::string_view codeset) {
  if (EqualIgnoringAsciiCase(codeset, "utf-8") || EqualIgnoringAsciiCase(codeset, "utf8")) {
    return ConsoleCharset::Utf8;
  }
  return ConsoleCharset::Cp437;
}

ConsoleCharset CharsetFromLocale() {
  // A locale object of our own, so that the rest of the program keeps the "C" rules
  // for its byte handling.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  // newlocale fails when the environment names a locale that is not installed.
  if (locale == static_cast<locale_t>(nullptr)) return ConsoleCharset::Cp437;
  // The codeset string belongs to the locale object, so it has to be examined before freelocale.
  ConsoleCharset charset = CharsetForCodeset(nl_langinfo_l(CODESET, locale));
  freelocale(locale);
  return charset;
}

// Expects pending_ to hold exactly expected_ bytes, two to four, with every byte after the lead
// already checked as a continuation. Leaves the converter empty for the next character.
void Utf8ToCp437::FinishCharacter(std::string& out) {
  auto byte = [this](std::size_t i) { return static_cast<unsigned char>(pending_[i]); };
  // The shift strips the length bits from the lead: the mask is 1Fh for two bytes, 0Fh for three
  // and 07h for four. C3 A9 thus gives 3, then 3 << 6 | 29h = E9h.
  char32_t cp = byte(0) & (0x7F >> expected_);
  for (std::size_t i = 1; i < pending_.size(); ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  // Indexed by length, the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 800h, and is refused as overlong; ED A0 80 decodes to the surrogate D800h and is refused
  // too.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool valid = cp >= kSmallest[expected_] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  if (valid) {
    out.push_back(Cp437ForCodePoint(cp));
  } else {
    // An invalid sequence goes out byte for byte, unlike a valid character without a code page 437
    // equivalent, which becomes "?".
    out.append(pending_);
  }
  pending_.clear();
  expected_ = 0;
}

// A character cut off at the end of one call waits in pending_ and is completed by the next: C3 in
// one call and A9 in another still give the single byte 82h.
void Utf8ToCp437::Convert(std::string_view utf8, std::string& out) {
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (!pending_.empty()) {
      if (IsContinuation(c)) {
        pending_.push_back(ch);
        if (pending_.size() == expected_) FinishCharacter(out);
        continue;
      }
      // A broken character: its bytes go through as they came.
      out.append(pending_);
      pending_.clear();
      expected_ = 0;
    }
    // The byte that broke a sequence is looked at afresh, as it may start a character itself: E2
    // C3 A9 gives E2 unchanged, then 82h.
    std::size_t length = SequenceLength(c);
    if (length == 0) {
      // ASCII takes this path, and so do stray continuation bytes, unchanged.
      out.push_back(ch);
    } else {
      pending_.push_back(ch);
      expected_ = length;
    }
  }
}

}  // namespace quorl::platform
