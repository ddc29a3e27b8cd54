#pragma once
// The three serial drivers behind terminal::SerialDriver, and what they share: the INT 14h
// and INT 15h calls through the door's register block, and the pacing of a send that has
// to wait for the line. LoadChannels opens a driver and hands it to DoorState::Driver.
#include <cstdint>
#include <memory>

#include "door/door_state.h"
#include "terminal/serial_driver.h"
#include "terminal/uart_driver.h"

namespace quorl::terminal {

// FOSSIL: receiving, opening and closing through INT 14h at port ComPort - 1; sending,
// carrier and DTR straight on the UART that uart describes (set up by UartInit and left
// without its interrupt by UartShutdown).
std::shared_ptr<SerialDriver> MakeFossilDriver(std::shared_ptr<UartState> uart);
// The channel-numbered INT 14h driver at channel ComPort - 8, for everything.
std::shared_ptr<SerialDriver> MakeChannelDriver();
// The door's own interrupt-driven UART driver, opened by UartInit.
std::shared_ptr<SerialDriver> MakeUartDriver(std::shared_ptr<UartState> uart);

// Loads the CPU registers from s.Regs, issues the interrupt and stores them back.
void CallInt14(DoorState& s);
// INT 15h AX = 1000h: gives up the rest of the time slice to a multitasker.
void GiveUpTimeSlice(DoorState& s);

// A send that takes nothing from the door for this long treats the line as gone.
constexpr int32_t kSendLimitSeconds = 60;

// Paces the checks of a send that found the line not ready: each pause flushes the
// door's output and blocks a little (longer the longer the line stays busy), so waiting
// never spins; the send limit counts from the first pause after the last progress.
class SendWait {
 public:
  explicit SendWait(DoorState& s) : s_(s) {}
  // False, without blocking, once the send limit has passed since the wait began.
  bool Pause();
  // The line took bytes: the next pause starts a new wait at the shortest pace.
  void Progress();
  // The line shows it is alive without taking bytes: the limit counts from now, the pace
  // stays.
  void RestartLimit();

 private:
  DoorState& s_;
  bool waiting_ = false;
  int32_t since_ = 0;
  double delay_ = 0;
};

}  // namespace quorl::terminal
