#pragma once
// DOS paths on a POSIX file system: "\" is "/", drive X: is the directory named by
// QUORL_DRIVE_X, names match without regard to ASCII case, and a missing directory
// ("path not found") stays distinct from a missing file.
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix_name_locks.h"

namespace quorl::platform {

class PosixFileSystem : public FileSystem {
 public:
  using DriveLookup = std::function<std::optional<std::string>(char driveLetter)>;

  // workDir: the directory DOS paths without a drive are relative to.
  // drives: the host directory of a drive letter (upper case), or nothing.
  PosixFileSystem(std::string workDir, DriveLookup drives);

  // Drives from the QUORL_DRIVE_X environment variables, the process's working directory.
  static PosixFileSystem FromEnvironment();

  ResolvedPath Resolve(std::string_view dosPath) override;
  std::unique_ptr<RecordFile> OpenRecords(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<TextReader> OpenText(std::string_view dosPath) override;
  int32_t FileSize(std::string_view dosPath) override;
  void Append(std::string_view dosPath, std::string_view bytes) override;
  bool Delete(std::string_view dosPath) override;
  bool SameDirectory(std::string_view dosPathA, std::string_view dosPathB) override;
  // flock on a lock file named after the file's directory (as the host resolves it) and
  // its name in upper case, in the lock directory PosixNameLocks chooses.
  std::unique_ptr<NameLock> TryLockName(std::string_view dosPath) override;

  // Every lock in this directory instead of the one beside the restore directory; every
  // node of a BBS must use the same.
  void SetLockDirectory(std::string hostDirectory) {
    locks_.SetDirectory(std::move(hostDirectory));
  }
  // Where a refused lock directory is reported, once.
  void SetReport(PosixNameLocks::ReportFn report) { locks_.SetReport(std::move(report)); }
  // The lock state, for a check that asks where the locks of a directory go.
  PosixNameLocks& Locks() { return locks_; }

 private:
  std::string workDir_;
  DriveLookup drives_;
  PosixNameLocks locks_;
};

}  // namespace quorl::platform
