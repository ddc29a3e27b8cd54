#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "platform/posix/append_file.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/posix_environment.h"

namespace quorl::platform {

namespace {

std::string ErrorText(int error) {
  return std::strerror(error);
}

std::string Join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The result of looking up one name in a directory: the name as it exists on the host
// (or as written, when it does not exist) and what is there.
enum class Entry { Missing, Directory, Other };

struct Lookup {
  std::string Name;
  Entry Kind;
};

Entry KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? Entry::Directory : Entry::Other;
  // Only a name that is really not there counts as missing; anything else (no search
  // permission, say) is left for the open to report with its own reason.
  return (errno == ENOENT || errno == ENOTDIR) ? Entry::Missing : Entry::Other;
}

// DOS names ignore case: the exact name wins; otherwise the first name in byte order that
// differs from it only in ASCII case.
Lookup FindName(const std::string& directory, std::string_view name) {
  std::string exact(name);
  Entry kind = KindOf(Join(directory, exact));
  if (kind != Entry::Missing) return {exact, kind};

  const std::vector<std::string> names =
      NamesIgnoringAsciiCase(directory.empty() ? "." : directory, name);
  if (names.empty()) return {exact, Entry::Missing};
  return {names.front(), KindOf(Join(directory, names.front()))};
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The mapped path and, for a path that cannot be mapped at all, why.
struct Mapping {
  ResolvedPath Path;
  std::string Problem;  // empty when the path maps to the host
};

class PosixRecordFile : public RecordFile {
 public:
  PosixRecordFile(int fd, std::string dosPath, std::string hostPath)
      : fd_(fd), dosPath_(std::move(dosPath)), hostPath_(std::move(hostPath)) {}
  ~PosixRecordFile() override { close(fd_); }
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;

  int64_t Length() override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail(errno);
    return static_cast<int64_t>(info.st_size);
  }

  void ReadRecord(int64_t n, std::span<char> into) override {
    off_t offset = Offset(n, into.size());
    std::size_t done = 0;
    while (done < into.size()) {
      ssize_t got =
          pread(fd_, into.data() + done, into.size() - done, offset + static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A record past the end of the file, or cut short by it, reads as zeros.
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(done), into.end(), '\0');
  }

  void WriteRecord(int64_t n, std::span<const char> from) override {
    Write(Offset(n, from.size()), from);
  }

  void WriteBytes(int64_t n, std::size_t recordSize, std::size_t offset,
                  std::span<const char> from) override {
    constexpr std::size_t kMax = std::numeric_limits<off_t>::max();
    const off_t start = Offset(n, recordSize);
    if (offset > kMax - static_cast<std::size_t>(start) - from.size()) {
      throw FileError(dosPath_, hostPath_, "write past the largest file offset");
    }
    Write(start + static_cast<off_t>(offset), from);
  }

  void Truncate(int64_t length) override {
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) Fail(errno);
    }
  }

 private:
  void Write(off_t offset, std::span<const char> from) {
    std::size_t done = 0;
    while (done < from.size()) {
      ssize_t put =
          pwrite(fd_, from.data() + done, from.size() - done, offset + static_cast<off_t>(done));
      if (put <= 0) {
        if (put < 0 && errno == EINTR) continue;
        Fail(put < 0 ? errno : ENOSPC);
      }
      done += static_cast<std::size_t>(put);
    }
  }

  [[noreturn]] void Fail(int error) const {
    throw FileError(dosPath_, hostPath_, ErrorText(error));
  }

  off_t Offset(int64_t n, std::size_t length) const {
    constexpr int64_t kMax = std::numeric_limits<off_t>::max();
    auto size = static_cast<int64_t>(length);
    if (n < 1 || (size > 0 && n - 1 > (kMax - size) / size)) {
      throw FileError(dosPath_, hostPath_, "record " + std::to_string(n) + " is out of range");
    }
    return static_cast<off_t>((n - 1) * size);
  }

  int fd_;
  std::string dosPath_;
  std::string hostPath_;
};

