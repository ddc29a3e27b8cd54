#pragma once
// The restore notes (platform::RestoreNotes) on a POSIX host: a file
// ".quorl-node<N>.restoring" in the restore directory, holding the name and a line feed.
// A caller can never restore a name that starts with a dot, so a note cannot be
// overwritten by a restore. The note is made anew each time (the old name unlinked, then
// created with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, and synced), so a link planted
// in its place is neither followed nor written through. It is read only when it is a
// regular file of this user's, writable by nobody else, of at most kMaxBytes, opened
// with O_NOFOLLOW. Paths are mapped through the FileSystem.
#include "platform/files.h"
#include "platform/restore_notes.h"

namespace quorl::platform {

class PosixRestoreNotes : public RestoreNotes {
 public:
  static constexpr long kMaxBytes = 64;

  explicit PosixRestoreNotes(FileSystem& files) : files_(files) {}

  bool Note(std::string_view restoreDir, int node, std::string_view name) override;
  std::optional<std::string> Noted(std::string_view restoreDir, int node) override;
  void Clear(std::string_view restoreDir, int node) override;

  // The note's name in the directory.
  static std::string NoteName(int node);

 private:
  // The host path of the node's note, or nullopt when the directory does not exist.
  std::optional<std::string> NotePath(std::string_view restoreDir, int node);

  FileSystem& files_;
};

}  // namespace quorl::platform
