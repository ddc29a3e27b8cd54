/*
 * Default lookup and iteration for volume kinds that do not override them, both built on a
 * complete listing.
 */
#include "backend.h"

#include "member_names.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {

std::optional<MemberInfo> FindInListing(std::string_view wanted,
                                        const std::vector<MemberInfo>& listing) {
  const MemberInfo* best = nullptr;
  for (const MemberInfo& member : listing) {
    if (!quorl::platform::EqualIgnoringAsciiCase(member.Path, wanted)) continue;
    // No early exit: for "a.txt", a listed "A.TXT" matches first, and the exact name may still
    // follow.
    if (best == nullptr || PreferredName(member.Path, best->Path, wanted)) best = &member;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

void Backend::ForEach(const std::function<void(const MemberInfo&)>& each) {
  // The whole list stays in memory until the loop ends.
  for (const MemberInfo& member : List()) each(member);
}

std::optional<MemberInfo> Backend::Find(std::string_view wanted, const Listing& listing) {
  // The listing is requested only here, so an override that never calls it avoids producing one.
  return FindInListing(wanted, listing());
}

}  // namespace quorl::tape
