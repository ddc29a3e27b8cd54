#pragma once
// The door's own version, as its about box shows it; `quorl --version` names it too.
#include <string_view>

namespace quorl {

inline constexpr std::string_view kDoorRelease = "1.00g";
inline constexpr std::string_view kDoorVersion = "1.00g (6/12/93)";

}  // namespace quorl
