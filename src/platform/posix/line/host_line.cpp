#include "platform/posix/line/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/posix/console/posix_wait.h"
#include "platform/posix/line/line_kinds.h"

namespace quorl::platform {

namespace {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool PollWritable(int fd, int milliseconds) {
  pollfd pfd{fd, POLLOUT, 0};
  // A signal ends the wait too, so that an end asked for is seen at once. A hang-up also
  // ends it: the write that follows finds out what happened.
  return poll(&pfd, 1, milliseconds) > 0;
}

}  // namespace

std::unique_ptr<HostLine> HostLine::Open(const std::string& setting, std::string& error,
                                         PosixInputWait* wait, HostLineOptions options) {
  LineStack stack = OpenLineStack(setting, options.Charset, options.TelnetAgreed, error);
  if (!stack.Top) return nullptr;
  return Open(std::move(stack), wait, std::move(options));
}

std::unique_ptr<HostLine> HostLine::Open(LineStack stack, PosixInputWait* wait,
                                         HostLineOptions options) {
  return std::unique_ptr<HostLine>(new HostLine(std::move(stack), wait, std::move(options)));
}

HostLine::HostLine(LineStack stack, PosixInputWait* wait, HostLineOptions options)
    : transport_(std::move(stack.Top)),
      program_(*transport_, stack.Program),
      fd_(transport_->Fd()),
      wait_(wait),
      options_(std::move(options)),
      output_(new char[kHighWater]),
      piece_(new char[kHighWater]) {
  SetOutputLimit();
  if (!options_.Now) options_.Now = SteadySeconds;
  if (!options_.WaitWritable) options_.WaitWritable = PollWritable;
  if (!options_.EndRequested && wait_ != nullptr) {
    options_.EndRequested = [wait] { return wait->EndRequested(); };
  }
  Register();
}

HostLine::~HostLine() {
  program_.EndRelay(alive_ && fd_ >= 0, ProgramStallSeconds());
  Flush();
  if (wait_ != nullptr && flushHandle_ != 0) wait_->RemoveFlush(flushHandle_);
  if (fd_ < 0) return;
  if (wait_ != nullptr) wait_->RemoveDescriptor(fd_);
  transport_->Restore();
}

void HostLine::Register() {
  if (wait_ == nullptr) return;
  wait_->AddDescriptor(fd_, transport_->CarrierMustBeAsked());
  flushHandle_ = wait_->AddFlush([this] {
    // The wait blocks after this: whatever is looked at next must be looked at afresh.
    LookAfresh();
    Flush();
  });
}

double HostLine::Now() const {
  return options_.Now();
}

bool HostLine::LookDue(Look& look) {
  if (options_.SampleSeconds <= 0) {
    look.QuietAsks = 0;
    return true;
  }
  const double now = Now();
  if (look.Waited) {
    // Whatever comes after a wait starts at one ask per reading.
    look.AsksPerReading = 1;
  } else {
    // Aim at several readings per sample period: quick asks (a polling driver sending)
    // get more asks per reading, slow ones fewer, so that the descriptor is never looked
    // at much later than due.
    const double sinceReading = now - look.Reading;
    if (sinceReading < options_.SampleSeconds / 8) {
      if (look.AsksPerReading < kMostAsksPerReading) look.AsksPerReading *= 2;
    } else if (sinceReading > options_.SampleSeconds / 2 && look.AsksPerReading > 1) {
      look.AsksPerReading /= 2;
    }
  }
  look.Reading = now;
  const bool due = look.Waited || now - look.Last >= options_.SampleSeconds;
  if (due) {
    look.Last = now;
    look.Waited = false;
  }
  look.QuietAsks = handedOver_ ? 0 : look.AsksPerReading - 1;
  return due;
}

void HostLine::Reclaim() {
  if (!handedOver_) return;
  handedOver_ = false;
  LookAfresh();
  SetOutputLimit();
  program_.TakeBack(alive_ && fd_ >= 0, ProgramStallSeconds());
}

void HostLine::ReadAhead() {
  if (!alive_ || fd_ < 0) return;
  char block[kReadAhead];
  for (;;) {
    const ssize_t got = transport_->Read(block, sizeof block);
    if (got > 0) {
      if (inputStart_ == input_.size()) {
        input_.clear();
        inputStart_ = 0;
      }
      input_.append(block, static_cast<std::size_t>(got));
      return;
    }
    if (got == 0) {
      // End of input: the other side has gone (a pseudo-terminal's master closed, a
      // socket's peer shut down).
      MarkGone();
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) MarkGone();
    return;
  }
}

void HostLine::Sample(bool forInput) {
  if (!alive_ || fd_ < 0) return;
  LineLook look;
  const bool there = transport_->Look(look);
  // The read sees data, end of input and errors alike; none of them waits unseen by the
  // poll. What a caller typed before hanging up is still taken by a look for input.
  const bool read = look.Readable && inputStart_ == input_.size() && (there || forInput);
  if (read) ReadAhead();
  if (!there) {
    MarkGone();
    return;
  }
  carrier_ = look.Carrier;
  cts_ = look.ClearToSend;
}

void HostLine::LookAtLine(bool forInput, double now) {
  Sample(forInput);
  // The look stands for both purposes: neither is due again before the sample period.
  for (Look* look : {&inputLook_, &modemLook_}) {
    look->Last = now;
    look->Waited = false;
  }
}

void HostLine::MarkGone() {
  if (!alive_) return;
  alive_ = false;
  carrier_ = false;
  cts_ = false;
  DropOutput();
  // A dead descriptor would end every wait at once; nothing is to be had from it.
  if (wait_ != nullptr && fd_ >= 0) wait_->RemoveDescriptor(fd_);
}

std::size_t HostLine::LookForInput() {
  Reclaim();
  if (inputStart_ == input_.size() && LookDue(inputLook_)) LookAtLine(true, inputLook_.Last);
  return input_.size() - inputStart_;
}

int HostLine::PeekByte() {
  if (Available() == 0) return -1;
  return static_cast<unsigned char>(input_[inputStart_]);
}

int HostLine::TakeByte() {
  if (Available() == 0) return -1;
  return static_cast<unsigned char>(input_[inputStart_++]);
}

bool HostLine::WaitForByte(int maxMilliseconds) {
  Reclaim();
  const double deadline = Now() + maxMilliseconds / 1000.0;
  for (;;) {
    inputLook_.Afresh();
    if (Available() > 0) return true;
    if (!alive_ || fd_ < 0) return false;
    const double left = deadline - Now();
    if (left <= 0) return false;
    Flush();
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(std::ceil(std::min(left, 0.05) * 1000)));
    if (ready < 0 && errno != EINTR) return false;
  }
}

