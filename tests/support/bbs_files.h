#pragma once
// Where the test BBSs keep the files the door reads and writes back, below the fixture's
// directory: DATA and NODES are the data and node directories syspaths.cfg names.
namespace quorl::testing {

struct BbsFiles {
  static constexpr const char* kUserFile = "DATA/userfile.dat";
  static constexpr const char* kControlFile = "NODES/control.dat";
};

}  // namespace quorl::testing
