#pragma once
// The host lines behind the PC's serial ports. Port n's line is QUORL_COMn, else
// QUORL_LINE, else none. A line is opened the first time the door reaches for its port
// (other nodes' ports are never opened); ports whose settings name the same value share
// one line. A setting that cannot be opened, or a port the door reaches for that no setting
// names, is reported once and the port has no line.
// The line's character set is QUORL_COMn_CHARSET, else QUORL_LINE_CHARSET, else cp437.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/line/host_line.h"

namespace quorl::platform {

class PosixInputWait;

class LineRegistry {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
  using Reporter = std::function<void(const std::string& message)>;

  static constexpr int kMaxPort = 64;

  // wait (may be null) gets every line that is opened; report gets one line per setting
  // that cannot be opened.
  LineRegistry(EnvironmentLookup env, PosixInputWait* wait, Reporter report,
               HostLineOptions lineOptions);

  // From now on port n's line is the one `setting` names, whatever the environment says
  // (the line a drop file names, chosen already against the sysop's settings);
  // telnetAgreed: see HostLineOptions. Before the port is first reached for.
  void AssignLine(int port, std::string setting, bool telnetAgreed);

  // Port n's host line, opened now if it was not; null when the port has none.
  HostLine* LineOf(int port) {
    if (port < 1 || port > kMaxPort) return nullptr;
    const auto at = static_cast<std::size_t>(port);
    return portLooked_[at] ? portLines_[at] : OpenLineOf(port);
  }
  // For a program redirected to COMn: port n's line handed over (see HostLine::HandOver),
  // or -1 when the port has no line or it is gone.
  // output: for a program's output (see HostLine::HandOver).
  int ProgramDescriptor(int port, bool output = false);
  // Writes what every open line holds.
  void FlushLines();
  // While a program runs with lines from ProgramDescriptor: serves their relays and
  // watches their carrier, blocking in one poll (which wakeFd, if not -1, also ends) at
  // most maxMilliseconds. False once the carrier of one of them is gone.
  bool TendPrograms(int wakeFd, int maxMilliseconds);
  // After the program has ended: its last bytes go on, and the lines are the door's again.
  void ReleasePrograms();

 private:
  HostLine* OpenLineOf(int port);

  EnvironmentLookup env_;
  PosixInputWait* wait_;
  Reporter report_;
  HostLineOptions lineOptions_;
  std::map<std::string, std::unique_ptr<HostLine>> lines_;  // by setting value
  std::array<HostLine*, kMaxPort + 1> portLines_{};
  std::array<bool, kMaxPort + 1> portLooked_{};
  std::map<int, std::pair<std::string, bool>> assigned_;  // by port: setting, telnet agreed
  std::vector<HostLine*> programLines_;                   // handed to the running program
};

}  // namespace quorl::platform
