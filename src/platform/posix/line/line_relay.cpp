/*
 * Carries bytes both ways between a protocol layer and a program on a socket pair, with a buffer
 * and a start offset for each direction. While the program runs, the owner repeats Watch, poll and
 * Pump; Pump checks for a hang-up, then moves input to the program and output to the line. Once
 * gone_ is set it stays set, and Pump keeps returning false. Finish drains the program's last
 * output before the destructor closes both ends.
 */
#include "platform/posix/line/line_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

namespace {

constexpr std::size_t kBlock = 4096;

bool Again(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Takes the written front off a buffer once it is all gone, so it does not grow.
void Consumed(std::string& buffer, std::size_t& start) {
  if (start == buffer.size()) {
    buffer.clear();
    start = 0;
  }
}

}  // namespace

std::unique_ptr<LineRelay> LineRelay::Start(ProtocolLayer& line) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  // Each end of the pair has its own status flags, so only the door's end stops blocking.
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<LineRelay>(new LineRelay(line, ends[0], ends[1]));
}

LineRelay::LineRelay(ProtocolLayer& line, int doorEnd, int programEnd)
    : line_(line), doorEnd_(doorEnd), programEnd_(programEnd) {
  line_.SetProgramMode(true);
}

LineRelay::~LineRelay() {
  close(doorEnd_);
  close(programEnd_);
  line_.SetProgramMode(false);
}

bool LineRelay::SplitLine() const {
  return line_.OutputFd() != line_.Fd();
}

std::size_t LineRelay::Watched() const {
  return SplitLine() ? 3 : 2;
}

void LineRelay::Watch(std::vector<pollfd>& fds) const {
  const std::size_t toProgram = toProgram_.size() - toProgramStart_;
  const std::size_t toLine = toLine_.size() - toLineStart_;
  // A full buffer stops asking for input on its source, or poll would return at once for bytes
  // that cannot be taken. POLLRDHUP stays on, so a hang-up is noticed even then.
  short lineEvents = POLLRDHUP;
  if (toProgram < kHeld) lineEvents |= POLLIN;
  if (toLine > 0 || line_.Owed() > 0) lineEvents |= POLLOUT;
  short programEvents = 0;
  if (toLine < kHeld) programEvents |= POLLIN;
  if (toProgram > 0) programEvents |= POLLOUT;
  if (SplitLine()) {
    // The order matters: Pump expects the line's descriptors first and the door's end last. The
    // output descriptor may have no events asked for, yet poll still reports POLLHUP and POLLERR
    // on it.
    fds.push_back({line_.Fd(), static_cast<short>(lineEvents & ~POLLOUT), 0});
    fds.push_back({line_.OutputFd(), static_cast<short>(lineEvents & POLLOUT), 0});
  } else {
    fds.push_back({line_.Fd(), lineEvents, 0});
  }
  fds.push_back({doorEnd_, programEvents, 0});
}

void LineRelay::ToProgram() {
  char block[kBlock];
  for (;;) {
    while (toProgramStart_ < toProgram_.size()) {
      const ssize_t put = send(doorEnd_, toProgram_.data() + toProgramStart_,
                               toProgram_.size() - toProgramStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put <= 0) {
        // A program that closed its end takes nothing more; the caller's bytes are dropped.
        if (put < 0 && !Again(errno)) toProgramStart_ = toProgram_.size();
        break;
      }
      toProgramStart_ += static_cast<std::size_t>(put);
    }
    Consumed(toProgram_, toProgramStart_);
    // Checked before a read, so the buffer can pass kHeld by less than one block: 65535 bytes held
    // plus 4096 read gives 69631.
    if (toProgram_.size() - toProgramStart_ >= kHeld || line_.Fd() < 0) return;
    const ssize_t got = line_.Read(block, sizeof block);
    if (got > 0) {
      toProgram_.append(block, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0 || !Again(errno)) gone_ = true;
    return;
  }
}

void LineRelay::ToLine() {
  char block[kBlock];
  for (;;) {
    while (toLineStart_ < toLine_.size() && line_.Fd() >= 0) {
      const ssize_t put = line_.Write(toLine_.data() + toLineStart_, toLine_.size() - toLineStart_);
      // A full line is no loss: the bytes stay from toLineStart_ on, and the program's output is
      // still collected until kHeld is reached.
      if (put < 0 && !Again(errno)) {
        gone_ = true;
        return;
      }
      if (put <= 0) break;
      toLineStart_ += static_cast<std::size_t>(put);
    }
    Consumed(toLine_, toLineStart_);
    if (toLine_.size() - toLineStart_ >= kHeld) return;
    const ssize_t got = read(doorEnd_, block, sizeof block);
    // Neither case sets gone_, which speaks of the line alone.
    if (got <= 0) return;  // nothing now, or the program's end closed
    toLine_.append(block, static_cast<std::size_t>(got));
  }
}

bool LineRelay::Pump(const pollfd* fds) {
  if (gone_) return false;
  // fds[1] counts only for a split line; otherwise it is the door's end, whose hang-up says
  // nothing about the caller.
  const bool hungUp = fds != nullptr && ((fds[0].revents & kHangUpEvents) != 0 ||
                                         (SplitLine() && (fds[1].revents & kHangUpEvents) != 0));
  if (hungUp) {
    // The caller hung up: what is still on its way to the program is of no use any more.
    gone_ = true;
    return false;
  }
  ToProgram();
  // Reading the line may have just found its end, and then nothing more is written to it.
  if (!gone_) ToLine();
  return !gone_;
}

void LineRelay::Finish(double seconds) {
  using Clock = std::chrono::steady_clock;
  auto lastProgress = Clock::now();
  // No real count equals SIZE_MAX, so the first amount held counts as progress and starts the
  // clock.
  std::size_t left = SIZE_MAX;
  for (;;) {
    ToLine();
    if (gone_ || line_.Fd() < 0) return;
    const std::size_t held = toLine_.size() - toLineStart_;
    if (held == 0) {
      // Nothing more held: the program's end is empty too, unless the line was full.
      char probe;
      // MSG_PEEK leaves the byte in the socket for the next ToLine to read in order.
      if (recv(doorEnd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
    }
    // Any change in the amount restarts the time allowed: if 10000 bytes were held and the line
    // takes 4096, the 5904 left get the full `seconds` again.
    if (held != left) {
      left = held;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > std::chrono::duration<double>(seconds)) {
      return;  // the line took nothing for the whole time
    }
    pollfd pfd{line_.OutputFd(), POLLOUT, 0};
    // Waiting in steps of 50 ms lets the stall check above run even when the line never becomes
    // writable.
    const int ready = poll(&pfd, 1, 50);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (pfd.revents & kHangUpEvents) != 0) return;
  }
}

}  // namespace quorl::platform
