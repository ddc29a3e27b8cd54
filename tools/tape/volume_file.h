#pragma once
// The key=value volume files that describe a restic snapshot (V.restic) or a borg archive
// (V.borg) as a volume, and the environment a repository program gets from one.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::tape {

class VolumeFile {
 public:
  // Reads the file; every key must be one of `keys` (or "env", which may repeat).
  VolumeFile(const std::string& path, const std::vector<std::string>& keys);

  const std::string& Path() const { return path_; }
  std::optional<std::string> Get(const std::string& key) const;
  // The value, or a Failure naming the key to add.
  std::string Require(const std::string& key) const;
  // A path value read relative to the volume file's directory. A repository URL such as
  // "sftp:host:/dir" or "ssh://host/dir" (a ":" before any "/") is left as it is.
  std::string PathValue(const std::string& value) const;
  // The file's modification time and size, which the index keeps to.
  std::string Stamp() const { return stamp_; }

  // HOME, PATH, the locale and TMPDIR of the tape program's own environment, then the
  // file's env=NAME=value lines. Nothing else reaches a repository program, so a
  // RESTIC_ or BORG_ variable of the caller's shell can never change what it reads.
  std::vector<std::string> BaseEnvironment() const;

 private:
  std::string path_;
  std::string stamp_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> env_;
};

}  // namespace quorl::tape
