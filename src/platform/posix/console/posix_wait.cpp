/*
 * Each wait runs in a fixed order: output is flushed first, the timeout is cut down by whatever
 * needs attention sooner, then one poll covers all descriptors, and its results update the state
 * used by the next wait. A hang-up is remembered per descriptor, and AddDescriptor for the same
 * one clears that mark. The caller learns nothing from the return itself and has to look at its
 * inputs again.
 */
#include "platform/posix/console/posix_wait.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorl::platform {

namespace {

// Input that arrives together with a hang-up does not count as one: POLLIN | POLLHUP gives false,
// so the remaining bytes can still be read before the descriptor is left out.
bool IsHangUp(short revents) {
  return (revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

PosixInputWait::PosixInputWait(PosixConsole* console) : console_(console) {}

void PosixInputWait::AddDescriptor(int fd, bool carrierMustBeAsked) {
  for (Watched& w : descriptors_) {
    if (w.Fd == fd) {
      w.HungUp = false;
      return;
    }
  }
  descriptors_.push_back({fd, false, carrierMustBeAsked});
}

void PosixInputWait::RemoveDescriptor(int fd) {
  removed_ = true;
  std::erase_if(descriptors_, [fd](const Watched& w) { return w.Fd == fd; });
}

int PosixInputWait::AddFlush(std::function<void()> flush) {
  flushes_.emplace_back(nextHandle_, std::move(flush));
  return nextHandle_++;
}

void PosixInputWait::RemoveFlush(int handle) {
  std::erase_if(flushes_, [handle](const auto& f) { return f.first == handle; });
}

void PosixInputWait::SetWake(int fd, std::function<void()> drain) {
  wakeFd_ = fd;
  drainWake_ = std::move(drain);
}

void PosixInputWait::WaitForInput(int maxMilliseconds) {
  int timeout = std::max(maxMilliseconds, 0);
  // The exchange clears the flag, so a removal shortens one wait only.
  if (std::exchange(removed_, false)) timeout = 0;
  std::vector<pollfd> fds;
  fds.reserve(descriptors_.size() + 1);
  bool watchConsole = false;
  if (console_ != nullptr) {
    console_->Flush();
    int buffered = console_->MillisecondsUntilBufferedKey();
    // With 500 ms asked for and 20 ms of escape time left, the wait lasts at most 20; -1 leaves
    // the timeout alone.
    if (buffered >= 0) timeout = std::min(timeout, buffered);
    watchConsole = console_->InputOpen() && !consoleHungUp_;
    if (watchConsole) fds.push_back({console_->InputFd(), POLLIN, 0});
  }
  for (auto& [handle, flush] : flushes_) flush();
  for (const Watched& w : descriptors_) {
    if (w.HungUp) continue;
    fds.push_back({w.Fd, POLLIN, 0});
    if (w.CarrierMustBeAsked) timeout = std::min(timeout, kCarrierAskMilliseconds);
  }
  // The wake entry comes last, so cutting the list back to this size leaves only the console and
  // the lines.
  const std::size_t watchedEnd = fds.size();
  if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});

  int ready = poll(fds.data(), fds.size(), timeout);
  if (ready <= 0) return;  // time is up, or a signal: the caller polls again either way
  if (wakeFd_ >= 0 && fds.back().revents != 0 && drainWake_) drainWake_();
  fds.resize(watchedEnd);

  std::size_t i = 0;
  if (watchConsole) {
    if (IsHangUp(fds[i].revents)) consoleHungUp_ = true;
    ++i;
  }
  for (; i < fds.size(); ++i) {
    if (!IsHangUp(fds[i].revents)) continue;
    int fd = fds[i].fd;
    if (fds[i].revents & POLLNVAL) {
      // This also sets removed_, so the next wait returns without blocking.
      RemoveDescriptor(fd);
      continue;
    }
    for (Watched& w : descriptors_) {
      if (w.Fd == fd) w.HungUp = true;
    }
  }
}

void PosixInputWait::GiveUpTimeSlice() {
  sched_yield();
}

}  // namespace quorl::platform
