#include "platform/posix/commands/error_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorl::platform {

namespace {

// At most this much goes to the console per write once it says it can take output, so
// that a blocking terminal is not asked for more than it has room for.
constexpr std::size_t kConsolePiece = 512;

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void ErrorTail::Add(std::string_view bytes) {
  if (bytes.size() >= kKeep) {
    kept_.assign(bytes.substr(bytes.size() - kKeep));
    return;
  }
  const std::size_t over = kept_.size() + bytes.size();
  if (over > kKeep) kept_.erase(0, over - kKeep);
  kept_.append(bytes);
}

std::string ErrorTail::LastLine() const {
  std::size_t end = kept_.size();
  while (end > 0) {
    while (end > 0 && (IsLineEnd(kept_[end - 1]) || IsBlank(kept_[end - 1]))) --end;
    if (end == 0) break;
    std::size_t start = end;
    while (start > 0 && !IsLineEnd(kept_[start - 1])) --start;
    const std::string_view line(kept_.data() + start, end - start);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      return std::string(line.substr(line.find_first_not_of(" \t")));
    }
    end = start;
  }
  return {};
}

ErrorCapture::ErrorCapture(int consoleFd) : consoleFd_(consoleFd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // Only the door's end does not block: the program's writes wait for room as usual.
  const int flags = fcntl(readEnd.Get(), F_GETFL);
  if (flags < 0 || fcntl(readEnd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  readEnd_ = std::move(readEnd);
  writeEnd_ = std::move(writeEnd);
}

void ErrorCapture::ReadAvailable() {
  char block[4096];
  while (readEnd_.Valid()) {
    const ssize_t got = read(readEnd_.Get(), block, sizeof block);
    if (got > 0) {
      const std::string_view bytes(block, static_cast<std::size_t>(got));
      tail_.Add(bytes);
      PassOn(bytes);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The end of the pipe (every writer gone), or an error that will not pass.
    readEnd_.Reset();
  }
}

void ErrorCapture::PassOn(std::string_view bytes) const {
  while (consoleFd_ >= 0 && !bytes.empty()) {
    pollfd ready{consoleFd_, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    const ssize_t wrote = write(consoleFd_, bytes.data(), std::min(bytes.size(), kConsolePiece));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace quorl::platform
