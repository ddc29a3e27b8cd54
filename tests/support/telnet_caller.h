#pragma once
// The caller's side of a telnet connection, as simple as a test needs it and written
// apart from the door's own: data out of what the door sends (commands and
// subnegotiations dropped, IAC IAC as 0xFF), and 0xFF doubled in what goes back. The
// answers a real client would give are the test's business.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::testing {

class TelnetDecoder {
 public:
  void Feed(std::string_view received, std::string& data);
  // The WILL/WONT/DO/DONT commands seen so far, three bytes each.
  const std::string& Commands() const { return commands_; }

 private:
  enum class Phase { Data, Iac, Option, Sub, SubIac };
  Phase phase_ = Phase::Data;
  std::string commands_;
};

void TelnetEscape(std::string_view data, std::string& out);

// The caller's agreement to everything the door asks for at the start.
std::string TelnetAgreement();

}  // namespace quorl::testing
