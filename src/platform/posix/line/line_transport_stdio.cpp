#include "platform/posix/line/line_transport_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace quorl::platform {

namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;

// Descriptor 0's backend for input and the modem lines; the bytes out go to descriptor 1.
class StdioTransport final : public LayerTransport {
 public:
  // outputFlags: descriptor 1's flags from before the input's backend was opened (the
  // two may share one open file, whose flags that backend has changed already).
  StdioTransport(std::unique_ptr<LineTransport> input, bool socket, int outputFlags)
      : LayerTransport(std::move(input)), socket_(socket), outputFlags_(outputFlags) {
    fcntl(kOutput, F_SETFL, outputFlags_ | O_NONBLOCK);
  }
  ~StdioTransport() override { RestoreOutput(); }

  ssize_t Read(char* buffer, std::size_t size) override { return Inner().Read(buffer, size); }
  int OutputFd() const override { return released_ || Fd() < 0 ? -1 : kOutput; }

  ssize_t Write(const char* data, std::size_t size) override {
    if (released_) {
      errno = EPIPE;
      return -1;
    }
    if (socket_) return send(kOutput, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return WriteWithoutSigpipe(kOutput, data, size);
  }

  bool Look(LineLook& look) override {
    if (released_ || OutputBroken()) return false;
    return Inner().Look(look);
  }

  void HangUp() override {
    Inner().HangUp();
    ReleaseOutput();
  }
  void Lend() override {
    Inner().Lend();
    if (!released_) fcntl(kOutput, F_SETFL, outputFlags_);
  }
  void TakeBack() override {
    Inner().TakeBack();
    if (!released_) fcntl(kOutput, F_SETFL, fcntl(kOutput, F_GETFL) | O_NONBLOCK);
  }
  void Restore() override {
    Inner().Restore();
    RestoreOutput();
  }

 private:
  // The reader of a pipe has gone: poll shows an error on the writing end.
  bool OutputBroken() const {
    pollfd pfd{kOutput, 0, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }

  void RestoreOutput() {
    if (!released_) fcntl(kOutput, F_SETFL, outputFlags_);
  }

  // Descriptor 1 stays taken, by /dev/null, so nothing opened later writes to the caller.
  void ReleaseOutput() {
    if (released_) return;
    RestoreOutput();
    released_ = true;
    if (socket_) shutdown(kOutput, SHUT_RDWR);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, kOutput);
    close(null);
  }

  bool socket_;
  int outputFlags_;
  bool released_ = false;
};

}  // namespace

bool StandardInputIsSocket() {
  struct stat info {};
  return fstat(kInput, &info) == 0 && S_ISSOCK(info.st_mode);
}

int ClosedStandardDescriptor() {
  for (int fd : {kInput, kOutput}) {
    if (fcntl(fd, F_GETFD) < 0) return fd;
  }
  return -1;
}

std::unique_ptr<LineTransport> OpenStdioTransport(std::string_view rest, const std::string& setting,
                                                  std::string& error) {
  if (!rest.empty()) {
    error = setting + ": no line named";
    return nullptr;
  }
  if (const int closed = ClosedStandardDescriptor(); closed >= 0) {
    error = setting + ": standard " + (closed == kInput ? "input" : "output") + " is not open";
    return nullptr;
  }
  const int outputFlags = fcntl(kOutput, F_GETFL);
  std::unique_ptr<LineTransport> input = OpenFdTransport(kInput, false);
  return std::make_unique<StdioTransport>(std::move(input), StandardInputIsSocket(), outputFlags);
}

}  // namespace quorl::platform
