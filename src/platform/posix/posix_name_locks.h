#pragma once
// The turns of the nodes at one restored file name: an flock on a lock file, in a lock
// directory the door can trust. The lock directory is ".quorl-locks" beside the restore
// directory (on the shared file system, so that nodes on several machines meet), else
// /run/lock/quorl (/tmp/quorl-locks without /run/lock), else a private directory of the
// door's user. A directory that is a symbolic link, belongs to another user (root
// excepted) or is writable by others is refused and reported once. Lock files are made
// without following links, never writable by others, and removed when their turn ends.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace quorl::platform {

class PosixNameLocks {
 public:
  using ReportFn = std::function<void(const std::string&)>;

  // Where the system's lock directory is looked for (tests put it elsewhere).
  struct Places {
    std::string RunLock = "/run/lock";
    std::string Temporary = "/tmp";
  };

  PosixNameLocks() = default;
  explicit PosixNameLocks(Places places) : places_(std::move(places)) {}

  // Every lock in this one directory (no directory beside the restore directory).
  void SetDirectory(std::string hostDirectory) { fixed_ = std::move(hostDirectory); }
  // Where a refused lock directory is reported (once each).
  void SetReport(ReportFn report) { report_ = std::move(report); }
  // Runs between a lock file's open and its flock: where another node's turn can end.
  void SetBetweenOpenAndLock(std::function<void()> step) { betweenOpenAndLock_ = std::move(step); }

  // The lock of a name in a host directory, given as the directory's resolved path and
  // the name in upper case; nullptr while another holder has it.
  std::unique_ptr<NameLock> TryLock(const std::string& directory, const std::string& name);

  // The directory that holds the locks of names in this host directory ("" before the
  // first lock of it).
  std::string DirectoryFor(const std::string& directory) const;

  // Where the locks of names in this host directory would go, found without making or
  // opening anything in it: the first trusted place that exists and can be written, or
  // that is missing in a directory that can be ("" when none). refusals gets why the
  // places passed over were not trusted.
  std::string ForeseeDirectory(const std::string& directory,
                               std::vector<std::string>& refusals) const;

  struct Place;

 private:
  struct Candidate {
    std::string Path;
    bool Beside;
  };
  std::vector<Candidate> CandidatesFor(const std::string& directory) const;
  std::shared_ptr<Place> PlaceFor(const std::string& directory);
  std::shared_ptr<Place> OpenPlace(const std::string& path, bool beside,
                                   std::vector<std::string>& refusals);
  std::shared_ptr<Place> PrivatePlace(std::vector<std::string>& refusals);
  void ReportOnce(const std::string& line);

  Places places_;
  std::string fixed_;
  ReportFn report_;
  std::function<void()> betweenOpenAndLock_;
  std::map<std::string, std::shared_ptr<Place>> chosen_;  // by the directory locked in
  std::set<std::string> unusable_;                        // lock directories given up
  std::set<std::string> reported_;
};

}  // namespace quorl::platform
