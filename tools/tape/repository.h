#pragma once
// What the restic and borg volumes share: the directory of the snapshot a volume starts
// from, the files of a listing, and one clear line for a repository program that failed.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "child_program.h"

namespace quorl::tape {

class VolumeFile;

// The root= directory, normalised ("" for the whole snapshot).
std::string RootOf(const VolumeFile& file);

// A path of the snapshot relative to the root, when it lies under it (a path with a ".."
// component lies under nothing).
std::optional<std::string> UnderRoot(const std::string& snapshotPath, const std::string& root);

// The path of a member in the snapshot, without a leading "/".
std::string InSnapshot(const std::string& root, const std::string& member);

// The files of a listing of one JSON object a line ("restic ls", "borg list"): those
// whose "type" is one of fileTypes and whose "path" lies under the root, with "size" and
// "mtime". what: the command, for a line that is no JSON.
std::vector<MemberInfo> ListedMembers(std::string_view output, const std::string& what,
                                      const std::string& root,
                                      std::initializer_list<std::string_view> fileTypes);

// A password file's content, handed to a repository program by descriptor. Only a regular
// file of at most 64 KB is taken, opened without following a symbolic link and without
// waiting on a FIFO; what it holds is copied into a sealed memory file, so the program
// reads exactly what was checked, however the file changes meanwhile.
class SecretFile {
 public:
  static constexpr std::size_t kLargest = 64 * 1024;

  // key: the volume file's key that named it, for the reason of a refusal.
  SecretFile(const VolumeFile& file, const std::string& key, const std::string& path);
  ~SecretFile();
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;

  // Lets the run's program inherit the descriptor, named by the variable (NAME=value, the
  // value the prefix and the descriptor's number); an env= line of the same name gives way.
  void AddTo(ChildRun& run, const std::string& name, const std::string& prefix) const;

 private:
  int fd_ = -1;
};

// A run of the repository program with the environment the volume file gives it, and
// nothing else.
ChildRun RepositoryRun(std::string program, std::vector<std::string> arguments,
                       const std::vector<std::string>& environment);

// Throws the failure of a run that did not end well: the volume file, what ran, and the
// program's own last line, with what to check for a password that did not fit.
[[noreturn]] void RepositoryFailed(const VolumeFile& file, const std::string& what,
                                   const ChildResult& result, const std::string& passwordKeys);

}  // namespace quorl::tape
