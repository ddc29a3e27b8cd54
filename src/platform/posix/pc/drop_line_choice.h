#pragma once
// The host's side of the line a drop file names: the descriptor checked to be open and
// of the kind named, then put behind the serial port, unless the sysop's QUORL_LINE (or,
// for a COMn port, QUORL_COMn) names the line instead. The route is decided apart from
// the opening, so that quorl --check -d follows the same one.
#include <functional>
#include <optional>
#include <string>

#include "platform/line_choice.h"

namespace quorl::platform {

class PcHost;

using DropEnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Which way a drop-file visit reaches its line: the sysop's QUORL_LINE, else the
// inherited descriptor, else (a COMn port) QUORL_COMn, else the door's standard I/O.
struct DropLineRoute {
  enum class Via { Setting, Descriptor, StandardIo };
  Via How = Via::StandardIo;
  std::string Variable;  // QUORL_LINE or QUORL_COMn, for Setting
  std::string Value;     // its value
};
DropLineRoute RouteDropLine(const DropEnvironmentLookup& env, DropLineSource source, int comPort);

// "" when fd is open and a socket (socket) or a terminal; else why not.
std::string DropDescriptorProblem(int fd, bool socket);

// "" when the door's standard input and output are open; else why not (COMn named).
std::string StandardIoProblem(int comPort);

class DropLineChoice final : public LineChoice {
 public:
  using EnvironmentLookup = DropEnvironmentLookup;
  DropLineChoice(PcHost& pc, EnvironmentLookup env) : pc_(pc), env_(std::move(env)) {}

  std::string UseLine(int port, DropLineSource source, int descriptor, int comPort) override;

 private:
  PcHost& pc_;
  EnvironmentLookup env_;
};

}  // namespace quorl::platform