class PosixTextReader : public TextReader {
 public:
  PosixTextReader(int fd, std::string dosPath, std::string hostPath)
      : fd_(fd), dosPath_(std::move(dosPath)), hostPath_(std::move(hostPath)) {
    buffer_.resize(kBlock);
  }
  ~PosixTextReader() override { close(fd_); }
  PosixTextReader(const PosixTextReader&) = delete;
  PosixTextReader& operator=(const PosixTextReader&) = delete;

  bool ReadLine(std::string& line) override {
    line.clear();
    bool any = false;
    for (;;) {
      if (position_ == filled_ && !Refill()) {
        if (!any) return false;
        break;  // a last line without LF still counts
      }
      any = true;
      const char* start = buffer_.data() + position_;
      std::size_t available = filled_ - position_;
      const void* lf = std::memchr(start, '\n', available);
      if (lf == nullptr) {
        line.append(start, available);
        position_ = filled_;
        continue;
      }
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      line.append(start, length);
      position_ += length + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    return true;
  }

  bool ReadPieceView(std::string_view& piece, std::string& scratch, std::size_t most,
                     bool& lineEnds) override {
    // A line that ends within the block (most list lines) is viewed where it lies; the
    // rest (a held CR, a line across blocks or longer than a piece) takes ReadPiece.
    if (!heldCr_ && position_ < filled_) {
      const char* start = buffer_.data() + position_;
      const std::size_t available = std::min(filled_ - position_, std::max<std::size_t>(most, 1));
      if (const void* lf = std::memchr(start, '\n', available)) {
        auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        position_ += length + 1;
        if (length > 0 && start[length - 1] == '\r') --length;
        piece = std::string_view(start, length);
        lineEnds = true;
        return true;
      }
    }
    const bool read = ReadPiece(scratch, most, lineEnds);
    piece = scratch;
    return read;
  }

  bool ReadPiece(std::string& piece, std::size_t most, bool& lineEnds) override {
    piece.clear();
    most = std::max<std::size_t>(most, 1);
    lineEnds = false;
    for (;;) {
      if (position_ == filled_ && !Refill()) {
        // A CR held back at the end of the file is the last byte of a line without LF.
        if (!heldCr_) return !piece.empty() && (lineEnds = true);
        heldCr_ = false;
        piece.push_back('\r');
        lineEnds = true;
        return true;
      }
      const char* start = buffer_.data() + position_;
      if (heldCr_) {
        // The CR held back from the last piece: dropped before LF, kept before anything else.
        heldCr_ = false;
        if (*start == '\n') {
          ++position_;
          lineEnds = true;
          return true;
        }
        piece.push_back('\r');
        if (piece.size() == most) return true;  // known now not to precede LF
      }
      const std::size_t room = most - piece.size();
      const std::size_t available = std::min(filled_ - position_, room);
      const void* lf = std::memchr(start, '\n', available);
      if (lf != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        piece.append(start, length);
        position_ += length + 1;
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        lineEnds = true;
        return true;
      }
      piece.append(start, available);
      position_ += available;
      // A CR at the end of a piece may be the one before the line's LF: it waits to see.
      if (!piece.empty() && piece.back() == '\r') {
        piece.pop_back();
        heldCr_ = true;
        if (!piece.empty()) return true;
        continue;
      }
      if (piece.size() == most) {
        // A line that ends right here is told now, not by an empty piece to come.
        if (position_ == filled_ && !Refill()) {
          lineEnds = true;
        } else if (buffer_[position_] == '\n') {
          ++position_;
          lineEnds = true;
        }
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr char kEndOfText = '\x1A';

  bool Refill() {
    if (eof_) return false;
    for (;;) {
      ssize_t got = read(fd_, buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FileError(dosPath_, hostPath_, ErrorText(errno));
      }
      position_ = 0;
      filled_ = static_cast<std::size_t>(got);
      if (got == 0) eof_ = true;
      // DOS text input ends at the first Ctrl-Z: what follows it (an ANSI screen's SAUCE
      // record, say) is no text.
      if (const void* end = std::memchr(buffer_.data(), kEndOfText, filled_)) {
        filled_ = static_cast<std::size_t>(static_cast<const char*>(end) - buffer_.data());
        eof_ = true;
      }
      return filled_ > 0;
    }
  }

  int fd_;
  std::string dosPath_;
  std::string hostPath_;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool eof_ = false;
  bool heldCr_ = false;  // a CR that ended the last piece, not yet known to precede LF
};

Mapping MapPath(std::string_view dosPath, const std::string& workDir,
                const PosixFileSystem::DriveLookup& drives) {
  // DOS ends a name at its first zero byte; a name taken from a record may carry one.
  dosPath = dosPath.substr(0, dosPath.find('\0'));
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');

  std::string base;
  std::string_view rest = path;
  bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                  ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (hasDrive) {
    char letter = UpperAscii(path[0]);
    std::optional<std::string> directory = drives ? drives(letter) : std::nullopt;
    rest.remove_prefix(2);
    if (!directory || directory->empty()) {
      std::string problem = std::string("drive ") + letter + ": does not exist (QUORL_DRIVE_" +
                            letter + " is not set)";
      return {{std::string(), PathStatus::PathNotFound}, problem};
    }
    base = *directory;
  } else if (!path.empty() && path[0] == '/') {
    base = "/";
  } else {
    base = workDir.empty() ? "." : workDir;
  }

  std::vector<std::string_view> parts = Components(rest);
  std::string host = base;
  if (KindOf(base) != Entry::Directory) {
    for (std::string_view part : parts) host = Join(host, part);
    return {{host, PathStatus::PathNotFound}, {}};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    Lookup found = FindName(host, parts[i]);
    host = Join(host, found.Name);
    if (last) {
      return {{host, found.Kind == Entry::Missing ? PathStatus::FileNotFound : PathStatus::Found},
              {}};
    }
    if (found.Kind != Entry::Directory) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) host = Join(host, parts[j]);
      return {{host, PathStatus::PathNotFound}, {}};
    }
  }
  // No name at all: the path is a directory.
  return {{host, PathStatus::Found}, {}};
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::string workDir, DriveLookup drives)
    : workDir_(std::move(workDir)), drives_(std::move(drives)) {}

PosixFileSystem PosixFileSystem::FromEnvironment() {
  std::string workDir = ".";
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      workDir = buffer.data();
      break;
    }
    if (errno != ERANGE) break;  // keep "." when the directory has no name any more
    buffer.resize(buffer.size() * 2);
  }
  // Looked up at each use, so a drive set after start-up (by a test, say) is seen.
  return PosixFileSystem(std::move(workDir), [](char letter) -> std::optional<std::string> {
    std::string name = "QUORL_DRIVE_";
    name.push_back(UpperAscii(letter));
    std::optional<std::string> value = EnvironmentValue(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  });
}

ResolvedPath PosixFileSystem::Resolve(std::string_view dosPath) {
  return MapPath(dosPath, workDir_, drives_).Path;
}

std::unique_ptr<RecordFile> PosixFileSystem::OpenRecords(std::string_view dosPath, OpenMode mode) {
  Mapping mapping = MapPath(dosPath, workDir_, drives_);
  const std::string& host = mapping.Path.Host;
  if (!mapping.Problem.empty()) throw FileError(std::string(dosPath), host, mapping.Problem);

  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::ReadOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::ReadWriteCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) {
    // A missing directory and a missing file are told apart, as DOS does.
    std::string reason = ErrorText(errno);
    if (errno == ENOENT) {
      reason =
          mapping.Path.Status == PathStatus::PathNotFound ? "path not found" : "file not found";
    }
    throw FileError(std::string(dosPath), host, reason);
  }
  // Linux opens a directory for reading; DOS does not.
  struct stat info {};
  int error = fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error != 0) {
    close(fd);
    throw FileError(std::string(dosPath), host, ErrorText(error));
  }
  return std::make_unique<PosixRecordFile>(fd, std::string(dosPath), host);
}

