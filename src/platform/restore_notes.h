#pragma once
// What a node is restoring, noted on disk beside the restored copy for as long as the copy
// exists, so that the next start of the same node can remove a copy that a crash (a
// fault, SIGKILL, a power cut) left behind. Each node has its own note in the restore
// directory; a note holds one file name. A note the host did not write itself (a link,
// another user's file, one others may write) is never read.
#include <optional>
#include <string>
#include <string_view>

namespace quorl::platform {

class RestoreNotes {
 public:
  virtual ~RestoreNotes() = default;
  // Notes that `name` is being restored into the DOS directory restoreDir for the node.
  // False when the note cannot be written (the restore goes on without one).
  virtual bool Note(std::string_view restoreDir, int node, std::string_view name) = 0;
  // The name the node's note in restoreDir holds; nullopt when there is none, or none
  // this door could have written.
  virtual std::optional<std::string> Noted(std::string_view restoreDir, int node) = 0;
  // Removes the node's note; nothing when there is none.
  virtual void Clear(std::string_view restoreDir, int node) = 0;
};

}  // namespace quorl::platform
