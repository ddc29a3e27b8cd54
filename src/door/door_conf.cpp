/*
 * Turns the lines of quorl.conf into a DoorConf. ReadDoorConf splits each line at its first "=",
 * finds the key in the table from Keys and calls that entry's Setter. A Setter checks the value,
 * stores it and returns an empty string, or returns the reason it refused. The first refusal ends
 * the reading and is reported with its line number and key.
 */
#include "door/door_conf.h"

#include <functional>
#include <string_view>

#include "door/ascii.h"
#include "door/numbers.h"

namespace quorl {

namespace {

// The widths the BBS's own records give these texts.
constexpr std::size_t kNameWidth = 40;
constexpr std::size_t kPromptWidth = 24;
constexpr std::size_t kPathWidth = 40;
constexpr std::size_t kProtocolNameWidth = 23;
constexpr std::size_t kProtocolCommandWidth = 48;

// Strips blanks and tabs at both ends. The result is a view into the argument and must not outlive
// it. Text of blanks alone returns early, before the length is worked out from positions that do
// not exist.
std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// A whole number from min to max; nothing else on the line.
std::optional<int64_t> WholeNumber(std::string_view text, int64_t min, int64_t max) {
  const LeadingDigits digits = DigitsAtStart(text, max);
  // The digits must fill the text: "90s" has 2 digits in 3 characters and is refused, as is an
  // empty text.
  if (digits.Count == 0 || digits.Count != text.size()) return std::nullopt;
  if (digits.Value < min || digits.Value > max) return std::nullopt;
  return digits.Value;
}

using Setter = std::function<std::string(std::string_view value, DoorConf& conf)>;

// A text of at most `width` characters, into a std::string or a std::optional of one.
template <typename Field>
Setter Text(Field DoorConf::*field, std::size_t width, bool mayBeEmpty) {
  // The captures are copies because the lambda stays in the static table long after Text has
  // returned.
  return [field, width, mayBeEmpty](std::string_view value, DoorConf& conf) -> std::string {
    if (!mayBeEmpty && value.empty()) return "needs a text";
    if (value.size() > width) return "longer than " + std::to_string(width) + " characters";
    conf.*field = std::string(value);
    return {};
  };
}

Setter Colour(uint8_t DoorConf::*field) {
  return [field](std::string_view value, DoorConf& conf) -> std::string {
    const auto n = WholeNumber(value, 1, 35);
    if (!n) return "needs a colour number 1 to 35";
    conf.*field = static_cast<uint8_t>(*n);
    return {};
  };
}

// KEY NAME COMMAND: NAME is one word or a text in double quotes.
std::string Protocol(std::string_view value, DoorConf& conf) {
  constexpr const char* kForm = "needs KEY NAME COMMAND (NAME one word or in double quotes)";
  if (conf.Protocols.size() >= kConfProtocols) {
    return "more than " + std::to_string(kConfProtocols) + " protocols";
  }
  // The key is exactly one character followed by a blank; a tab there is refused.
  if (value.size() < 2 || value[1] != ' ' || value[0] == '"') return kForm;
  ConfProtocol protocol;
  protocol.Key = std::string(1, AsciiUpper(value[0]));
  std::string_view rest = Trimmed(value.substr(2));
  // end becomes the index just past NAME. For Z "Z modem" sz %3 the closing quote is at 8 in rest,
  // so the name is the 7 characters from 1, end is 9 and the command is sz %3.
  std::size_t end;
  if (!rest.empty() && rest[0] == '"') {
    end = rest.find('"', 1);
    if (end == std::string_view::npos) return kForm;
    protocol.Name = std::string(rest.substr(1, end - 1));
    ++end;
  } else {
    end = rest.find(' ');
    if (end == std::string_view::npos) return kForm;
    protocol.Name = std::string(rest.substr(0, end));
  }
  protocol.Command = std::string(Trimmed(rest.substr(end)));
  // Catches an empty pair of quotes, and a quoted name with no command after it.
  if (protocol.Name.empty() || protocol.Command.empty()) return kForm;
  if (protocol.Name.size() > kProtocolNameWidth) {
    return "name longer than " + std::to_string(kProtocolNameWidth) + " characters";
  }
  if (protocol.Command.size() > kProtocolCommandWidth) {
    return "command longer than " + std::to_string(kProtocolCommandWidth) + " characters";
  }
  // Reached only when all checks have passed, so a refused line leaves the list as it was.
  conf.Protocols.push_back(std::move(protocol));
  return {};
}

struct Key {
  std::string_view Name;
  Setter Set;
};

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys{
      {"bbs-name", Text(&DoorConf::BbsName, kNameWidth, false)},
      {"sysop-name", Text(&DoorConf::SysopName, kNameWidth, false)},
      {"idle-seconds",
       [](std::string_view value, DoorConf& conf) -> std::string {
         const auto n = WholeNumber(value, 0, 86400);
         if (!n) return "needs a number of seconds 0 to 86400";
         // 0 passes the range check but also becomes 90, so it does not switch the timeout off.
         conf.IdleSeconds = static_cast<int32_t>(*n < 90 ? 90 : *n);
         return {};
       }},
      {"press-key-prompt", Text(&DoorConf::PressKeyPrompt, kPromptWidth, true)},
      {"text-colour", Colour(&DoorConf::TextColour)},
      {"prompt-colour", Colour(&DoorConf::PromptColour)},
      {"input-colour", Colour(&DoorConf::InputColour)},
      {"rule-colour", Colour(&DoorConf::RuleColour)},
      {"page-length",
       [](std::string_view value, DoorConf& conf) -> std::string {
         const auto n = WholeNumber(value, 0, 255);
         if (!n) return "needs a number of lines 0 to 255 (0: no pauses)";
         // A stored 0 differs from an unset value, which leaves the page length to the drop file.
         conf.PageLength = static_cast<int16_t>(*n);
         return {};
       }},
      {"text-dir", Text(&DoorConf::TextDir, 1000, false)},
      {"sys-path-9", Text(&DoorConf::SysPath9, kPathWidth, true)},
      {"log", Text(&DoorConf::Log, 1000, false)},
      {"protocol", Protocol},
  };
  return keys;
}

}  // namespace

// ReadDoorConf does not add this one: Protocols stays empty when no line names a protocol.
ConfProtocol DefaultConfProtocol() {
  return {"Z", "Zmodem", "sz -b %3 <COM%1 >COM%1"};
}

bool ReadDoorConf(const std::vector<std::string>& lines, DoorConf& conf, ConfProblem& problem) {
  // Settings of an earlier read do not survive. After a failure conf holds what the lines before
  // the bad one set.
  conf = DoorConf{};
  int number = 0;
  for (const std::string& raw : lines) {
    // Blank and comment lines count too, so the number matches the line's place in the file.
    ++number;
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    // Later "=" characters belong to the value, so a command may contain them.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      // The first word stands in for the key: "page-length 24" is reported under page-length.
      problem = {number, std::string(Trimmed(line.substr(0, line.find(' ')))),
                 "needs the form key = value"};
      return false;
    }
    const std::string key = std::string(Trimmed(line.substr(0, equals)));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const Key* found = nullptr;
    for (const Key& k : Keys()) {
      // Case matters. A key given twice takes its last value, except protocol, which adds an entry
      // each time.
      if (k.Name == key) found = &k;
    }
    if (found == nullptr) {
      problem = {number, key, "is not a setting of quorl.conf"};
      return false;
    }
    if (std::string reason = found->Set(value, conf); !reason.empty()) {
      problem = {number, key, std::move(reason)};
      return false;
    }
  }
  return true;
}

}  // namespace quorl
