#pragma once
// quorl --check: the BBS's files (or a drop file and quorl.conf) and the door's own, read by the
// loaders a start-up uses so that the two agree, and the host around them (drives, the tape
// software and its volumes, the protocol programs, RestoreDir, a node's line and the lock
// directory). One finding per check. Nothing is written: no log line, no record, no file, no lock.
#include <string>
#include <vector>

#include "door/door_state.h"

namespace quorl {

namespace platform {
class ConfigProbe;
}

enum class CheckLevel { Ok, Warn, Fail };

struct CheckFinding {
  CheckLevel Level = CheckLevel::Ok;
  std::string Subject;   // the file, or the file and the setting, the check is about
  std::string HostPath;  // where that is on the host; "" when there is no such place
  std::string Reason;
};

// No node: only the files and programs every node shares are checked.
constexpr int kNoNode = -1;

// Checks the configuration in the working directory of host.Files. host needs Files and
// Environment; node is the node (0 to 64) whose channel record, line and lock directory
// are checked too, or kNoNode.
std::vector<CheckFinding> CheckConfiguration(const Host& host, platform::ConfigProbe& probe,
                                             int node);

// Checks a site that starts visits from another BBS's drop file (quorl -d dropFile -n
// node; node -1 for none): the drop file and its line, quorl.conf and what it names, and
// the door's own files and the lock directory as above. No BBS file is read. host needs
// Files and Environment.
std::vector<CheckFinding> CheckDropFileConfiguration(const Host& host, platform::ConfigProbe& probe,
                                                     const std::string& dropFile, int node);

// One line: "ok  ", "warn" or "FAIL", the subject, "(host path ...)" when there is one,
// and the reason.
std::string FindingText(const CheckFinding& finding);

// The last line: how many checks gave each answer.
std::string CheckSummary(const std::vector<CheckFinding>& findings);

// 1 when a check failed, else 0.
int CheckExitCode(const std::vector<CheckFinding>& findings);

}  // namespace quorl
