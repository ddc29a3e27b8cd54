// The digits at the start of a text, as the drop file and door.conf readers take them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "door/numbers.h"

namespace quorl::testing {
namespace {

// Each row gives a text, a limit and the value and digit count DigitsAtStart must return for them.
// One parameterised test checks both results, since a count of 0 is what tells a text with no
// leading digit from one that starts with the digit 0.
struct DigitsCase {
  std::string Name;
  std::string Text;
  int64_t Max;
  int64_t Value;
  std::size_t Count;
};

std::ostream& operator<<(std::ostream& os, const DigitsCase& c) {
  return os << c.Name;
}

class DigitsAtStartTest : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(DigitsAtStartTest, GivesTheValueAndHowManyDigits) {
  const DigitsCase& c = GetParam();
  const LeadingDigits digits = DigitsAtStart(c.Text, c.Max);
  EXPECT_EQ(digits.Value, c.Value);
  EXPECT_EQ(digits.Count, c.Count);
}

// A value above Max is expected back as Max + 1: 23 nines against 32767 give 32768, while Count
// still covers all 23 digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, DigitsAtStartTest,
    ::testing::Values(DigitsCase{"Empty", "", 64, 0, 0}, DigitsCase{"NoDigit", "BAUD", 64, 0, 0},
                      DigitsCase{"BlankFirst", " 12", 64, 0, 0},
                      DigitsCase{"SignFirst", "-12", 64, 0, 0},
                      DigitsCase{"Whole", "64", 64, 64, 2},
                      DigitsCase{"TextAfter", "19200 BAUD,N,8,1", 100'000'000, 19200, 5},
                      DigitsCase{"JustOverMax", "65", 64, 65, 2},
                      DigitsCase{"LongRunStaysOutOfRange", "99999999999999999999999", 32767, 32768,
                                 23}),
    [](const ::testing::TestParamInfo<DigitsCase>& p) { return p.param.Name; });

}  // namespace
}  // namespace quorl::testing