std::unique_ptr<TextReader> PosixFileSystem::OpenText(std::string_view dosPath) {
  Mapping mapping = MapPath(dosPath, workDir_, drives_);
  if (mapping.Path.Status != PathStatus::Found) return nullptr;
  const std::string& host = mapping.Path.Host;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTextReader>(fd, std::string(dosPath), host);
}

int32_t PosixFileSystem::FileSize(std::string_view dosPath) {
  Mapping mapping = MapPath(dosPath, workDir_, drives_);
  if (mapping.Path.Status == PathStatus::PathNotFound) return -1;
  if (mapping.Path.Status == PathStatus::FileNotFound) return 0;
  int fd = open(mapping.Path.Host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  close(fd);
  // A directory cannot be opened as a file under DOS.
  if (!ok || S_ISDIR(info.st_mode)) return 0;
  // A file past 2 GB would wrap to a negative size and read as "path not found";
  // it is at least that big, so it stays the largest size there is.
  constexpr off_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min<off_t>(info.st_size, kMax));
}

void PosixFileSystem::Append(std::string_view dosPath, std::string_view bytes) {
  Mapping mapping = MapPath(dosPath, workDir_, drives_);
  const std::string& host = mapping.Path.Host;
  if (!mapping.Problem.empty()) throw FileError(std::string(dosPath), host, mapping.Problem);
  // Shared with the BBS and the other nodes, which may run as other users of its group:
  // writable for the group, never for others.
  std::string reason;
  int fd = OpenLogForAppend(host, 0664, reason);
  if (fd < 0) throw FileError(std::string(dosPath), host, reason);
  // One write, so that lines other nodes append at the same time never interleave;
  // only a short write (a full disk) needs a second one.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      int error = put < 0 ? errno : ENOSPC;
      close(fd);
      throw FileError(std::string(dosPath), host, ErrorText(error));
    }
    done += static_cast<std::size_t>(put);
  }
  // A network file system may report a failed write only here.
  if (close(fd) != 0 && errno != EINTR) {
    throw FileError(std::string(dosPath), host, ErrorText(errno));
  }
}

