#pragma once
// A small BBS on disk for start-up tests: syspaths.cfg, MAIN.CFG, channels.cfg,
// control.dat and userfile.dat written from named field values into the DoorFixture's directory,
// plus a way to tell whether the door wrote a file.
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "support/bbs_files.h"
#include "support/fakes.h"

namespace quorl::testing {

class BbsFixture : public DoorFixture, public BbsFiles {
 public:
  BbsFixture();

  // The directories as syspaths.cfg names them; BbsFiles are where they lead.
  bbswriter::SysPathsSpec Paths{"DATA", "TEXT", "NODES", "PROTO"};

  bbswriter::MainConfigSpec Main;
  // Record 1 is node 0: a local log-on of caller 1. Nodes 1 to 4 are not in use.
  std::vector<bbswriter::NodeSpec> Nodes;
  // Caller n is record n; every caller last called on the node's date.
  std::vector<bbswriter::CallerSpec> Callers;
  // Record n is node n, on COMn.
  std::vector<bbswriter::ChannelSpec> Channels;

  // Writes all five files from the field values above.
  void WriteBbs();

  std::filesystem::path HostPath(const std::string& relative) const;
  // Dates the file far back, so that any later write shows in its time stamp.
  void Backdate(const std::string& relative) const;
  bool WrittenSinceBackdate(const std::string& relative) const;
};

}  // namespace quorl::testing
