#include "platform/posix/pc/pc_host.h"

#include <sched.h>

#include <string>
#include <utility>

#include "platform/posix/console/posix_wait.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_event_log.h"

namespace quorl::platform {

namespace {

uint8_t High(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}

constexpr uint8_t kFossilInitialise = 0x04;
constexpr uint8_t kChannelInitialise = 0x1E;
constexpr uint16_t kTimeSlice = 0x1000;

}  // namespace

PcHost::PcHost(EnvironmentLookup env, PosixInputWait* wait, PlacementLookup placement,
               Reporter report, HostLineOptions lineOptions)
    : lines_(std::move(env), wait, std::move(report), std::move(lineOptions)),
      fossil_(lines_),
      channel_(lines_),
      placement_(std::move(placement)),
      wait_(wait) {
  // A wait may last long; what the lines do meanwhile (a hang-up, a byte) is for the next
  // access to see, so the cache does not outlive it.
  if (wait_ != nullptr) waitHandle_ = wait_->AddFlush([this] { cache_.Invalidate(); });
}

PcHost::~PcHost() {
  if (wait_ != nullptr) wait_->RemoveFlush(waitHandle_);
}

int PcHost::ProgramDescriptor(int port, bool output) {
  cache_.Invalidate();
  return lines_.ProgramDescriptor(port, output);
}

void PcHost::FlushLines() {
  cache_.Invalidate();
  lines_.FlushLines();
}

bool PcHost::TendPrograms(int wakeFd, int maxMilliseconds) {
  cache_.Invalidate();
  return lines_.TendPrograms(wakeFd, maxMilliseconds);
}

void PcHost::ReleasePrograms() {
  cache_.Invalidate();
  lines_.ReleasePrograms();
}

void PcHost::WireUart(uint16_t base, uint16_t irq, int port) {
  cache_.Invalidate();
  uart_.Place({base, irq, port}, lines_.LineOf(port));
}

// ---------------------------------------------------------------------------------------
// INT 14h and INT 15h

void PcHost::Int14(Registers& r) {
  if (cache_.IsOpen()) {
    Int14BesideTheCache(r);
  } else {
    Int14Service(r);
  }
}

void PcHost::Int14BesideTheCache(Registers& r) {
  // What the service does to the line is seen by the StatusCache: it stays open only as
  // far as the line still allows it.
  const StatusCache::Left left = cache_.Remaining();
  Int14Service(r);
  Settle();
  cache_.KeepAtMost(left);
}

void PcHost::Int14Service(Registers& r) {
  // The drivers make several calls a line: the common ones go straight on to the mode's
  // service, as a jump.
  const uint8_t function = High(r.AX);
  if (function == kFossilInitialise || function == kChannelInitialise) {
    Int14Initialise(r);
  } else if (mode_ == Int14Mode::Channel) {
    channel_.Serve(r);
  } else if (mode_ == Int14Mode::Fossil) {
    fossil_.Serve(r);
  }
}

void PcHost::Int14Initialise(Registers& r) {
  if (High(r.AX) == kFossilInitialise) {
    if (fossil_.Initialise(r)) mode_ = Int14Mode::Fossil;
    return;
  }
  channel_.Initialise(r);
  mode_ = Int14Mode::Channel;
}

void PcHost::Int15(Registers& r) {
  if (r.AX == kTimeSlice) sched_yield();
}

// ---------------------------------------------------------------------------------------
// Port accesses and the delivery points

void PcHost::Place() {
  cache_.Invalidate();
  if (!placement_) return;
  const UartPlacement at = placement_();
  uart_.Place(at, lines_.LineOf(at.Port));
}

void PcHost::Settle() {
  cache_.Invalidate();
  if (uart_.RequestLevel() || pic_.AnyRequest()) return;
  cache_.Open(uart_.Placement().Base, uart_.DivisorLatched(), uart_.Line());
}

uint8_t PcHost::InAfresh(uint16_t port) {
  Place();
  uint8_t value = 0xFF;  // nothing answers: the bus floats high
  uint16_t reg = 0;
  if (Pic8259::Decodes(port)) {
    value = pic_.Read(port);
  } else if (uart_.Decodes(port, reg)) {
    value = uart_.Read(reg);
  }
  AfterAccess();
  Settle();
  return value;
}

void PcHost::OutAfresh(uint16_t port, uint8_t value) {
  Place();
  uint16_t reg = 0;
  if (Pic8259::Decodes(port)) {
    pic_.Write(port, value);
  } else if (uart_.Decodes(port, reg)) {
    uart_.Write(reg, value);
  }
  AfterAccess();
  Settle();
}

void PcHost::AtDeliveryPoint() {
  Place();
  AfterAccess();
  Settle();
}

void PcHost::LatchRequest() {
  const uint16_t irq = uart_.Placement().Irq;
  if (irq >= Pic8259::kLines) return;  // the second controller's lines are not the door's
  const bool wasHigh = uart_.RequestLevel();
  const bool level = uart_.LookAtRequest();
  if (level && !wasHigh) pic_.Raise(irq);
  if (!level) pic_.Withdraw(irq);
}

void PcHost::DeliverPending() {
  while (interruptsEnabled_ && !inHandler_) {
    const int line = pic_.Next();
    if (line < 0) return;
    const InterruptHandler& handler = vectors_[static_cast<std::size_t>(line + 8)];
    if (!handler) return;
    pic_.Acknowledge(line);
    // The handler runs as after a real interrupt: with interrupts off, and the flags as
    // they were once it returns.
    InterruptHandler running = handler;
    inHandler_ = true;
    interruptsEnabled_ = false;
    running();
    inHandler_ = false;
    interruptsEnabled_ = true;
  }
}

PolledSendResult PcHost::SendPolledOn(uint16_t base, std::string_view bytes, std::size_t sent,
                                      bool ctsWait) {
  PolledSendResult result;
  result.Sent = sent;
  for (;;) {
    // The byte the cache cannot answer takes the long way, which may open the cache again
    // for the bytes behind it.
    const PolledSendResult step = SendPolledByteByByte(base, bytes.substr(result.Sent, 1), ctsWait);
    if (step.Sent == 0) {
      result.LineStatus = step.LineStatus;
      result.ModemStatus = step.ModemStatus;
      return result;
    }
    ++result.Sent;
    if (result.Sent == bytes.size()) return result;
    result.Sent += cache_.SendQuietly(base, bytes.substr(result.Sent), ctsWait);
    if (result.Sent == bytes.size()) return result;
  }
}

InterruptHandler PcHost::GetVector(uint8_t vector) {
  return vectors_[vector];
}

void PcHost::SetVector(uint8_t vector, InterruptHandler handler) {
  vectors_[vector] = std::move(handler);
}

void PcHost::Disable() {
  interruptsEnabled_ = false;
}

void PcHost::Enable() {
  // Inside a handler this waits for its return, as the flags come back from the stack.
  if (inHandler_) return;
  interruptsEnabled_ = true;
  if (cache_.Enable()) return;
  AtDeliveryPoint();
}

void PcHost::Poll() {
  // The drivers poll once a line or so.
  if (cache_.Poll()) return;
  AtDeliveryPoint();
}

std::unique_ptr<PcHost> MakePcHost(PosixInputWait& wait) {
  auto env = [](const std::string& name) { return PosixEnvironment().Get(name); };
  // Reports come while the console may be in raw mode; the diagnostics end them where a
  // terminal expects either way.
  auto report = [](const std::string& message) { PosixDiagnostics().Report(message); };
  return std::make_unique<PcHost>(env, &wait, nullptr, report);
}

}  // namespace quorl::platform