bool PosixFileSystem::Delete(std::string_view dosPath) {
  ResolvedPath resolved = Resolve(dosPath);
  if (resolved.Status != PathStatus::Found) return false;
  return unlink(resolved.Host.c_str()) == 0;
}

}  // namespace quorl::platform

namespace quorl::platform {

bool PosixFileSystem::SameDirectory(std::string_view dosPathA, std::string_view dosPathB) {
  const Mapping a = MapPath(dosPathA, workDir_, drives_);
  const Mapping b = MapPath(dosPathB, workDir_, drives_);
  if (!a.Problem.empty() || !b.Problem.empty()) return false;
  // Both there: the same directory whatever the names, links and mounts on the way.
  struct stat infoA {};
  struct stat infoB {};
  if (stat(a.Path.Host.c_str(), &infoA) == 0 && stat(b.Path.Host.c_str(), &infoB) == 0) {
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
  }
  // Not both there yet: the same once created if the mapped names agree.
  namespace fs = std::filesystem;
  auto normal = [](const std::string& host) {
    std::error_code ignored;
    std::string text = fs::absolute(fs::path(host), ignored).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return normal(a.Path.Host) == normal(b.Path.Host);
}

}  // namespace quorl::platform

namespace quorl::platform {

std::unique_ptr<NameLock> PosixFileSystem::TryLockName(std::string_view dosPath) {
  namespace fs = std::filesystem;
  const Mapping mapping = MapPath(dosPath, workDir_, drives_);
  const fs::path host(mapping.Path.Host);
  // The directory as the host resolves it, so that every spelling of it meets; the name
  // in upper case, as DOS takes any case of it for the same file.
  std::error_code ignored;
  fs::path directory = fs::weakly_canonical(fs::absolute(host.parent_path(), ignored), ignored);
  std::string name = host.filename().string();
  for (char& c : name) c = UpperAscii(c);
  return locks_.TryLock(directory.string(), name);
}

}  // namespace quorl::platform
