#include "platform/posix/line/telnet_protocol.h"

#include <cstring>

namespace quorl::platform::telnet {

namespace {

void Send(std::string& replies, uint8_t verb, uint8_t option) {
  replies += static_cast<char>(kIac);
  replies += static_cast<char>(verb);
  replies += static_cast<char>(option);
}

}  // namespace

bool Parser::DoorSupports(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool Parser::CallerSupports(uint8_t option) {
  return option == kSuppressGoAhead || option == kBinary;
}

std::string Parser::Start(bool agreed) {
  std::string requests;
  const State asked = agreed ? State::Yes : State::WantYes;
  for (uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    if (door_[option] != State::No) continue;
    door_[option] = asked;
    Send(requests, kWill, option);
  }
  for (uint8_t option : {kSuppressGoAhead, kBinary}) {
    if (caller_[option] != State::No) continue;
    caller_[option] = asked;
    Send(requests, kDo, option);
  }
  return requests;
}

void Parser::OnAskedOn(State& state, bool supported, uint8_t on, uint8_t off, uint8_t option,
                       std::string& replies) {
  switch (state) {
    case State::No:
      if (supported) {
        state = State::Yes;
        Send(replies, on, option);
      } else {
        Send(replies, off, option);
      }
      return;
    case State::Yes:
      return;  // already on: answering again would start a loop
    case State::WantNo:
      state = State::No;  // the peer answered our refusal with consent; RFC 1143: an error
      return;
    case State::WantYes:
      state = State::Yes;
      return;
  }
}

void Parser::OnAskedOff(State& state, uint8_t off, uint8_t option, std::string& replies) {
  switch (state) {
    case State::No:
      return;
    case State::Yes:
      state = State::No;
      Send(replies, off, option);
      return;
    case State::WantNo:
    case State::WantYes:
      state = State::No;
      return;
  }
}

void Parser::Data(char byte, std::string& data) {
  if (enterRule_) {
    const bool wasCr = afterCr_;
    afterCr_ = byte == '\r';
    // Enter comes as CR NUL, CR LF or a bare CR: all three are one CR.
    if (wasCr && (byte == '\0' || byte == '\n')) return;
  }
  data += byte;
}

void Parser::Feed(std::string_view received, std::string& data, std::string& replies) {
  std::size_t i = 0;
  while (i < received.size()) {
    if (phase_ == Phase::Data) {
      // Runs of plain data go in one piece.
      const char* from = received.data() + i;
      const void* iac = std::memchr(from, kIac, received.size() - i);
      const std::size_t run = iac == nullptr
                                  ? received.size() - i
                                  : static_cast<std::size_t>(static_cast<const char*>(iac) - from);
      if (enterRule_) {
        for (std::size_t k = 0; k < run; ++k) Data(from[k], data);
      } else {
        data.append(from, run);
      }
      i += run;
      if (i < received.size()) {
        phase_ = Phase::Iac;
        ++i;
      }
      continue;
    }
    const uint8_t byte = static_cast<uint8_t>(received[i++]);
    switch (phase_) {
      case Phase::Data:
        break;
      case Phase::Iac:
        if (byte == kIac) {
          Data(static_cast<char>(kIac), data);
          phase_ = Phase::Data;
        } else if (byte >= kWill) {
          verb_ = byte;
          phase_ = Phase::Option;
        } else if (byte == kSb) {
          phase_ = Phase::Sub;
        } else {
          // NOP, GA, AYT, a stray SE and the rest: nothing the door acts on.
          phase_ = Phase::Data;
        }
        break;
      case Phase::Option:
        if (verb_ == kDo) OnAskedOn(door_[byte], DoorSupports(byte), kWill, kWont, byte, replies);
        if (verb_ == kDont) OnAskedOff(door_[byte], kWont, byte, replies);
        if (verb_ == kWill) {
          OnAskedOn(caller_[byte], CallerSupports(byte), kDo, kDont, byte, replies);
        }
        if (verb_ == kWont) OnAskedOff(caller_[byte], kDont, byte, replies);
        phase_ = Phase::Data;
        break;
      case Phase::Sub:
        // No option the door supports has a subnegotiation: its bytes are skipped.
        if (byte == kIac) phase_ = Phase::SubIac;
        break;
      case Phase::SubIac:
        // IAC SE ends it; IAC IAC is a data byte inside it; anything else is a peer's
        // error, taken as the end too so that the data after it is not lost.
        if (byte == kSe) {
          phase_ = Phase::Data;
        } else if (byte == kIac) {
          phase_ = Phase::Sub;
        } else {
          phase_ = Phase::Iac;
          --i;
        }
        break;
    }
  }
}

std::size_t EscapedSize(std::string_view data, std::size_t i, bool bareCrNul) {
  const char c = data[i];
  if (c == static_cast<char>(kIac)) return 2;
  if (bareCrNul && c == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) return 2;
  return 1;
}

bool NeedsNoEscape(std::string_view data, bool bareCrNul) {
  if (std::memchr(data.data(), kIac, data.size()) != nullptr) return false;
  return !bareCrNul || std::memchr(data.data(), '\r', data.size()) == nullptr;
}

void Escape(std::string_view data, bool bareCrNul, std::string& out) {
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t run = i;
    while (run < data.size() && data[run] != static_cast<char>(kIac) &&
           (!bareCrNul || data[run] != '\r')) {
      ++run;
    }
    out.append(data.data() + i, run - i);
    if (run == data.size()) return;
    out += data[run];
    if (EscapedSize(data, run, bareCrNul) == 2) {
      out += data[run] == '\r' ? '\0' : static_cast<char>(kIac);
    }
    i = run + 1;
  }
}

}  // namespace quorl::platform::telnet
