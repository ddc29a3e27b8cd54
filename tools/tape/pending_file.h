#pragma once
// A file being restored: written under a temporary name in the restore directory,
// checked against the member's recorded size, synced and only then given its name. On a
// failure, or when SIGTERM, SIGINT, SIGHUP or SIGQUIT ends the program, nothing is left
// under either name, and a repository program still running is ended with it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::tape {

// Installs the handlers that remove the temporary file and end a running child.
void InstallCleanupOnSignals();

// The child program a signal must end too (0: none).
void SetRunningChild(pid_t pid);

class PendingFile {
 public:
  explicit PendingFile(const std::string& directory);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The file's descriptor, for a child program that writes the data itself.
  int Fd() const { return fd_; }
  void Write(const char* data, std::size_t size);
  // Starts again from nothing, for a member whose data comes more than once.
  void Reset();
  // The size the member's data must come to; unchecked when never given.
  void Expect(std::uint64_t size) { expected_ = size; }
  void SetModified(time_t seconds, long nanoseconds);

  // Checks the size, syncs the data and gives the file its name. Without overwrite an
  // existing file is never replaced, even one that appeared while the member was read.
  void Commit(const std::string& target, bool overwrite);

 private:
  int fd_ = -1;
  std::string path_;
  std::string directory_;
  std::optional<std::uint64_t> expected_;
};

}  // namespace quorl::tape
