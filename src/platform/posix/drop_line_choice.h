#pragma once
// The host's side of the line a drop file names: the descriptor checked to be open and
// of the kind named, then put behind the serial port, unless the sysop's QUORL_LINE (or,
// for a COMn port, QUORL_COMn) names the line instead.
#include <functional>
#include <optional>
#include <string>

#include "platform/line_choice.h"

namespace quorl::platform {

class PcHost;

class DropLineChoice final : public LineChoice {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
  DropLineChoice(PcHost& pc, EnvironmentLookup env) : pc_(pc), env_(std::move(env)) {}

  std::string UseLine(int port, DropLineSource source, int descriptor, int comPort) override;

 private:
  PcHost& pc_;
  EnvironmentLookup env_;
};

}  // namespace quorl::platform
