/*
 * Plays the remote caller on the master side of a pseudo-terminal and gathers what arrives in one
 * growing buffer. Reading happens only in ReadSome, which is also where a hang-up is noticed; the
 * waiting methods call it in slices of at most 50 ms until their condition or deadline is met. A
 * successful WaitFor moves seen_ past its match, so successive waits match in order.
 */
#include "support/caller_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace quorl::testing {

namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The added millisecond makes up for the truncating cast: with 0.4 ms left the poll waits 1 ms
// instead of spinning on 0.
int MillisecondsLeft(double deadline) {
  return std::max(0, static_cast<int>((deadline - Now()) * 1000) + 1);
}

}  // namespace

CallerLine::CallerLine() {
  if (openpty(&master_, &deviceFd_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // The caller's terminal program passes bytes as they are.
  termios mode{};
  if (tcgetattr(master_, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(master_, TCSANOW, &mode);
  }
  // A door started by the test must not inherit either end: an inherited copy of the device would
  // keep the line open after the door had closed its own.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(deviceFd_, F_SETFD, FD_CLOEXEC);
  device_ = ttyname(deviceFd_);
}

CallerLine::~CallerLine() {
  if (deviceFd_ >= 0) close(deviceFd_);
  if (master_ >= 0) close(master_);
}

// One write may take only part of the keys, hence the loop. An error other than EINTR ends the
// typing without a report.
void CallerLine::Type(std::string_view keys) {
  while (!keys.empty() && !hungUp_) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void CallerLine::ReadSome(int milliseconds) {
  if (hungUp_) return;
  pollfd pfd{master_, POLLIN, 0};
  const int ready = poll(&pfd, 1, milliseconds);
  if (ready <= 0) return;
  char block[65536];
  const ssize_t n = read(master_, block, sizeof block);
  if (n > 0) {
    received_.append(block, static_cast<std::size_t>(n));
    if (deviceFd_ >= 0) {
      close(deviceFd_);
      deviceFd_ = -1;
    }
    return;
  }
  if (n < 0 && errno == EINTR) return;
  // EIO (Linux) or end of file: nobody has the device open any more. Before the door
  // has sent anything the test's own copy is open, so this is the door's hang-up.
  if (deviceFd_ < 0) {
    hungUp_ = true;
  } else {
    // The pause keeps the waiting loops from spinning when poll keeps returning at once.
    usleep(10000);
  }
}

bool CallerLine::WaitFor(std::string_view text, double seconds) {
  const double deadline = Now() + seconds;
  std::size_t from = seen_;  // what was searched already is not searched again
  for (;;) {
    const std::size_t found = received_.find(text, from);
    if (found != std::string::npos) {
      seen_ = found + text.size();
      return true;
    }
    // A match may be split between two reads, so the last size - 1 bytes are searched again: with
    // 100 bytes received and a text of 5, the next search starts at 96.
    if (received_.size() >= text.size()) {
      from = std::max(from, received_.size() - text.size() + 1);
    }
    if (hungUp_ || Now() >= deadline) return false;
    ReadSome(std::min(50, MillisecondsLeft(deadline)));
  }
}

bool CallerLine::WaitForHangUp(double seconds) {
  const double deadline = Now() + seconds;
  while (!hungUp_ && Now() < deadline) ReadSome(std::min(50, MillisecondsLeft(deadline)));
  return hungUp_;
}

std::size_t CallerLine::Drain(double seconds) {
  const std::size_t before = received_.size();
  const double deadline = Now() + seconds;
  while (!hungUp_ && Now() < deadline) ReadSome(std::min(50, MillisecondsLeft(deadline)));
  return received_.size() - before;
}

}  // namespace quorl::testing
