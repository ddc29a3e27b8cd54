// The start-up readers of the BBS's record files (MAIN.CFG, channels.cfg, control.dat,
// userfile.dat) on any contents. syspaths.cfg stays fixed, so that every file the door
// opens or writes stays inside the fixture's directory.
//
// Input: one byte choosing the node (0 to 4), then MAIN.CFG, channels.cfg and
// control.dat, each as a 16-bit little-endian length and that many bytes, and the rest
// as userfile.dat. Node 0 runs the whole of LoadBbsConfig (a local visit); nodes 1 to 4
// read their channel record and then the node and caller records, as start-up does once
// the serial driver is open.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bbs_config.h"
#include "app/startup_steps.h"
#include "bbs_writer/bbs_writer.h"
#include "door/lifecycle.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "terminal/channels.h"

namespace {

class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return value;
  }
  std::string_view Sized() {
    const std::size_t low = Byte();
    const std::size_t length = low | (std::size_t{Byte()} << 8);
    const std::string_view piece = rest_.substr(0, length);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces input(data, size);
  const int node = input.Byte() % 5;
  quorl::testing::DoorFixture f;
  quorl::bbswriter::WriteSysPaths(f.Dir.Path() / "syspaths.cfg",
                                  quorl::bbswriter::SysPathsSpec{"DATA", "TEXT", "NODES", "PROTO"});
  f.Dir.Write("MAIN.CFG", input.Sized());
  f.Dir.Write("channels.cfg", input.Sized());
  f.Dir.Write("NODES/control.dat", input.Sized());
  f.Dir.Write("DATA/userfile.dat", input.Rest());
  quorl::DoorState& s = f.State;
  s.CommandLine = std::to_string(node);
  try {
    if (node == 0) {
      quorl::LoadBbsConfig(s);
    } else {
      s.NodeNumber = static_cast<int16_t>(node);
      quorl::ReadChannelRecord(s);
      quorl::LoadVisitRecords(s);
    }
  } catch (const quorl::VisitEnd&) {
  } catch (const quorl::platform::FileError&) {
  }
  return 0;
}
