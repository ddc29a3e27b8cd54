// The parsers of what describes and lists a restic or borg volume, on any bytes. The first
// byte picks restic or borg; the input up to its next zero byte is the volume file
// (V.restic or V.borg), read as TAPE reads it before any repository program runs; the rest
// is a listing of one JSON object a line, as "restic ls --json" or "borg list
// --json-lines" print it. A listing's members must be paths inside the root: never
// empty, never absolute, never climbing out with "..".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "backend.h"
#include "failure.h"
#include "member_names.h"
#include "repository.h"
#include "support/fuzz_require.h"

using quorl::testing::Require;

namespace {

// A directory of this process's own for the volume files.
const std::string& WorkDirectory() {
  static const std::string directory = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/quorl-volume-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool restic = (data[0] & 1) == 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.find('\0');
  const std::string path = WorkDirectory() + (restic ? "/V.restic" : "/V.borg");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << input.substr(0, split);
  try {
    if (restic) {
      quorl::tape::MakeResticBackend(path);
    } else {
      quorl::tape::MakeBorgBackend(path);
    }
  } catch (const quorl::tape::Failure& failure) {
    Require(!failure.Reason.empty(), "a refusal gives its reason");
  }
  if (split == std::string_view::npos) return 0;
  const std::string_view listing = input.substr(split + 1);
  const std::size_t rootEnd = std::min(listing.find('\n'), listing.size());
  // The first line of the listing part is the root= the members must lie under.
  const quorl::tape::MemberName root = quorl::tape::NormaliseMember(listing.substr(0, rootEnd));
  if (root.ClimbsOut) return 0;
  try {
    const auto members = quorl::tape::ListedMembers(
        listing.substr(rootEnd), restic ? "restic ls" : "borg list", root.Path,
        restic ? std::initializer_list<std::string_view>{"file"}
               : std::initializer_list<std::string_view>{"-", "h"});
    for (const quorl::tape::MemberInfo& member : members) {
      Require(!member.Path.empty() && member.Path[0] != '/', "a member is a relative path",
              member.Path);
      Require(!quorl::tape::NormaliseMember(member.Path).ClimbsOut, "no member climbs out",
              member.Path);
    }
  } catch (const quorl::tape::Failure& failure) {
    Require(!failure.Reason.empty(), "a listing that cannot be read gives its reason");
  }
  return 0;
}
