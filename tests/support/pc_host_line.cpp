/*
 * Runs a node on the real PC host over one end of a socket pair, with a tracing layer between the
 * door and that host. The fixture points the state's BIOS, port and interrupt interfaces at the
 * tracer, which notes a call and hands it on; the wiring goes to the host directly and leaves no
 * trace. What a test writes to the caller's end is the host's line input, and the host's output is
 * read back from that same end.
 */
#include "support/pc_host_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "support/pc_trace.h"

namespace quorl::testing {

void TracingPc::Int14(platform::Registers& r) {
  // Noted before the call, so the line shows the registers as the door passed them, and an
  // interrupt delivered during the call is noted after it.
  Trace.push_back(pctrace::Int14(r));
  host_.Int14(r);
}

void TracingPc::Int15(platform::Registers& r) {
  Trace.push_back(pctrace::Int15(r));
  host_.Int15(r);
}

uint8_t TracingPc::In(uint16_t port) {
  const uint8_t value = host_.In(port);
  // A handler the access delivered has noted its own calls first; this one is in place.
  Trace.push_back(pctrace::In(port, value));
  return value;
}

void TracingPc::Out(uint16_t port, uint8_t value) {
  Trace.push_back(pctrace::Out(port, value));
  host_.Out(port, value);
}

platform::InterruptHandler TracingPc::GetVector(uint8_t vector) {
  Trace.push_back(pctrace::GetVector(vector));
  return host_.GetVector(vector);
}

void TracingPc::SetVector(uint8_t vector, platform::InterruptHandler handler) {
  Trace.push_back(pctrace::SetVector(vector));
  // An empty handler goes on as it is; wrapped, it would reach the host as a handler that can be
  // called.
  if (!handler) {
    host_.SetVector(vector, nullptr);
    return;
  }
  host_.SetVector(vector, [this, vector, handler = std::move(handler)] {
    Trace.push_back(pctrace::Irq(vector));
    handler();
  });
}

void TracingPc::Disable() {
  Trace.push_back("CLI");
  host_.Disable();
}

void TracingPc::Enable() {
  Trace.push_back("STI");
  host_.Enable();
}

void TracingPc::Poll() {
  Trace.push_back("POLL");
  host_.Poll();
}

std::vector<std::string> TracingPc::TakeTrace() {
  return std::exchange(Trace, {});
}

PcHostLineFixture::PcHostLineFixture(const LineSetup& setup) : LineNodeFixture(setup) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  door_ = pair[0];
  caller_ = pair[1];
  const std::string line = "fd:" + std::to_string(door_);
  // Every look at the line is a fresh one, so that what the caller does is seen at once.
  platform::HostLineOptions options;
  options.SampleSeconds = 0;
  Host = std::make_unique<platform::PcHost>(
      [line](const std::string& name) -> std::optional<std::string> {
        if (name == "QUORL_LINE") return line;
        return std::nullopt;
      },
      nullptr, nullptr, [](const std::string& message) { ADD_FAILURE() << message; }, options);
  Pc = std::make_unique<TracingPc>(*Host);
  State.host.Bios = Pc.get();
  State.host.Ports = Pc.get();
  State.host.Interrupts = Pc.get();
  State.host.Wiring = Host.get();
}

// The driver goes first, while the tracer and host still exist, and the host goes before the
// descriptor its line was named by is closed.
PcHostLineFixture::~PcHostLineFixture() {
  State.Driver.reset();
  Host.reset();
  close(door_);
  if (caller_ >= 0) close(caller_);
}

void PcHostLineFixture::Open() {
  Load();
  State.Online = 1;
  Pc->TakeTrace();
  TakeSent();
}

void PcHostLineFixture::Type(std::string_view bytes) {
  if (bytes.empty()) return;
  ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void PcHostLineFixture::HangUp() {
  close(caller_);
  caller_ = -1;
}

std::string PcHostLineFixture::TakeSent() {
  Host->FlushLines();
  std::string got;
  if (caller_ < 0) return got;
  char block[4096];
  pollfd pfd{caller_, POLLIN, 0};
  // The zero time-out takes only what is there now; without the poll, the read would block on an
  // empty line.
  while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0) {
    const ssize_t n = read(caller_, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace quorl::testing
