#include "platform/posix/posix_name_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/posix/report.h"
#include "platform/posix/unique_fd.h"

namespace quorl::platform {

// An open lock directory, trusted once checked; the locks taken in it keep it open.
struct PosixNameLocks::Place {
  Place(UniqueFd fd, std::string path, mode_t fileMode, bool beside)
      : Fd(std::move(fd)), Path(std::move(path)), FileMode(fileMode), Beside(beside) {}

  UniqueFd Fd;
  std::string Path;
  mode_t FileMode;  // 0640 where the directory is the BBS group's, else 0600
  bool Beside;      // beside the restore directory: its locks are named after its last name
};

namespace {

constexpr const char* kBesideName = ".quorl-locks";

// Why a lock directory cannot be trusted ("" when it can): fd is the directory opened
// without following a link (or -1, the open having failed with errno), info its status.
std::string RefusalOf(const std::string& path, int fd, const struct stat& info) {
  if (fd < 0) {
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return "is a symbolic link";
    if (errno == ENOTDIR) return "is not a directory";
    return {};
  }
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & S_IWOTH) != 0) return "is writable by others";
  return {};
}
// A lock file replaced between its open and its lock is opened again; past this many
// times the name counts as taken, rather than the door turning in a loop.
constexpr int kOpenAttempts = 16;
constexpr std::size_t kReadableNameMost = 64;

class FlockNameLock : public NameLock {
 public:
  FlockNameLock(UniqueFd fd, std::shared_ptr<PosixNameLocks::Place> place, std::string file)
      : fd_(std::move(fd)), place_(std::move(place)), file_(std::move(file)) {}
  // The file goes while it is still locked, then the lock: a node that opened it in
  // between finds, once it has the lock, that the name no longer leads to its file, and
  // opens the name again. No one is ever left holding the lock of a removed file.
  ~FlockNameLock() override {
    unlinkat(place_->Fd.Get(), file_.c_str(), 0);
    fd_.Reset();
  }
  FlockNameLock(const FlockNameLock&) = delete;
  FlockNameLock& operator=(const FlockNameLock&) = delete;

 private:
  UniqueFd fd_;
  std::shared_ptr<PosixNameLocks::Place> place_;
  std::string file_;
};

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// "<hash>-<NAME>.lock": the hash of the directory and the name keeps names apart, the
// name keeps the file readable for the sysop.
std::string LockFileName(const std::string& key, const std::string& name) {
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  std::string readable;
  for (char c : name.substr(0, kReadableNameMost)) {
    const auto byte = static_cast<unsigned char>(c);
    readable.push_back(byte < 0x20 || byte == 0x7F || c == '/' ? '_' : c);
  }
  return std::string(hash) + "-" + readable + ".lock";
}

std::string ParentOf(const std::string& directory) {
  const std::filesystem::path path(directory);
  if (!path.has_relative_path()) return "";  // the root has none
  return path.parent_path().string();
}

