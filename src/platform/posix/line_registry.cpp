/*
 * Turns port numbers into host lines named by environment variables, opening a line on first need.
 * Ports with the same setting text share one HostLine: lines_ owns it under that text, and
 * portLines_ holds only a bare pointer to it.
 */
#include "platform/posix/line_registry.h"

#include <utility>

namespace quorl::platform {

LineRegistry::LineRegistry(EnvironmentLookup env, PosixInputWait* wait, Reporter report,
                           HostLineOptions lineOptions)
    : env_(std::move(env)),
      wait_(wait),
      report_(std::move(report)),
      lineOptions_(std::move(lineOptions)) {}

HostLine* LineRegistry::OpenLineOf(int port) {
  portLooked_[port] = true;
  std::string name = "QUORL_COM" + std::to_string(port);
  // The port's own variable is asked first, so QUORL_LINE serves only ports without one.
  std::optional<std::string> value = env_(name);
  if (!value) {
    name = "QUORL_LINE";
    value = env_(name);
  }
  if (!value) return nullptr;
  auto found = lines_.find(*value);
  if (found == lines_.end()) {
    std::string error;
    std::unique_ptr<HostLine> line = HostLine::Open(*value, error, wait_, lineOptions_);
    if (!line) {
      // Ports naming the same setting share the one report.
      if (report_) report_(name + "=" + error);
      // The null entry remembers the failure, so another port with this setting neither retries
      // nor reports again.
      lines_.emplace(*value, nullptr);
      return nullptr;
    }
    found = lines_.emplace(*value, std::move(line)).first;
  }
  portLines_[port] = found->second.get();
  return portLines_[port];
}

int LineRegistry::ProgramDescriptor(int port) {
  HostLine* line = LineOf(port);
  return line != nullptr ? line->HandOver() : -1;
}

void LineRegistry::FlushLines() {
  for (auto& [value, line] : lines_) {
    if (line) line->Flush();
  }
}

}  // namespace quorl::platform
