#pragma once
// The process's memory reserves, for the last three fields of the sysop's status line.
#include <cstdint>

namespace quorl::platform {

// All in kilobytes (1024 bytes, remainder dropped). A Linux process has no fixed far heap,
// string space or 64 KB stack, so the host gives the nearest figures it has:
//   FreeHeap        free memory held by the heap
//   ReturnableHeap  the part of it at the heap's top that could go back to the system
//   FreeStack       the stack size limit minus the stack in use
struct MemoryFigures {
  int64_t FreeHeap = 0;
  int64_t ReturnableHeap = 0;
  int64_t FreeStack = 0;
};

class MemoryProbe {
 public:
  virtual ~MemoryProbe() = default;
  // The figures as they are now.
  virtual MemoryFigures Read() = 0;
};

}  // namespace quorl::platform
