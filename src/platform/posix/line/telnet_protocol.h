#pragma once
// The telnet protocol (RFC 854) as the door's end of a connection speaks it, without any
// I/O: bytes received go in, the data bytes among them and the answers to send come out.
//
// At the start the door asks for character-at-a-time mode with the door echoing, and for
// binary both ways: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD, WILL BINARY,
// DO BINARY. Requests are answered by the option state machine of RFC 1143 (the "Q
// method" without its queue: the door never changes its mind), so no request can start a
// loop: an option already in the state asked for gets no answer, and one the door does
// not support is refused (WONT / DONT) and stays off. Supported: ECHO (door side only),
// SUPPRESS-GO-AHEAD and BINARY (both sides).
//
// Commands (IAC and a command byte) and subnegotiations (IAC SB ... IAC SE) are taken out
// of the data, IAC IAC is one 0xFF data byte, and all of it may be split across reads
// anywhere. With the Enter rule on (keys for the door), CR NUL and CR LF are one CR; a
// program's bytes (the rule off) pass as sent.
//
// On output 0xFF is doubled; while the caller has not agreed to receive binary, a CR not
// followed by LF goes out as CR NUL (RFC 854's rule for a bare CR) unless the rule is off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::platform::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;

class Parser {
 public:
  // The requests the door opens with; the options they name are counted as asked for.
  // agreed: another program has negotiated with the caller already. The same requests go
  // out, for a caller that has not agreed them yet, but the options count as on: a caller
  // that has agreed them does not answer again (RFC 1143), and one that has not answers
  // with its agreement or refusal, which the state machine takes as it comes.
  std::string Start(bool agreed = false);

  // Takes bytes received from the caller; appends the data bytes to data and the answers
  // the door owes to replies.
  void Feed(std::string_view received, std::string& data, std::string& replies);

  // CR NUL and CR LF in the data become CR (on by default).
  void SetEnterRule(bool on) { enterRule_ = on; }

  // The door's side of an option is on (WILL agreed), the caller's (DO agreed).
  bool DoorOption(uint8_t option) const { return door_[option] == State::Yes; }
  bool CallerOption(uint8_t option) const { return caller_[option] == State::Yes; }
  // The caller receives binary: a bare CR needs no NUL behind it.
  bool CallerReceivesBinary() const { return DoorOption(kBinary); }

 private:
  enum class State : uint8_t { No, Yes, WantNo, WantYes };
  enum class Phase : uint8_t { Data, Iac, Option, Sub, SubIac };

  static bool DoorSupports(uint8_t option);
  static bool CallerSupports(uint8_t option);
  // The answers for one side of an option: the door's (asked by DO / DONT, answered with
  // WILL / WONT) or the caller's (asked by WILL / WONT, answered with DO / DONT). `on` and
  // `off` are the verbs of the answer.
  static void OnAskedOn(State& state, bool supported, uint8_t on, uint8_t off, uint8_t option,
                        std::string& replies);
  static void OnAskedOff(State& state, uint8_t off, uint8_t option, std::string& replies);
  void Data(char byte, std::string& data);

  State door_[256] = {};
  State caller_[256] = {};
  Phase phase_ = Phase::Data;
  uint8_t verb_ = 0;
  bool enterRule_ = true;
  bool afterCr_ = false;
};

// Appends data as it goes on a telnet connection: 0xFF doubled, and with bareCrNul a CR
// not followed by LF (within data; a CR at its end counts as bare) as CR NUL.
void Escape(std::string_view data, bool bareCrNul, std::string& out);
// True when Escape would change nothing.
bool NeedsNoEscape(std::string_view data, bool bareCrNul);
// The bytes Escape makes of data[i] (1 or 2).
std::size_t EscapedSize(std::string_view data, std::size_t i, bool bareCrNul);

}  // namespace quorl::platform::telnet
