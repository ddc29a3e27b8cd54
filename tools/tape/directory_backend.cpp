// Directory volumes: a tape read through a mounted file system, or a plain copy. Only
// files of the volume itself are given out; a symbolic link leading out of it is not.
// A directory is listed afresh each time: no cheap sign tells that a deep file changed.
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
#include <memory>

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
    const std::string canonicalRoot = CanonicalVolume(path_);
    const std::filesystem::path rootPath(path_);
    std::vector<MemberInfo> members;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(path_, error), end;
    if (error) throw Failure{"cannot read volume " + path_ + ": " + error.message()};
    for (; it != end; it.increment(error)) {
      if (error) throw Failure{"cannot read volume " + path_ + ": " + error.message()};
      std::error_code ignored;
      if (!it->is_regular_file(ignored)) continue;
      if (it->is_symlink(ignored)) {
        const std::filesystem::path real = std::filesystem::canonical(it->path(), ignored);
        if (ignored || !InsideVolume(real.string(), canonicalRoot)) continue;
      }
      struct stat info {};
      stat(it->path().c_str(), &info);
      members.push_back({it->path().lexically_relative(rootPath).generic_string(),
                         static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec});
    }
    std::sort(members.begin(), members.end(),
              [](const MemberInfo& a, const MemberInfo& b) { return a.Path < b.Path; });
    return members;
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
