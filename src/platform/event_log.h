#pragma once
// The sysop's event log and the host's error channel: texts for the sysop, never for the
// caller and never in the BBS's own files.
#include <string_view>

namespace quorl::platform {

// One line per event, appended whole. The host puts the local date and time in front.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Append(std::string_view event) = 0;
};

// One-line reports on the host's error channel: why a node ended without a word to the
// caller, or what a sysop must fix.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void Report(std::string_view line) = 0;
};

}  // namespace quorl::platform
