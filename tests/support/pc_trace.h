#pragma once
// The lines in which the fake PC and the traced real PC host note each call the door makes
// on the PC, so that one expected trace reads the same against both: "INT14 AX=0100
// BX=0000 CX=0000 DX=0001", "IN 3FD=60", "OUT 3F8 41", "GETVEC 0C", "SETVEC 0C",
// "IRQ 0C", and the bare "CLI", "STI" and "POLL".
#include <cstdint>
#include <string>

#include "platform/pc.h"

namespace quorl::testing::pctrace {

std::string Int14(const platform::Registers& r);
std::string Int15(const platform::Registers& r);
std::string In(uint16_t port, uint8_t value);
std::string Out(uint16_t port, uint8_t value);
std::string GetVector(uint8_t vector);
std::string SetVector(uint8_t vector);
std::string Irq(uint8_t vector);

}  // namespace quorl::testing::pctrace
