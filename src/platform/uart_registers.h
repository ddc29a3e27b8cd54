#pragma once
// The register map of the PC's 8250 UART and of the 8259 interrupt controller in front of
// it: the one list that the door's own UART driver, the emulated PC and the tests' fake
// PC all use, so that the three cannot drift apart.
#include <cstdint>

namespace quorl::platform::uart {

// 8250 registers, as offsets from the base address.
constexpr uint16_t kData = 0;             // RBR (read) / THR (write); divisor low with DLAB
constexpr uint16_t kInterruptEnable = 1;  // IER; divisor high with DLAB
constexpr uint16_t kInterruptId = 2;      // IIR
constexpr uint16_t kLineControl = 3;      // LCR
constexpr uint16_t kModemControl = 4;     // MCR
constexpr uint16_t kLineStatus = 5;       // LSR
constexpr uint16_t kModemStatus = 6;      // MSR
constexpr uint16_t kScratch = 7;
// The highest register: a base above 0xFFFF minus this would wrap the port number.
constexpr uint16_t kHighestRegister = kScratch;

constexpr uint8_t kDlab = 0x80;              // LCR bit 7: base+0/1 reach the divisor latch
constexpr uint8_t kIerReceive = 0x01;        // IER bit 0: received-data interrupt
constexpr uint8_t kMcrDtr = 0x01;            // MCR bit 0
constexpr uint8_t kMcrRts = 0x02;            // MCR bit 1
constexpr uint8_t kMcrOut2 = 0x08;           // MCR bit 3: gates the interrupt request
constexpr uint8_t kLsrDataReady = 0x01;      // LSR bit 0
constexpr uint8_t kLsrThrEmpty = 0x20;       // LSR bit 5: THRE
constexpr uint8_t kLsrTransmitEmpty = 0x60;  // LSR bits 5 and 6: THRE and TEMT
constexpr uint8_t kMsrCts = 0x10;            // MSR bit 4
constexpr uint8_t kMsrDsr = 0x20;            // MSR bit 5
constexpr uint8_t kMsrDcd = 0x80;            // MSR bit 7

// The 8259 interrupt controller's ports and its end-of-interrupt command.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;

}  // namespace quorl::platform::uart