void HostLine::DropInput() {
  input_.clear();
  inputStart_ = 0;
}

void HostLine::Write(std::string_view bytes) {
  Reclaim();
  while (alive_ && !bytes.empty()) {
    const std::size_t take = std::min(kHighWater - outputEnd_, bytes.size());
    std::memcpy(output_.get() + outputEnd_, bytes.data(), take);
    outputEnd_ += take;
    bytes.remove_prefix(take);
    // Leaves room in the buffer, or the line gone.
    if (outputEnd_ >= outputLimit_) Transmit();
  }
}

void HostLine::Transmit() {
  if (!alive_ || fd_ < 0) {
    DropOutput();
    return;
  }
  // Behind a full buffer the rest of the piece has to go first, however long it takes.
  if (pieceStart_ < pieceEnd_) WritePiece(outputEnd_ >= kHighWater);
  if (alive_ && pieceStart_ == pieceEnd_ && outputEnd_ >= kHighWater) {
    StartPiece();
    WritePiece(false);
  }
  SetOutputLimit();
}

void HostLine::MakeRoom() {
  if (outputEnd_ <= kHighWater / 2) return;
  Reclaim();
  if (!alive_ || fd_ < 0) return;
  if (pieceStart_ < pieceEnd_) {
    // The piece before is still being written, a step at a time as the buffer fills; it
    // is waited for only when the buffer is three quarters full, which means a line slower
    // than the door. The wait ends as soon as the line takes more.
    if (outputEnd_ <= kHighWater / 4 * 3) return;
    WritePiece(true);
    if (!alive_) return;
  }
  StartPiece();
  WritePiece(false);
  SetOutputLimit();
}

void HostLine::StartPiece() {
  std::swap(output_, piece_);
  pieceStart_ = 0;
  pieceEnd_ = outputEnd_;
  outputEnd_ = 0;
}

void HostLine::DropOutput() {
  outputEnd_ = 0;
  pieceStart_ = 0;
  pieceEnd_ = 0;
  SetOutputLimit();
}