std::string LastName(const std::string& directory) {
  return std::filesystem::path(directory).filename().string();
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class Outcome { Held, Taken, Broken };

struct Attempt {
  Outcome How = Outcome::Taken;
  UniqueFd Fd;
  int Error = 0;
  std::string Problem;  // for the sysop, when a lock file cannot be used
};

int OpenLockFile(const PosixNameLocks::Place& place, const std::string& file) {
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd;
  do {
    fd = openat(place.Fd.Get(), file.c_str(), O_RDWR | kFlags, place.FileMode);
  } while (fd < 0 && errno == EINTR);
  // Another node user's file, readable for the BBS's group: a read-only descriptor
  // takes an flock as well.
  if (fd < 0 && errno == EACCES) fd = openat(place.Fd.Get(), file.c_str(), O_RDONLY | kFlags, 0);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens, locks, and checks that the name still leads to the locked file; again while it
// was replaced meanwhile.
Attempt LockIn(const PosixNameLocks::Place& place, const std::string& file,
               const std::function<void()>& betweenOpenAndLock) {
  bool directoryGone = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    UniqueFd fd(OpenLockFile(place, file));
    if (!fd.Valid()) {
      const int error = errno;
      // O_CREAT gives ENOENT only when the directory itself has been removed.
      directoryGone = error == ENOENT;
      if (directoryGone) continue;
      Attempt failed;
      failed.Error = error;
      // A link or a file the door may not open, made by a member of the BBS's group: the
      // name counts as taken, so the wait is bounded, and never goes unguarded.
      if (error == ELOOP || error == EACCES || error == ENXIO || error == EISDIR) {
        failed.Problem = "lock file " + place.Path + "/" + file + ": " + std::strerror(error);
        return failed;
      }
      failed.How = Outcome::Broken;
      return failed;
    }
    struct stat opened {};
    if (fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      Attempt failed;
      failed.Problem = "lock file " + place.Path + "/" + file + " is not a regular file";
      return failed;
    }
    if (betweenOpenAndLock) betweenOpenAndLock();
    int locked;
    do {
      locked = flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      Attempt failed;
      failed.Error = errno;
      if (failed.Error != EWOULDBLOCK)
        failed.How = Outcome::Broken;  // no locks on this file system
      return failed;
    }
    struct stat named {};
    if (fstatat(place.Fd.Get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(opened, named)) {
      Attempt held;
      held.How = Outcome::Held;
      held.Fd = std::move(fd);
      return held;
    }
    // Closed here: the holder before removed it, the name now leads elsewhere or nowhere.
  }
  Attempt taken;
  if (directoryGone) {
    taken.How = Outcome::Broken;
    taken.Error = ENOENT;
  }
  return taken;
}

}  // namespace

void PosixNameLocks::ReportOnce(const std::string& line) {
  if (!reported_.insert(line).second) return;
  if (report_) {
    report_(line);
  } else {
    Report(line);
  }
}

// Checks a lock directory, creating it (0700) when it is missing. Null when it cannot be
// used; why a directory another user could turn against the door was refused goes to
// refusals, to be reported once the place taken instead is known.
std::shared_ptr<PosixNameLocks::Place> PosixNameLocks::OpenPlace(
    const std::string& path, bool beside, std::vector<std::string>& refusals) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (fd.Valid() && fstat(fd.Get(), &info) != 0) return nullptr;
  const std::string refusal = RefusalOf(path, fd.Get(), info);
  if (!refusal.empty()) {
    unusable_.insert(path);
    refusals.push_back("lock directory " + EscapeControlBytes(path) + " " + refusal);
    return nullptr;
  }
  if (!fd.Valid() || faccessat(fd.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return nullptr;  // not this user's to write: the next place is taken quietly
  }
  const mode_t fileMode = (info.st_mode & S_IWGRP) != 0 ? 0640 : 0600;
  return std::make_shared<Place>(std::move(fd), path, fileMode, beside);
}

// The last resort: a new directory of this user's own, so the door never goes unguarded.
std::shared_ptr<PosixNameLocks::Place> PosixNameLocks::PrivatePlace(
    std::vector<std::string>& refusals) {
  std::string pattern = places_.Temporary + "/quorl-locks-" + std::to_string(geteuid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return nullptr;
  return OpenPlace(buffer.data(), false, refusals);
}

std::vector<PosixNameLocks::Candidate> PosixNameLocks::CandidatesFor(
    const std::string& directory) const {
  std::vector<Candidate> candidates;
  if (!fixed_.empty()) {
    candidates.push_back({fixed_, false});
  } else {
    // Beside the restore directory, on its file system: nodes on other machines that
    // share it take their turns there too.
    if (const std::string parent = ParentOf(directory); !parent.empty()) {
      candidates.push_back({parent + "/" + kBesideName, true});
    }
  }
  const std::string system = IsDirectory(places_.RunLock) ? places_.RunLock + "/quorl"
                                                          : places_.Temporary + "/quorl-locks";
  candidates.push_back({system, false});
  candidates.push_back({system + "-" + std::to_string(geteuid()), false});
  return candidates;
}

std::string PosixNameLocks::ForeseeDirectory(const std::string& directory,
                                             std::vector<std::string>& refusals) const {
  for (const Candidate& c : CandidatesFor(directory)) {
    const UniqueFd fd(open(c.Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.Valid() && fstat(fd.Get(), &info) != 0) continue;
    const bool missing = !fd.Valid() && errno == ENOENT;
    const std::string refusal = missing ? std::string() : RefusalOf(c.Path, fd.Get(), info);
    const bool writable =
        missing ? access(ParentOf(c.Path).c_str(), W_OK | X_OK) == 0
                : fd.Valid() && faccessat(fd.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (refusal.empty() && writable) return c.Path;
    refusals.push_back(EscapeControlBytes(c.Path) + " " +
                       (!refusal.empty() ? refusal
                        : missing ? "cannot be made in " + EscapeControlBytes(ParentOf(c.Path))
                                  : std::string("cannot be written")));
  }
  return {};
}

std::shared_ptr<PosixNameLocks::Place> PosixNameLocks::PlaceFor(const std::string& directory) {
  if (auto found = chosen_.find(directory); found != chosen_.end()) return found->second;
  const std::vector<Candidate> candidates = CandidatesFor(directory);

  std::shared_ptr<Place> place;
  std::vector<std::string> refusals;
  for (const Candidate& c : candidates) {
    if (unusable_.count(c.Path) != 0) continue;
    if ((place = OpenPlace(c.Path, c.Beside, refusals)) != nullptr) break;
  }
  if (place == nullptr) place = PrivatePlace(refusals);
  for (const std::string& refusal : refusals) {
    ReportOnce(refusal + "; the locks are kept in " +
               (place != nullptr ? EscapeControlBytes(place->Path) : std::string("no directory")) +
               " instead");
  }
  if (place != nullptr) chosen_[directory] = place;
  return place;
}

std::string PosixNameLocks::DirectoryFor(const std::string& directory) const {
  auto found = chosen_.find(directory);
  return found == chosen_.end() ? std::string() : found->second->Path;
}

std::unique_ptr<NameLock> PosixNameLocks::TryLock(const std::string& directory,
                                                  const std::string& name) {
  // A place whose file system turns out to take no locks gives way to the next one.
  for (int tries = 0; tries < 4; ++tries) {
    std::shared_ptr<Place> place = PlaceFor(directory);
    if (place == nullptr) return nullptr;
    const std::string key =
        place->Beside ? LastName(directory) + "/" + name : directory + "/" + name;
    const std::string file = LockFileName(key, name);
    Attempt attempt = LockIn(*place, file, betweenOpenAndLock_);
    if (attempt.How == Outcome::Held)
      return std::make_unique<FlockNameLock>(std::move(attempt.Fd), place, file);
    if (!attempt.Problem.empty()) ReportOnce(EscapeControlBytes(attempt.Problem));
    if (attempt.How == Outcome::Taken) return nullptr;
    unusable_.insert(place->Path);
    chosen_.erase(directory);
    ReportOnce("lock directory " + EscapeControlBytes(place->Path) + ": " +
               std::strerror(attempt.Error) + "; another one is used");
  }
  return nullptr;
}

}  // namespace quorl::platform
