/*
 * Sets up a small, consistent set of BBS records in memory and writes them out as files. The
 * constructor only fills in field values, so a test can alter them before it calls WriteBbs.
 * Backdate and WrittenSinceBackdate belong together: the first moves a file's time stamp about ten
 * years back, and the second tells whether the stamp has moved forward since.
 */
#include "support/bbs_fixture.h"

#include <chrono>

namespace quorl::testing {

namespace {

std::filesystem::file_time_type LongAgo() {
  using namespace std::chrono_literals;
  return std::filesystem::file_time_type::clock::now() - 24h * 365 * 10;
}

}  // namespace

BbsFixture::BbsFixture() {
  bbswriter::NodeSpec free;
  free.NodeSpeed = -1;
  free.CallerNumber = 0;
  Nodes.assign(5, free);
  Nodes[0] = bbswriter::NodeSpec{};
  Nodes[0].CallerNumber = 1;
  Nodes[0].LogonMinute = 700;
  Nodes[0].RecordDate = "240315";

  Callers.resize(3);
  for (std::size_t i = 0; i < Callers.size(); ++i) {
    Callers[i].Name = "CALLER " + std::to_string(i + 1);
    Callers[i].LastCallDate = "240315";
  }

  Channels.resize(4);
  for (std::size_t i = 0; i < Channels.size(); ++i) {
    Channels[i].PortNumber = static_cast<int16_t>(i + 1);
  }
}

void BbsFixture::WriteBbs() {
  bbswriter::WriteSysPaths(HostPath("syspaths.cfg"), Paths);
  bbswriter::WriteMainConfig(HostPath("MAIN.CFG"), Main);
  bbswriter::WriteChannels(HostPath("channels.cfg"), Channels);
  bbswriter::WriteControl(HostPath(kControlFile), Nodes);
  bbswriter::WriteUserFile(HostPath(kUserFile), Callers);
}

std::filesystem::path BbsFixture::HostPath(const std::string& relative) const {
  return Dir.Path() / relative;
}

void BbsFixture::Backdate(const std::string& relative) const {
  std::filesystem::last_write_time(HostPath(relative), LongAgo());
}

// LongAgo is worked out afresh here, so the day of slack keeps small differences in a backdated
// stamp from counting as a write. A missing file throws.
bool BbsFixture::WrittenSinceBackdate(const std::string& relative) const {
  using namespace std::chrono_literals;
  return std::filesystem::last_write_time(HostPath(relative)) > LongAgo() + 24h;
}

}  // namespace quorl::testing
