#include "door/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorl {

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // The number part is copied and converted in one step, which rounds correctly however
  // many digits there are (2.5 stays exact, and a long run of digits cannot overflow).
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.push_back(text[i++]);
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
    number.push_back(text[i]);
  }
  if (i < text.size() && text[i] == '.') {
    number.push_back('.');
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
      number.push_back(text[i]);
    }
  }
  if (!digits) return 0;
  return std::strtod(number.c_str(), nullptr);
}

LeadingDigits DigitsAtStart(std::string_view text, int64_t max) {
  LeadingDigits digits;
  while (digits.Count < text.size() && text[digits.Count] >= '0' && text[digits.Count] <= '9') {
    digits.Value = digits.Value * 10 + (text[digits.Count] - '0');
    if (digits.Value > max) digits.Value = max + 1;
    ++digits.Count;
  }
  return digits;
}

int32_t RoundHalfEven(double value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  if (std::isnan(value)) return 0;
  // Out of range saturates rather than overflowing.
  if (value <= kLow) return std::numeric_limits<int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<int32_t>::max();
  double below = std::floor(value);
  double rest = value - below;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0)) below += 1;
  return static_cast<int32_t>(below);
}

int32_t ConfigNumber(std::string_view text) {
  return RoundHalfEven(LeadingNumber(text));
}

std::string IntText(int16_t n) {
  return LongText(n);
}

std::string LongText(int32_t n) {
  // The sign position is dropped whatever it holds, so a negative number loses its
  // minus sign; callers wanting the sign use SignedText.
  std::string text = std::to_string(n);
  if (n < 0) text.erase(0, 1);
  return text;
}

std::string SignedText(int32_t n) {
  std::string text = std::to_string(n);
  if (n >= 0) text.insert(0, 1, ' ');
  return text;
}

std::string HexText(uint16_t value, std::size_t digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value = static_cast<uint16_t>(value / 16);
  } while (value != 0 || text.size() < digits);
  return text;
}

}  // namespace quorl
