#include "platform/posix/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorl::platform {

namespace {

constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int OpenLogForAppend(const std::string& path, mode_t mode, std::string& reason) {
  int fd = OpenRetrying(path.c_str(), kAppend, 0);
  // Made only where nothing is, a dangling link included: O_EXCL follows no link.
  if (fd < 0 && errno == ENOENT) {
    fd = OpenRetrying(path.c_str(), kAppend | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST) fd = OpenRetrying(path.c_str(), kAppend, 0);
  }
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing; a directory any.
    reason = errno == ENXIO || errno == EISDIR ? "not a regular file" : std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    reason = "not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace quorl::platform
