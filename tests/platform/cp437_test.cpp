// Code page 437 on a UTF-8 terminal: output translation and typed keys back.
#include "platform/posix/cp437.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace quorl::testing {
namespace {

using platform::ConsoleCharset;

// Both ends are included. The counter is an int because an unsigned char would wrap from 255 to 0
// and never end the loop when to is 255.
std::string AllBytes(int from, int to) {
  std::string bytes;
  for (int b = from; b <= to; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// Utf8 is a std::string so that the NUL case can hold one zero byte; a plain literal would convert
// to an empty string.
struct GlyphCase {
  unsigned char Byte;
  std::string Utf8;
};

TEST(Cp437ToUtf8, MapsBytesToTheirCharactersAndLeavesControlsAlone) {
  const GlyphCase kCases[] = {
      {0xC4, "\u2500"},                                  // ─
      {0xB3, "\u2502"},                                  // │
      {0xDA, "\u250C"},                                  // ┌
      {0xC9, "\u2554"},                                  // ╔
      {0xDB, "\u2588"},                                  // █
      {0x80, "\u00C7"},                                  // Ç
      {0x9E, "\u20A7"},                                  // ₧
      {0xE1, "\u00DF"},                                  // ß
      {0xFE, "\u25A0"},                                  // ■
      {0xFF, "\u00A0"},                                  // no-break space
      {'A', "A"},       {'~', "~"},     {0x01, "\x01"},  // a terminal control, not the PC's smiley
      {0x07, "\x07"},   {0x1B, "\x1b"}, {0x7F, "\x7f"}, {0x00, std::string(1, '\0')},
  };
  for (const GlyphCase& c : kCases) {
    // As an int the byte shows as a number in a failure message, not as a raw control character.
    SCOPED_TRACE(static_cast<int>(c.Byte));
    EXPECT_EQ(platform::Cp437ToUtf8(std::string(1, static_cast<char>(c.Byte))), c.Utf8);
  }
}

// Every byte of the sequences is below 0x80, so they survive a byte-by-byte translation, while DA
// C4 BF between them each become a three-byte character.
TEST(Cp437ToUtf8, EscapeSequencesPassUnchanged) {
  EXPECT_EQ(platform::Cp437ToUtf8("\x1b[1;33;44m\xDA\xC4\xBF\x1b[0m\x1b[2J\x1b[10;5H\r\n"),
            "\x1b[1;33;44m\u250C\u2500\u2510\x1b[0m\x1b[2J\x1b[10;5H\r\n");
}

TEST(AppendForCharset, Cp437LeavesEveryByteUnchanged) {
  // Text already in the string shows that the call appends and does not overwrite.
  std::string out = "kept";
  std::string all = AllBytes(0, 255);
  platform::AppendForCharset(out, all, ConsoleCharset::Cp437);
  EXPECT_EQ(out, "kept" + all);
}

struct DrawnCase {
  const char* Name;
  std::string Bytes;
  std::string Utf8;   // on a UTF-8 terminal
  std::string Cp437;  // on a code page 437 terminal
};

// On UTF-8 a control byte becomes a picture character, and NUL a space. On code page 437 the byte
// itself would act as a control, so it becomes '?', and so do 0x80 to 0x9F: 9B 32 4A gives "?2J",
// while C4 A2 FF pass unchanged.
TEST(AppendGlyphsForCharset, ControlBytesAreDrawnAndEverythingElseIsAsForText) {
  const DrawnCase kCases[] = {
      {"TitleSequence", "\x1b]2;t\x07", "\u2190]2;t\u2022", "?]2;t?"},
      {"SmileysAndNul", std::string("\x01\x02\0", 3), "\u263A\u263B ", "???"},
      {"LineControls", "\r\n\b\t", "\u266A\u25D9\u25D8\u25CB", "????"},
      {"ArrowsAndDelete", "\x18\x19\x1a\x7f", "\u2191\u2193\u2192\u2302", "????"},
      {"LastControl", "\x1f", "\u25BC", "?"},
      {"TextAndHighHalf", "ok \xC4\xA2\xFF", "ok \u2500\u00F3\u00A0", "ok \xC4\xA2\xFF"},
      // C1 controls to an 8-bit terminal: CSI 2J would clear the sysop's screen.
      {"C1Controls",
       "\x9B"
       "2J\x90\x9D\x80\x9F",
       "\u00A2"
       "2J\u00C9\u00A5\u00C7\u0192",
       "?2J????"},
  };
  for (const DrawnCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    std::string utf8;
    platform::AppendGlyphsForCharset(utf8, c.Bytes, platform::ConsoleCharset::Utf8);
    EXPECT_EQ(utf8, c.Utf8);
    std::string cp437;
    platform::AppendGlyphsForCharset(cp437, c.Bytes, platform::ConsoleCharset::Cp437);
    EXPECT_EQ(cp437, c.Cp437);
  }
}

TEST(Cp437Table, HighHalfIsDistinctNonAsciiCharacters) {
  // Typed characters are mapped back through the same table, so it must be one to one.
  std::set<char16_t> seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char16_t cp = platform::kCp437ToUnicode[static_cast<std::size_t>(b)];
    // The bound keeps out ASCII and the C1 controls U+0080 to U+009F; byte 0xFF meets it exactly
    // with U+00A0.
    EXPECT_GE(cp, 0xA0) << b;
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate at " << b;
  }
}

TEST(Utf8ToCp437, TypedCharactersComeBackAsTheirBytesEvenOneByteAtATime) {
  std::string high = AllBytes(0x80, 0xFF) + "plain";
  std::string utf8 = platform::Cp437ToUtf8(high);
  platform::Utf8ToCp437 whole;
  std::string out;
  whole.Convert(utf8, out);
  EXPECT_EQ(out, high);

  platform::Utf8ToCp437 split;
  out.clear();
  // A box-drawing character now takes three calls, so the converter has to carry its partial state
  // from one call to the next.
  for (char c : utf8) split.Convert(std::string_view(&c, 1), out);
  EXPECT_EQ(out, high);
  EXPECT_FALSE(split.Pending());
}

struct TypedCase {
  const char* What;
  std::string Utf8;
  std::string Cp437;
};

// A well-formed character that the table lacks gives one '?' whatever its length, so the three
// bytes of U+20AC shrink to one. Malformed bytes come out as they went in: after E2 the ESC cannot
// continue a character, so both are released and the arrow key's sequence stays whole.
TEST(Utf8ToCp437, CharactersOutsideTheCodePageAndBrokenBytes) {
  const TypedCase kCases[] = {
      {"missing from code page 437", "a\u20ACb", "a?b"},
      {"four-byte character", "\U0001F600", "?"},
      {"lead byte then ASCII", "\xC4x", "\xC4x"},
      {"stray continuation byte", "\x80", "\x80"},
      {"overlong NUL", "\xC0\x80", "\xC0\x80"},
      {"overlong three-byte form", "\xE0\x80\xA9", "\xE0\x80\xA9"},
      {"encoded surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"lead byte then ESC sequence", "\xE2\x1b[A", "\xE2\x1b[A"},
  };
  for (const TypedCase& c : kCases) {
    SCOPED_TRACE(c.What);
    platform::Utf8ToCp437 converter;
    std::string out;
    converter.Convert(c.Utf8, out);
    EXPECT_EQ(out, c.Cp437);
    // Broken input must not stay held back, or the next key typed would be joined to it.
    EXPECT_FALSE(converter.Pending());
  }
}

TEST(Utf8ToCp437, HoldsAnUnfinishedCharacterUntilTheRestArrives) {
  platform::Utf8ToCp437 converter;
  std::string out;
  // E2 94 begins U+2500, whose last byte is 80. The "x" before it comes out at once, and the
  // finished character then gives C4.
  converter.Convert("x\xE2\x94", out);
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(converter.Pending());
  converter.Convert("\x80", out);
  EXPECT_EQ(out, "x\xC4");
}

// An unknown setting name gives no value, so the caller can tell it from a choice, whereas a
// codeset other than UTF-8 falls back to code page 437.
TEST(ConsoleCharsetNames, ParseAndLocaleCodesets) {
  EXPECT_EQ(platform::ParseConsoleCharset("cp437"), ConsoleCharset::Cp437);
  EXPECT_EQ(platform::ParseConsoleCharset("CP437"), ConsoleCharset::Cp437);
  EXPECT_EQ(platform::ParseConsoleCharset("utf8"), ConsoleCharset::Utf8);
  EXPECT_EQ(platform::ParseConsoleCharset("UTF-8"), ConsoleCharset::Utf8);
  EXPECT_EQ(platform::ParseConsoleCharset("latin1"), std::nullopt);
  EXPECT_EQ(platform::ParseConsoleCharset(""), std::nullopt);

  EXPECT_EQ(platform::CharsetForCodeset("UTF-8"), ConsoleCharset::Utf8);
  EXPECT_EQ(platform::CharsetForCodeset("utf8"), ConsoleCharset::Utf8);
  EXPECT_EQ(platform::CharsetForCodeset("ANSI_X3.4-1968"), ConsoleCharset::Cp437);
  EXPECT_EQ(platform::CharsetForCodeset("ISO-8859-1"), ConsoleCharset::Cp437);
}

// Sets LC_ALL for one test and puts the old value back.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      // A variable that was unset is removed again, since setting it to an empty string would
      // leave it defined.
      unsetenv("LC_ALL");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(LocaleEnvironment, CharsetFollowsTheLocaleOfTheEnvironment) {
  // LC_ALL outranks LC_CTYPE and LANG, so the result does not depend on how the machine running
  // the test is set up.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::CharsetFromLocale(), ConsoleCharset::Cp437);
  // Not every system has this locale, so it is tried first; without it the second half is skipped,
  // and TearDown still restores LC_ALL.
  locale_t probe = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (probe == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale here";
  freelocale(probe);
  setenv("LC_ALL", "C.UTF-8", 1);
  // The second call has to see the changed variable, so an answer remembered from the first would
  // fail here.
  EXPECT_EQ(platform::CharsetFromLocale(), ConsoleCharset::Utf8);
}

}  // namespace
}  // namespace quorl::testing
