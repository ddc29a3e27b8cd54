// The sysop's status line on row 1 of the local screen.
#include "terminal/status_line.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/records.h"
#include "platform/memory.h"
#include "terminal/box_chars.h"
#include "terminal/keys.h"
#include "terminal/output.h"

namespace quorl {

namespace {

constexpr char kEscape = '\x1b';

// Left-aligned, padded with blanks or cut to the width.
std::string TextField(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

// Right-aligned, padded with blanks on the left. A number too wide for its columns is
// shown whole behind "%", pushing the rest of the line to the right.
std::string NumberField(int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() > width) return "%" + digits;
  return std::string(width - digits.size(), ' ') + digits;
}

std::string StatusText(DoorState& s) {
  namespace f = records::caller;
  // A host without memory figures shows zeros.
  const platform::MemoryFigures memory =
      s.host.Memory != nullptr ? s.host.Memory->Read() : platform::MemoryFigures{};
  const std::string bar(1, kBoxVertical);
  std::string text = NumberField(s.CallerRecordNumber, 4);
  text += bar + TextField(records::GetText(s.Caller, f::CallerName), 24);
  text += bar + TextField(records::GetText(s.Caller, f::CallerInfo), 12);
  text += bar + NumberField(records::Get(s.Caller, f::SecurityLevel), 3);
  text += bar + NumberField(records::Get(s.Caller, f::DailyMinutes), 4);
  text += bar + NumberField(s.TimeRemaining, 4);
  text += bar + NumberField(s.ConnectSpeed, 6);
  text += bar + NumberField(memory.FreeHeap, 3) + "k";
  text += bar + NumberField(memory.ReturnableHeap, 3) + "k";
  text += bar + NumberField(memory.FreeStack, 4);
  return text;
}

}  // namespace

void ShowStatusLine(DoorState& s) {
  UpdateTimeLeft(s);
  const std::string esc(1, kEscape);
  WriteLocal(s,
             esc + "[s" + esc + "[1;1H" + esc + "[7m" + StatusText(s) + esc + "[u" + esc + "[0m");
}

}  // namespace quorl
