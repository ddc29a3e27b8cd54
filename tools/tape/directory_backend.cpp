// Directory volumes: a tape read through a mounted file system, or a plain copy. Only
// files of the volume itself are given out; a symbolic link leading out of it is not.
// A directory is listed afresh each time: no cheap sign tells that a deep file changed.
// It is walked one directory at a time through descriptors, never by whole path names, so
// that a tree of any depth is listed (paths beyond PATH_MAX included) in memory that
// grows with its depth and the size of one directory, not with the length of every path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "backend.h"
#include "failure.h"
#include "member_names.h"
#include "pending_file.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {
namespace {

// The directory's real path, symbolic links resolved.
std::string CanonicalVolume(const std::string& root) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error) throw Failure{"cannot read volume " + root + ": " + error.message()};
  return canonical.string();
}

// Whether a real path lies inside the volume's real path.
bool InsideVolume(std::string_view path, std::string_view canonicalRoot) {
  if (canonicalRoot == "/") return true;
  return path.size() > canonicalRoot.size() &&
         path.substr(0, canonicalRoot.size()) == canonicalRoot && path[canonicalRoot.size()] == '/';
}

// The real path of an open file; the name's real path where /proc is not mounted.
std::string OpenedPath(int fd, const std::string& path) {
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length > 0 && buffer[0] == '/')
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  if (realpath(path.c_str(), buffer.data()) != nullptr) return buffer.data();
  return std::string();
}

// Finds a name in a host directory: the exact one, else the first case-insensitive match
// in byte order.
std::optional<std::string> FindNameIn(const std::string& directory, const std::string& name) {
  struct stat info {};
  if (lstat((directory + "/" + name).c_str(), &info) == 0) return name;
  const std::vector<std::string> names = quorl::platform::NamesIgnoringAsciiCase(directory, name);
  if (names.empty()) return std::nullopt;
  return names.front();
}

// One name of a directory being walked.
struct WalkEntry {
  std::string Name;
  bool Directory = false;
  std::uint64_t Size = 0;
  std::int64_t Modified = 0;
  // Directories sort as "name/", so that the walk gives the byte order of whole paths.
  bool operator<(const WalkEntry& other) const {
    const std::size_t common = std::min(Name.size(), other.Name.size());
    const int order = Name.compare(0, common, other.Name, 0, common);
    if (order != 0) return order < 0;
    const auto after = [common](const WalkEntry& e) {
      return e.Name.size() > common ? static_cast<unsigned char>(e.Name[common])
                                    : (e.Directory ? '/' : 0);
    };
    return after(*this) < after(other);
  }
};

// A directory of the walk: what is left of it, and which directory it is.
struct WalkLevel {
  std::vector<WalkEntry> Entries;
  std::size_t Next = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::size_t PrefixLength = 0;  // of the relative path in front of its names
};

[[noreturn]] void WalkFailed(const std::string& volume, int error) {
  throw Failure{"cannot read volume " + volume + ": " + std::strerror(error)};
}

