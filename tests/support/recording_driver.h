#pragma once
// A serial driver that records what the door asked of the line, for tests of the layers
// above the drivers. Carrier and received bytes are set by the test.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/serial/serial.h"
#include "terminal/serial/serial_driver.h"

namespace quorl::testing {

class RecordingDriver : public terminal::SerialDriver {
 public:
  void Send(DoorState&, std::string_view bytes) override {
    Sent.append(bytes);
    ++Sends;
  }
  int16_t KeyReady(DoorState&) override { return Received.empty() ? 0 : 1; }
  int16_t GetKey(DoorState&) override {
    if (Received.empty()) return 0;
    auto byte = static_cast<unsigned char>(Received.front());
    Received.pop_front();
    return byte;
  }
  int16_t Carrier(DoorState&) override {
    ++CarrierChecks;
    return CarrierPresent;
  }
  void SetDtr(DoorState&, int16_t value) override { DtrCalls.push_back(value); }
  void Close(DoorState&) override { ++Closes; }
  void ReleaseTimeSlice(DoorState&) override { ++TimeSlices; }

  // Queues bytes as if the caller had typed them.
  void Receive(std::string_view bytes) {
    Received.insert(Received.end(), bytes.begin(), bytes.end());
  }

  int16_t CarrierPresent = 1;
  std::string Sent;
  int Sends = 0;
  std::deque<char> Received;
  int CarrierChecks = 0;
  std::vector<int16_t> DtrCalls;
  int Closes = 0;
  int TimeSlices = 0;
};

// Puts a recording driver on the line of a remote visit and returns it.
inline std::shared_ptr<RecordingDriver> AttachRecordingDriver(DoorState& s) {
  auto driver = std::make_shared<RecordingDriver>();
  s.Driver = driver;
  s.LocalMode = 0;
  return driver;
}

}  // namespace quorl::testing
