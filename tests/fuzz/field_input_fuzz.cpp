// The field editor of a local visit fed a key script: the plain field ("f") or the chat
// line ("W", whose carried word runs into the next line). The first byte chooses the
// mode and the graphics mode; then each byte is one key, and a zero byte with the byte
// after it is an extended key (the sysop's function keys among them). Once the script
// is used up, the first wait for a key ends the run: a local visit has no idle limit,
// and line chat stops the clock, so nothing else would. Besides the sanitizers it checks
// that no line grows past the field's 80 columns.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/lifecycle.h"
#include "platform/files.h"
#include "platform/wait.h"
#include "support/fakes.h"
#include "terminal/field_input.h"
#include "terminal/output.h"

namespace {

struct ScriptUsedUp {};

// Waiting moves the fake clock on, as the fixture's wait does, while keys are left.
class ScriptWait : public quorl::platform::InputWait {
 public:
  ScriptWait(quorl::testing::FakeConsole& console, quorl::testing::FakeClock& clock)
      : console_(console), clock_(clock) {}
  void WaitForInput(int maxMilliseconds) override {
    if (!console_.KeysLeft()) throw ScriptUsedUp{};
    clock_.Advance(maxMilliseconds / 1000.0);
  }

 private:
  quorl::testing::FakeConsole& console_;
  quorl::testing::FakeClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view keys(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool chat = (data[0] & 1) != 0;
  quorl::testing::DoorFixture f;
  ScriptWait wait(f.Console, f.Clock);
  quorl::DoorState& s = f.State;
  s.host.Wait = &wait;
  s.GraphicsMode = static_cast<int16_t>((data[0] >> 1) % 4);
  s.LogonMinute = 720;  // noon, the fake clock's time
  s.MinutesAvailable = 10;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\0' && i + 1 < keys.size()) {
      f.Console.TypeExtended(static_cast<unsigned char>(keys[++i]));
    } else {
      f.Console.Type(std::string(1, keys[i]));
    }
  }
  try {
    // One line after another while keys are left, as chat reads them.
    while (s.Online != 0) {
      std::string text;
      quorl::FieldInput(s, text, chat ? "W" : "f");
      if (quorl::VisibleLength(text) > 80) std::abort();
    }
  } catch (const ScriptUsedUp&) {
  } catch (const quorl::VisitEnd&) {
  } catch (const quorl::platform::FileError&) {
  }
  return 0;
}
