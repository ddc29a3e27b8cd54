#include "door/door_files.h"

#include "platform/files.h"

namespace quorl {

namespace {
// The door hands DOS a 128-byte name buffer with its terminating zero.
constexpr std::size_t kLongestName = 127;
}  // namespace

int32_t FileSize(DoorState& s, std::string_view fileName) {
  // A name longer than the buffer cannot be handed to DOS whole, so it cannot be opened:
  // size 0, the same as any other file that cannot be opened.
  if (fileName.size() > kLongestName) return 0;
  return s.host.Files->FileSize(fileName);
}

void RemoveFile(DoorState& s, std::string_view fileName) {
  if (FileSize(s, fileName) != -1) s.host.Files->Delete(fileName);
}

}  // namespace quorl
