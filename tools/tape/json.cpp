/*
 * Turns JSON text into a tree of Json values, and ISO 8601 times into seconds since the epoch.
 * ParseJson runs a one-use recursive descent parser whose position only moves forward; Value picks
 * the kind from the next byte and calls itself for what objects and arrays hold. A syntax error at
 * any depth throws a Failure, so a caller gets a whole tree or none. Lookups and times are lenient
 * instead: a missing field reads as null, an unreadable time as 0.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "failure.h"

namespace quorl::tape {
namespace {

class Parser {
 public:
  Parser(std::string_view text, const std::string& what) : text_(text), what_(what) {}

  // Only white space may follow the value, so two documents in one text fail here.
  Json Document() {
    Json value = Value(0);
    Space();
    if (pos_ != text_.size()) Fail();
    return value;
  }

 private:
  [[noreturn]] void Fail() const {
    throw Failure{"cannot read the output of " + what_ + " (at byte " + std::to_string(pos_) + ")"};
  }

  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  // Skips white space first, and keeps that skip even when the character is not there; only a
  // match consumes it.
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) Fail();
    pos_ += word.size();
  }

  // The leading byte carries the length and the top bits, each later byte six more bits: 0xE9
  // becomes 0xC3 0xA9.
  static void PutUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Fail();
    const std::string digits(text_.substr(pos_, 4));
    char* end = nullptr;
    const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
    // All four characters must be used up: "12G4" stops at the G and fails. The position moves
    // only afterwards, so the error names the first digit.
    if (end != digits.c_str() + 4) Fail();
    pos_ += 4;
    return static_cast<unsigned>(code);
  }

  std::string String() {
    if (!Take('"')) Fail();
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) Fail();
      c = text_[pos_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            const unsigned low = Hex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, code);
          break;
        }
        // Quote, backslash and slash stand for themselves after a backslash.
        default:
          out.push_back(c);
      }
    }
    // The loop ends at the closing quote or at the end of the text; the latter is an unterminated
    // string.
    if (pos_ >= text_.size()) Fail();
    ++pos_;
    return out;
  }

  Json Value(int depth) {
    // Bounds the recursion, and with it the stack: the outermost value has depth 0, and one at
    // depth 65 fails.
    if (depth > 64) Fail();
    Space();
    if (pos_ >= text_.size()) Fail();
    Json value;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      value.Type = Json::Kind::Object;
      if (Take('}')) return value;
      do {
        Space();
        std::string key = String();
        if (!Take(':')) Fail();
        // A repeated key overwrites the earlier value, so the last one wins.
        value.Fields[std::move(key)] = Value(depth + 1);
      } while (Take(','));
      if (!Take('}')) Fail();
    } else if (c == '[') {
      ++pos_;
      value.Type = Json::Kind::Array;
      if (Take(']')) return value;
      do {
        // A trailing comma fails: after it Value meets the bracket, which starts no value.
        value.Items.push_back(Value(depth + 1));
      } while (Take(','));
      if (!Take(']')) Fail();
    } else if (c == '"') {
      value.Type = Json::Kind::String;
      value.Text = String();
    } else if (c == 't') {
      Word("true");
      value.Type = Json::Kind::Bool;
      value.Flag = true;
    } else if (c == 'f') {
      Word("false");
      value.Type = Json::Kind::Bool;
    } else if (c == 'n') {
      Word("null");
    } else {
      // strtod needs a terminated string, which a view into the text is not; a short copy avoids
      // duplicating all that follows.
      const std::string rest(text_.substr(pos_, 40));
      char* end = nullptr;
      value.Number = std::strtod(rest.c_str(), &end);
      if (end == rest.c_str()) Fail();
      value.Type = Json::Kind::Number;
      pos_ += static_cast<std::size_t>(end - rest.c_str());
    }
    return value;
  }

  std::string_view text_;
  // A reference, so a Parser must not outlive the caller's string; ParseJson uses it within one
  // expression.
  const std::string& what_;
  std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  // Static, so the reference returned for a missing key stays valid and lookups can be chained:
  // each further key on a null value gives null again.
  static const Json kNull;
  const auto it = Fields.find(key);
  return it == Fields.end() ? kNull : it->second;
}

Json ParseJson(std::string_view text, const std::string& what) {
  return Parser(text, what).Document();
}

std::int64_t ParseIsoTime(const std::string& text) {
  std::tm parts{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // Widths keep every field in range, whatever the text holds.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) < 6) {
    return 0;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // The count of characters read, 19 for "2024-05-01T10:00:00"; a fraction after it is skipped,
  // not rounded.
  std::size_t pos = static_cast<std::size_t>(used);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  }
  if (pos >= text.size()) {
    // Lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts));
  }
  std::int64_t offset = 0;
  if (text[pos] == '+' || text[pos] == '-') {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) < 1) return 0;
    offset = (text[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  // Local time is ahead of UTC by the offset, so it is subtracted: 10:00 at +02:00 is 10:00 - 7200
  // s = 08:00 UTC. A "Z" leaves the offset 0.
  return static_cast<std::int64_t>(timegm(&parts)) - offset;
}

}  // namespace quorl::tape
