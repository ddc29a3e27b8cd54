// The quorl.conf reader on any text, cut into lines. A file that is taken gives settings
// that fit the BBS records they stand in for; one that is refused names a line of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_conf.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < quorl::kConfLines) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, std::min(end, quorl::kConfLineBytes)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  quorl::DoorConf conf;
  quorl::ConfProblem problem;
  if (!quorl::ReadDoorConf(lines, conf, problem)) {
    Check(problem.Line >= 1 && static_cast<std::size_t>(problem.Line) <= lines.size());
    Check(!problem.Reason.empty());
    return 0;
  }
  Check(conf.IdleSeconds >= 90 && conf.IdleSeconds <= 86400);
  for (uint8_t colour : {conf.TextColour, conf.PromptColour, conf.InputColour, conf.RuleColour}) {
    Check(colour >= 1 && colour <= 35);
  }
  Check(!conf.PageLength || (*conf.PageLength >= 0 && *conf.PageLength <= 255));
  Check(!conf.BbsName || (!conf.BbsName->empty() && conf.BbsName->size() <= 40));
  Check(!conf.SysopName || (!conf.SysopName->empty() && conf.SysopName->size() <= 40));
  Check(conf.PressKeyPrompt.size() <= 24);
  Check(conf.Protocols.size() <= quorl::kConfProtocols);
  for (const quorl::ConfProtocol& p : conf.Protocols) {
    Check(p.Key.size() == 1 && !p.Name.empty() && p.Name.size() <= 23);
    Check(!p.Command.empty() && p.Command.size() <= 48);
  }
  return 0;
}
