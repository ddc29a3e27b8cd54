#pragma once
// The three commands: RESTORE one file, LIST a volume, FIND names across volumes.
#include "arguments.h"

namespace quorl::tape {

int Restore(const Arguments& arguments);
int List(const Arguments& arguments);
int Find(const Arguments& arguments);

}  // namespace quorl::tape
