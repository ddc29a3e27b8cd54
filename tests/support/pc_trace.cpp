/*
 * Builds the text of trace lines from a call's name and its values in upper-case hex, keeping no
 * state.
 */
#include "support/pc_trace.h"

#include <cstdio>

namespace quorl::testing::pctrace {
namespace {

// digits is a least width, not a limit: with 2 asked for, 0x0C gives "0C" and port 0x3F8 still
// gives "3F8".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

std::string Int14(const platform::Registers& r) {
  std::string line = "INT14 AX=" + Hex(r.AX, 4) + " BX=" + Hex(r.BX, 4) + " CX=" + Hex(r.CX, 4) +
                     " DX=" + Hex(r.DX, 4);
  // The quoted part appears only when there is far data, whose bytes go in unescaped.
  if (!r.Far.empty()) line += " \"" + std::string(r.Far) + "\"";
  return line;
}

std::string Int15(const platform::Registers& r) {
  return "INT15 AX=" + Hex(r.AX, 4);
}

std::string In(uint16_t port, uint8_t value) {
  return "IN " + Hex(port, 2) + "=" + Hex(value, 2);
}

std::string Out(uint16_t port, uint8_t value) {
  return "OUT " + Hex(port, 2) + " " + Hex(value, 2);
}

std::string GetVector(uint8_t vector) {
  return "GETVEC " + Hex(vector, 2);
}

std::string SetVector(uint8_t vector) {
  return "SETVEC " + Hex(vector, 2);
}

std::string Irq(uint8_t vector) {
  return "IRQ " + Hex(vector, 2);
}

}  // namespace quorl::testing::pctrace