// Whether a symbolic link in the directory leads to a file of the volume.
bool LinkStaysInside(int directory, const char* name, const std::string& canonicalRoot) {
  const int fd = openat(directory, name, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  close(fd);
  return length > 0 &&
         InsideVolume(std::string_view(buffer.data(), static_cast<std::size_t>(length)),
                      canonicalRoot);
}

// The files and directories of an open directory, sorted. A symbolic link counts as a
// file when it leads to a regular file of the volume; other links and kinds are left out.
WalkLevel ReadLevel(int fd, const std::string& volume, const std::string& canonicalRoot) {
  WalkLevel level;
  struct stat self {};
  if (fstat(fd, &self) != 0) WalkFailed(volume, errno);
  level.Device = self.st_dev;
  level.Inode = self.st_ino;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    if (copy >= 0) close(copy);
    WalkFailed(volume, error);
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool link = S_ISLNK(info.st_mode);
    if (link && (fstatat(fd, name, &info, 0) != 0 || !S_ISREG(info.st_mode) ||
                 !LinkStaysInside(fd, name, canonicalRoot))) {
      continue;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    level.Entries.push_back({name, S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                             info.st_mtim.tv_sec});
  }
  closedir(dir);
  std::sort(level.Entries.begin(), level.Entries.end());
  return level;
}

// Every regular file under the directory, in byte order of the paths relative to it. Only
// the open directory's descriptor is held; the way back up is "..", checked against the
// directory the walk came from. A directory met again below itself (a bind mount, say)
// is not entered twice.
void WalkFiles(const std::string& volume, const std::function<void(const MemberInfo&)>& each) {
  const std::string canonicalRoot = CanonicalVolume(volume);
  int fd = open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) WalkFailed(volume, errno);
  std::vector<WalkLevel> levels;
  std::set<std::pair<dev_t, ino_t>> ancestors;
  std::string prefix;
  try {
    levels.push_back(ReadLevel(fd, volume, canonicalRoot));
    ancestors.emplace(levels.back().Device, levels.back().Inode);
    while (!levels.empty()) {
      WalkLevel& top = levels.back();
      if (top.Next == top.Entries.size()) {
        ancestors.erase({top.Device, top.Inode});
        levels.pop_back();
        if (levels.empty()) break;
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (parent < 0 || fstat(parent, &info) != 0 || info.st_dev != levels.back().Device ||
            info.st_ino != levels.back().Inode) {
          if (parent >= 0) close(parent);
          throw Failure{"volume " + volume + " changed while it was read"};
        }
        close(fd);
        fd = parent;
        prefix.resize(levels.back().PrefixLength);
        continue;
      }
      const WalkEntry& entry = top.Entries[top.Next++];
      if (!entry.Directory) {
        each(MemberInfo{prefix + entry.Name, entry.Size, entry.Modified});
        continue;
      }
      const int child =
          openat(fd, entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) WalkFailed(volume, errno);
      WalkLevel level;
      try {
        level = ReadLevel(child, volume, canonicalRoot);
      } catch (...) {
        close(child);
        throw;
      }
      if (!ancestors.emplace(level.Device, level.Inode).second) {
        close(child);
        continue;
      }
      prefix += entry.Name;
      prefix += '/';
      level.PrefixLength = prefix.size();
      levels.push_back(std::move(level));
      close(fd);
      fd = child;
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

class DirectoryBackend : public Backend {
 public:
  explicit DirectoryBackend(std::string path) : path_(std::move(path)) {}

  std::string Probe() override {
    CanonicalVolume(path_);
    return std::string();
  }

  // In byte order of the names relative to the volume. A symbolic link to a file of the
  // volume counts as a file; one that leads out of it is left out, as a restore refuses it.
  std::vector<MemberInfo> List() override {
    std::vector<MemberInfo> members;
    ForEach([&](const MemberInfo& member) { members.push_back(member); });
    return members;
  }

  void ForEach(const std::function<void(const MemberInfo&)>& each) override {
    WalkFiles(path_, each);
  }

  void Check() override {
    CanonicalVolume(path_);
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) WalkFailed(path_, errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      close(fd);
      WalkFailed(path_, error);
    }
    errno = 0;
    while (readdir(dir) != nullptr) {
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) WalkFailed(path_, error);
  }

  // Component by component, as DOS names are looked up on the host.
  std::optional<MemberInfo> Find(std::string_view wanted, const Listing&) override {
    const std::string member(wanted);
    std::string path = path_;
    std::string stored;
    std::size_t start = 0;
    while (start <= member.size()) {
      const std::size_t stop = std::min(member.find('/', start), member.size());
      const auto found = FindNameIn(path, member.substr(start, stop - start));
      if (!found) return std::nullopt;
      path += "/" + *found;
      stored += (stored.empty() ? "" : "/") + *found;
      start = stop + 1;
    }
    return MemberInfo{stored, 0, 0};
  }

  void Restore(const MemberInfo& member, PendingFile& file) override {
    const std::string path = path_ + "/" + member.Path;
    // O_NONBLOCK: a FIFO on the volume must not hang the restore; it is refused below.
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (in >= 0) close(in);
      throw Failure{DosForm(member.Path) + " is not a file on volume " + path_};
    }
    // A symbolic link on the volume may lead anywhere; the file opened is checked, not
    // its name, so a link changed meanwhile cannot slip through.
    if (!InsideVolume(OpenedPath(in, path), CanonicalVolume(path_))) {
      close(in);
      throw Failure{DosForm(member.Path) + " leads out of volume " + path_};
    }
    file.Expect(static_cast<std::uint64_t>(info.st_size));
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      const ssize_t got = read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        close(in);
        throw Failure{"cannot read " + path + ": " + std::strerror(error)};
      }
      if (got == 0) break;
      try {
        file.Write(buffer.data(), static_cast<std::size_t>(got));
      } catch (...) {
        close(in);
        throw;
      }
    }
    close(in);
    file.SetModified(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Backend> MakeDirectoryBackend(std::string path) {
  return std::make_unique<DirectoryBackend>(std::move(path));
}

}  // namespace quorl::tape