// One write of the piece in transmission. False when the line refused it for good.
bool HostLine::WriteSome(bool& progressed) {
  progressed = false;
  const char* data = piece_.get() + pieceStart_;
  const std::size_t size = pieceEnd_ - pieceStart_;
  const ssize_t put = transport_->Write(data, size);
  if (put > 0) {
    pieceStart_ += static_cast<std::size_t>(put);
    if (pieceStart_ == pieceEnd_) {
      pieceStart_ = 0;
      pieceEnd_ = 0;
    }
    progressed = true;
    unpushed_ = true;
    return true;
  }
  if (put == 0) return true;
  // Any error but a full line means the caller cannot be reached any more.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

double HostLine::ProgramStallSeconds() const {
  // A program's last bytes do not hold a door that is asked to end either.
  const bool ending = options_.EndRequested && options_.EndRequested();
  return ending ? kEndGraceSeconds : options_.StallSeconds;
}

double HostLine::WaitLeft(double lastProgress) {
  const double now = Now();
  double left = options_.StallSeconds - (now - lastProgress);
  if (options_.EndRequested && options_.EndRequested()) {
    if (endSeen_ < 0) endSeen_ = now;
    left = std::min(left, kEndGraceSeconds - (now - endSeen_));
  }
  return left;
}

// Without wait, one write of what the line takes now; with it, the whole piece and what
// the layers owe, waiting for the line as long as it takes something within StallSeconds.
void HostLine::WritePiece(bool wait) {
  double lastProgress = wait ? Now() : 0;
  while (pieceStart_ < pieceEnd_ || (wait && transport_->Owed() > 0)) {
    bool progressed = false;
    if (!WriteSome(progressed)) {
      MarkGone();
      return;
    }
    if (!wait) return;
    if (progressed) {
      lastProgress = Now();
      continue;
    }
    if (pieceStart_ == pieceEnd_ && transport_->Owed() == 0) return;
    const double left = WaitLeft(lastProgress);
    if (left <= 0) {
      // Nothing taken for the whole time, or the visit is ending: the caller is not there
      // any more.
      MarkGone();
      return;
    }
    options_.WaitWritable(transport_->OutputFd(),
                          static_cast<int>(std::ceil(std::min(left, 1.0) * 1000)));
  }
}

void HostLine::Flush() {
  // Nothing to write leaves a line that was handed to a program with the program.
  if (Held() == 0 && (handedOver_ || !alive_ || fd_ < 0 || transport_->Owed() == 0)) {
    if (!handedOver_) Push();
    return;
  }
  Reclaim();
  if (!alive_ || fd_ < 0) {
    DropOutput();
    return;
  }
  WritePiece(true);
  if (alive_ && outputEnd_ > 0) {
    StartPiece();
    WritePiece(true);
  }
  SetOutputLimit();
  Push();
}

void HostLine::Push() {
  if (!unpushed_ || !alive_ || fd_ < 0) return;
  unpushed_ = false;
  transport_->Push();
}

void HostLine::LookAtModem() {
  Reclaim();
  if (alive_ && LookDue(modemLook_)) LookAtLine(false, modemLook_.Last);
}

void HostLine::SetDtr(bool on) {
  Reclaim();
  dtr_ = on;
  if (fd_ < 0) return;
  if (transport_->SetDtr(on)) {
    modemLook_.Afresh();  // the modem lines change with it
    return;
  }
  if (!on) CloseConnection();
}

void HostLine::CloseConnection() {
  // What the door sent before hanging up still reaches the caller, as it would have
  // left a UART before DTR dropped.
  Flush();
  MarkGone();
  if (wait_ != nullptr) wait_->RemoveDescriptor(fd_);
  transport_->HangUp();
  fd_ = -1;
  DropInput();
}

int HostLine::HandOver(bool output) {
  if (handedOver_ && program_.Relayed()) return program_.RelayEnd();
  Reclaim();
  if (!alive_ || fd_ < 0) return -1;
  Flush();
  if (!alive_) return -1;
  const int given = program_.Lend(output);
  if (given < 0) return -1;
  handedOver_ = true;
  // The door's next use of the line takes it back first.
  LookAfresh();
  SetOutputLimit();
  return given;
}

std::size_t HostLine::ProgramWatches() const {
  return program_.Watches();
}

void HostLine::WatchProgram(std::vector<pollfd>& fds) const {
  program_.Watch(fds);
}

bool HostLine::ServeProgram(const pollfd* fds) {
  if (!alive_ || fd_ < 0) return false;
  LineLook look;
  const bool ask = !program_.Relayed() && CarrierNeedsAsking();
  if (!program_.Serve(fds, ask, look)) {
    MarkGone();
    return false;
  }
  if (ask) {
    carrier_ = look.Carrier;
    cts_ = look.ClearToSend;
  }
  // A relay's line has its carrier while it is there.
  return program_.Relayed() || carrier_;
}

void HostLine::EndProgram() {
  if (!handedOver_) return;
  Reclaim();
}

}  // namespace quorl::platform
