#pragma once
// The four commands: RESTORE one file, LIST a volume, FIND names across volumes, CHECK
// that a volume opens.
#include "arguments.h"

namespace quorl::tape {

int Restore(const Arguments& arguments);
int List(const Arguments& arguments);
int Find(const Arguments& arguments);
int Check(const Arguments& arguments);

}  // namespace quorl::tape
