// The tape configuration loader on any pair of files: the input up to its first zero
// byte is QUORL1.CFG, the rest QUORL2.CFG. A load either ends the visit with its error
// box or leaves a volume table that holds every volume it counts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/tape_config.h"
#include "door/lifecycle.h"
#include "platform/files.h"
#include "support/fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  quorl::testing::DoorFixture f;
  f.State.GraphicsMode = 0;
  f.Dir.Write("QUORL1.CFG", input.substr(0, split));
  f.Dir.Write("QUORL2.CFG", split == std::string_view::npos ? "" : input.substr(split + 1));
  try {
    quorl::LoadTapeConfig(f.State);
  } catch (const quorl::VisitEnd&) {
    return 0;  // an error box, then back to the BBS
  } catch (const quorl::platform::FileError&) {
    return 0;
  }
  const quorl::DoorState& s = f.State;
  if (s.VolumeCount < 0 || s.Volumes.size() < static_cast<std::size_t>(s.VolumeCount)) {
    std::abort();
  }
  return 0;
}
