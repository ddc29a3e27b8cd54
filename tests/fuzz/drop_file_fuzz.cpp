// The drop-file readers on any text: the first byte picks the kind (DOOR32.SYS,
// DOOR.SYS, DORINFOn.DEF, CHAIN.TXT), the rest is the file, cut into lines as start-up
// cuts it. The same bytes are also tried as a file name. Facts that are read are always
// within the ranges the door relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < quorl::kDropFileLines) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > quorl::kDropLineBytes) line.resize(quorl::kDropLineBytes);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int nodeFromName = 0;
  if (const auto kind = quorl::DropKindOfName(input, nodeFromName)) {
    Check(*kind != quorl::DropKind::DorInfo || (nodeFromName >= 1 && nodeFromName <= 64));
  } else {
    Check(nodeFromName == -1);
  }

  const auto kind = static_cast<quorl::DropKind>(data[0] % 4);
  quorl::DropFacts facts;
  quorl::DropProblem problem;
  if (!quorl::ReadDropFacts(kind, SplitLines(input.substr(1)), facts, problem)) {
    Check(problem.Line >= 1 && !problem.Expected.empty());
    return 0;
  }
  Check(facts.Kind == kind);
  Check(facts.Node >= -1 && facts.Node <= 64);
  Check(facts.SecurityLevel >= 0 && facts.MinutesLeft >= 0 && facts.Speed >= 0);
  Check(facts.PageLength >= 0 && facts.PageLength <= 255);
  Check(facts.ComPort >= 0 && facts.ComPort <= 64);
  Check(facts.Line != quorl::DropLine::Telnet || facts.Node != 0);
  Check(facts.Line != quorl::DropLine::Local || facts.Speed == 0);
  Check(facts.Line != quorl::DropLine::ComPort || facts.ComPort >= 1);
  Check(kind == quorl::DropKind::Door32 || facts.Descriptor == -1);
  Check(facts.DefaultProtocol.size() <= 1);
  return 0;
}
