/*
 * Separates telnet commands from data one byte at a time, and builds the bytes for the way back.
 * The parsing phase outlives each Feed call, so a command cut between two reads is still
 * recognised.
 */
#include "support/telnet_caller.h"

namespace quorl::testing {

void TelnetDecoder::Feed(std::string_view received, std::string& data) {
  for (char c : received) {
    const auto byte = static_cast<uint8_t>(c);
    switch (phase_) {
      case Phase::Data:
        if (byte == 0xFF) {
          phase_ = Phase::Iac;
        } else {
          data += c;
        }
        break;
      case Phase::Iac:
        if (byte == 0xFF) {
          data += c;
          phase_ = Phase::Data;
        } else if (byte >= 251) {
          // Bytes 251 to 254 take an option byte, so FF FD 01 is recorded whole and adds no data.
          commands_ += '\xff';
          commands_ += c;
          phase_ = Phase::Option;
        } else {
          phase_ = byte == 250 ? Phase::Sub : Phase::Data;
        }
        break;
      case Phase::Option:
        commands_ += c;
        phase_ = Phase::Data;
        break;
      case Phase::Sub:
        if (byte == 0xFF) phase_ = Phase::SubIac;
        break;
      case Phase::SubIac:
        phase_ = byte == 240 ? Phase::Data : Phase::Sub;
        break;
    }
  }
}

void TelnetEscape(std::string_view data, std::string& out) {
  for (char c : data) {
    out += c;
    if (c == '\xff') out += c;
  }
}

// The explicit length, five commands of three bytes, keeps the zero option bytes that would
// otherwise end the string.
std::string TelnetAgreement() {
  // DO ECHO, DO SGA, DO BINARY, WILL SGA, WILL BINARY.
  return std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
}

}  // namespace quorl::testing
