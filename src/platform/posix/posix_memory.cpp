#include "platform/posix/posix_memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <exception>
#include <fstream>
#include <string>
#include <string_view>

namespace quorl::platform {

namespace {

constexpr int64_t kUsualStackKilobytes = 8192;

// Kilobytes of stack in use, from the VmStk line ("VmStk:     132 kB"); 0 when the line
// cannot be read.
int64_t StackInUseKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kLabel = "VmStk:";
    if (line.compare(0, kLabel.size(), kLabel) != 0) continue;
    try {
      return std::stoll(line.substr(kLabel.size()));
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

MemoryFigures PosixMemoryProbe::Read() {
  MemoryFigures figures;
  const struct mallinfo2 heap = mallinfo2();
  figures.FreeHeap = static_cast<int64_t>(heap.fordblks / 1024);
  figures.ReturnableHeap = static_cast<int64_t>(heap.keepcost / 1024);

  // An unlimited (or unreadable) stack limit counts as Linux's usual 8 MB, so that the
  // figure still fits its four columns.
  int64_t stackLimit = kUsualStackKilobytes;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stackLimit = static_cast<int64_t>(limit.rlim_cur / 1024);
  }
  figures.FreeStack = stackLimit - StackInUseKilobytes();
  return figures;
}

}  // namespace quorl::platform
