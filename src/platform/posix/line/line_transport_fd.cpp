// The backends over a plain descriptor: what all of them share, sockets and pipes, and
// the choice of backend for a descriptor.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

std::unique_ptr<LineTransport> OpenFdTransport(int fd, bool owned) {
  if (isatty(fd)) {
    int modemLines = 0;
    if (ioctl(fd, TIOCMGET, &modemLines) == 0) {
      return std::make_unique<SerialPortTransport>(fd, owned);
    }
    return std::make_unique<TerminalTransport>(fd, owned);
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
    return std::make_unique<SocketTransport>(fd, owned);
  }
  return std::make_unique<StreamTransport>(fd, owned);
}

FdTransport::FdTransport(int fd, bool owned) : fd_(fd), owned_(owned) {
  const int flags = fcntl(fd_, F_GETFL);
  // A descriptor this line opened is handed to programs in blocking mode; an inherited
  // one gets back exactly what it came with.
  originalFlags_ = owned_ ? (flags & ~O_NONBLOCK) : flags;
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

FdTransport::~FdTransport() {
  if (fd_ < 0) return;
  fcntl(fd_, F_SETFL, originalFlags_);
  if (owned_) close(fd_);
}

ssize_t FdTransport::Read(char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t FdTransport::Write(const char* data, std::size_t size) {
  return write(fd_, data, size);
}

bool FdTransport::PolledGone(short extraEvents, LineLook& look) const {
  pollfd pfd{fd_, static_cast<short>(POLLIN | extraEvents), 0};
  int ready;
  do {
    ready = poll(&pfd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A failed poll tells nothing: the read finds out.
  look.Readable = ready != 0 && (ready < 0 || (pfd.revents & POLLIN) != 0);
  return ready > 0 && (pfd.revents & kHangUpEvents) != 0;
}

bool FdTransport::Look(LineLook& look) {
  if (fd_ < 0 || PolledGone(0, look)) return false;
  look.Carrier = true;
  look.ClearToSend = true;
  return true;
}

void FdTransport::ReleaseDescriptor() {
  if (fd_ < 0) return;
  if (owned_) {
    close(fd_);
  } else {
    // An inherited number stays taken (by /dev/null), so that nothing opened later can
    // be mistaken for the caller's line; the connection itself is released.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, fd_);
      close(null);
    } else {
      close(fd_);
    }
  }
  fd_ = -1;
}

void FdTransport::HangUp() {
  ReleaseDescriptor();
}

void FdTransport::Lend() {
  if (fd_ >= 0) fcntl(fd_, F_SETFL, originalFlags_);
}

void FdTransport::TakeBack() {
  if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void FdTransport::Restore() {
  if (fd_ >= 0) fcntl(fd_, F_SETFL, originalFlags_);
}

SocketTransport::SocketTransport(int fd, bool owned) : FdTransport(fd, owned) {
  // Anything but a TCP socket refuses the option.
  int noDelay = 1;
  socklen_t size = sizeof noDelay;
  holdsBack_ = getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0 && noDelay == 0;
}

void SocketTransport::Push() {
  if (!holdsBack_ || fd_ < 0) return;
  // Turning the delay off sends what is pending; turning it on again keeps the BBS's
  // setting.
  const int on = 1;
  const int off = 0;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

ssize_t SocketTransport::Write(const char* data, std::size_t size) {
  return send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool SocketTransport::Look(LineLook& look) {
  // A peer that has shut down its side is gone even while its last bytes are unread.
  if (fd_ < 0 || PolledGone(POLLRDHUP, look)) return false;
  look.Carrier = true;
  look.ClearToSend = true;
  return true;
}

void SocketTransport::HangUp() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  ReleaseDescriptor();
}

ssize_t StreamTransport::Write(const char* data, std::size_t size) {
  return WriteWithoutSigpipe(fd_, data, size);
}

ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t put = write(fd, data, size);
  const int writeError = errno;
  if (put < 0 && writeError == EPIPE && !wasPending) {
    timespec zero{};
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = writeError;
  return put;
}

}  // namespace quorl::platform
