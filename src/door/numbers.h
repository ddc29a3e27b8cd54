#pragma once
// Numbers read from the BBS's texts and numbers written into the door's texts: the
// leading number of a text, rounding with halves to the even neighbour, and the number
// forms the door shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl {

// The number at the start of a text; a text with no leading number gives 0. Blanks
// before it are skipped.
double LeadingNumber(std::string_view text);
// Rounded to the nearest integer with halves to the even neighbour; out of range
// saturates and NaN gives 0.
int32_t RoundHalfEven(double value);
// The leading number of a config value, rounded and kept in 32 bits, so that a value
// outside the 16-bit settings is refused as itself rather than wrapping into a valid one
// (65537 into 1). Values beyond 32 bits saturate; they are refused all the same.
int32_t ConfigNumber(std::string_view text);

// The run of digits at the start of a text (no blank, no sign) and how many there were.
// A value above `max` is kept at max + 1: it stays out of range and never overflows.
struct LeadingDigits {
  int64_t Value = 0;
  std::size_t Count = 0;
};
LeadingDigits DigitsAtStart(std::string_view text, int64_t max);

// Unsigned form: the digits without a sign (a negative number loses its minus sign).
std::string IntText(int16_t n);
std::string LongText(int32_t n);
// Signed-number form: a leading blank for zero and above, a minus sign below.
std::string SignedText(int32_t n);
// Upper-case hexadecimal, padded with zeros to at least `digits` digits.
std::string HexText(uint16_t value, std::size_t digits = 1);

}  // namespace quorl
