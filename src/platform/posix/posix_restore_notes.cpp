#include "platform/posix/posix_restore_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorl::platform {

namespace {

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// A note this door could have written: a regular file of this user's that nobody else
// may write, and small.
bool IsOwnNote(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0 &&
         info.st_size <= PosixRestoreNotes::kMaxBytes;
}

}  // namespace

std::string PosixRestoreNotes::NoteName(int node) {
  return ".quorl-node" + std::to_string(node) + ".restoring";
}

std::optional<std::string> PosixRestoreNotes::NotePath(std::string_view restoreDir, int node) {
  const ResolvedPath path = files_.Resolve(std::string(restoreDir) + NoteName(node));
  if (path.Status == PathStatus::PathNotFound) return std::nullopt;
  return path.Host;
}

bool PosixRestoreNotes::Note(std::string_view restoreDir, int node, std::string_view name) {
  const std::optional<std::string> path = NotePath(restoreDir, node);
  if (!path) return false;
  // Whatever is there (an old note, a link someone planted) goes first; a name that
  // appears in between makes the create fail rather than be written through.
  unlink(path->c_str());
  const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteWhole(fd, std::string(name) + "\n") && fdatasync(fd) == 0;
  close(fd);
  if (!written) unlink(path->c_str());
  return written;
}

std::optional<std::string> PosixRestoreNotes::Noted(std::string_view restoreDir, int node) {
  const std::optional<std::string> path = NotePath(restoreDir, node);
  if (!path) return std::nullopt;
  // Not blocking: a FIFO put in its place must not hold the start-up.
  const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> name;
  char bytes[kMaxBytes + 1];
  if (fstat(fd, &info) == 0 && IsOwnNote(info)) {
    ssize_t got;
    do {
      got = read(fd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      std::string text(bytes, static_cast<std::size_t>(got));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      name = std::move(text);
    }
  }
  close(fd);
  return name;
}

void PosixRestoreNotes::Clear(std::string_view restoreDir, int node) {
  if (const std::optional<std::string> path = NotePath(restoreDir, node)) unlink(path->c_str());
}

}  // namespace quorl::platform
