#pragma once
// For fuzz targets: a rule the code under test must keep whatever the input; a broken one
// is named on standard error (with the value, when there is one) before the abort that
// makes libFuzzer keep the input. Header only: the fuzz targets link no test support.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorl::testing {

inline void Require(bool holds, const char* rule, const std::string& value = "") {
  if (holds) return;
  std::fprintf(stderr, "broken: %s [%s]\n", rule, value.c_str());
  std::abort();
}

}  // namespace quorl::testing
