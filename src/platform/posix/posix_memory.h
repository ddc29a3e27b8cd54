#pragma once
// The process's memory figures on Linux:
//   FreeHeap        mallinfo2().fordblks
//   ReturnableHeap  mallinfo2().keepcost
//   FreeStack       the soft RLIMIT_STACK minus VmStk of /proc/self/status; an unlimited
//                   stack counts as Linux's usual 8192 KB, so the figure fits its columns.
#include "platform/memory.h"

namespace quorl::platform {

class PosixMemoryProbe final : public MemoryProbe {
 public:
  MemoryFigures Read() override;
};

}  // namespace quorl::platform
