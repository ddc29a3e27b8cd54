// The reader of TAPE's volume index on any bytes, as a damaged or planted cache file would
// give them. The volume path and identity it must name are taken from the input's own
// header lines, so that the fuzzer gets past them. Whatever it accepts must be whole:
// every path inside the names, no path with a line break, each member found again at its
// own start.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "member_index.h"
#include "support/fuzz_require.h"

using quorl::testing::Require;

namespace {

// The n-th "\n"-ended line of the text (0 is the magic line), or "".
std::string_view HeaderLine(std::string_view text, int n) {
  for (int i = 0; i < n; ++i) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path(HeaderLine(bytes, 1));
  const std::string identity(HeaderLine(bytes, 2));
  const auto index = quorl::tape::MemberIndex::FromBytes(std::move(bytes), path, identity);
  if (!index) return 0;
  const std::string_view upper = index->UpperNames();
  std::size_t total = 0;
  for (std::size_t i = 0; i < index->Count(); ++i) {
    const std::string_view name = index->Path(i);
    Require(name.find('\n') == std::string_view::npos, "no path holds a line break");
    Require(index->Start(i) + name.size() < upper.size(), "a path lies inside the names");
    Require(upper[index->Start(i) + name.size()] == '\n', "an upper-case path ends with it");
    Require(index->MemberAt(index->Start(i)) == i, "a member is found at its start");
    Require(index->MemberAt(index->Start(i) + name.size()) == i, "and at its end");
    total += name.size() + 1;
  }
  Require(total == upper.size(), "the paths fill the names");
  Require(index->Members().size() == index->Count(), "every member is given out");
  return 0;
}
