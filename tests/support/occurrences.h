#pragma once
// How often a piece of text stands in what a test captured (a screen, a log), counting
// overlapping places: a test that something showed once, or not at all.
#include <cstddef>
#include <string_view>

namespace quorl::testing {

inline std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

}  // namespace quorl::testing
