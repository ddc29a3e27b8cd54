/*
 * Recognises a drop file by its name and turns its numbered lines into one DropFacts.
 * DropKindOfName picks the kind, and ReadDropFacts then hands a single Lines reader to the routine
 * for that layout. The routines take their lines in file order and run on after a bad one, while
 * the reader keeps the first problem and yields 0 for later numbers. The problem reported is
 * therefore the earliest unusable line, and the facts count only when ReadDropFacts returns true.
 */
#include "door/drop_file.h"

#include <cstddef>

#include "door/ascii.h"
#include "door/numbers.h"

namespace quorl {

namespace {

// Both limits fit the fields they guard, int32_t for the speed and int16_t for the minutes, so the
// casts after Number cannot overflow.
constexpr int32_t kMaxSpeed = 100'000'000;
constexpr int16_t kMaxMinutes = 32767;

std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') + 1 - start);
}

// Reads the lines of one file, with the first problem kept.
class Lines {
 public:
  // Keeps references only, so the lines and the problem must outlive the reader.
  Lines(const std::vector<std::string>& lines, DropProblem& problem)
      : lines_(lines), problem_(problem) {}

  bool Failed() const { return failed_; }

  // Line n (from 1), or "" after noting it missing. Control bytes (ESC, and ETX, the
  // door's own colour code) become blanks: the text is shown on both screens.
  std::string Text(int n, const char* expected) {
    // The test for n < 1 comes first because n - 1 becomes an unsigned index.
    if (n < 1 || static_cast<std::size_t>(n) > lines_.size()) {
      Fail(n, expected);
      return {};
    }
    std::string text(Trimmed(lines_[static_cast<std::size_t>(n - 1)]));
    for (char& c : text) {
      // Without the cast, a byte from 0x80 up would be negative where char is signed, and accented
      // letters would turn into blanks.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    // Trimmed again because a control byte at either end has just become a blank: ESC "JOE" ETX
    // gives " JOE ", then "JOE".
    return std::string(Trimmed(text));
  }

  // A whole number from min to max, nothing after its digits but what `rest` allows
  // (true: any text after the number, as in "19200 BAUD,N,8,1").
  int64_t Number(int n, int64_t min, int64_t max, const char* expected, bool rest = false) {
    const std::string text = Text(n, expected);
    // Also true after a failure on an earlier line, so each number from then on is 0 whatever its
    // line holds.
    if (failed_) return 0;
    const LeadingDigits digits = DigitsAtStart(text, max);
    // DigitsAtStart stops a large value at max + 1, so an endless run of digits still fails the
    // range test: with max 64, "999" arrives as 65. An empty line or a minus sign gives Count 0
    // and fails too.
    if (digits.Count == 0 || (!rest && digits.Count != text.size()) || digits.Value < min ||
        digits.Value > max) {
      Fail(n, expected);
      return 0;
    }
    return digits.Value;
  }

  void Fail(int n, const char* expected) {
    // Later failures often follow from the first, so they must not overwrite it.
    if (failed_) return;
    failed_ = true;
    problem_.Line = n;
    problem_.Expected = expected;
  }

 private:
  const std::vector<std::string>& lines_;
  DropProblem& problem_;
  bool failed_ = false;
};

int16_t Level(Lines& lines, int n) {
  return static_cast<int16_t>(lines.Number(n, 0, 32767, "a security level 0 to 32767"));
}

int16_t Node(Lines& lines, int n) {
  return static_cast<int16_t>(lines.Number(n, 0, 64, "a node number 0 to 64"));
}

int32_t Speed(Lines& lines, int n) {
  return static_cast<int32_t>(lines.Number(n, 0, kMaxSpeed, "a connection speed", true));
}

// "COM2:", "COM2", "COM0" or "0": the port number, 0 for a local visit.
void ComPort(Lines& lines, int n, DropFacts& facts) {
  constexpr const char* kExpected = "a port COM0 to COM64 (COM0 or 0 for a local visit)";
  std::string text = AsciiUpper(lines.Text(n, kExpected));
  if (lines.Failed()) return;
  if (text.ends_with(':')) text.pop_back();
  if (text.starts_with("COM")) text.erase(0, 3);
  // The port text goes through a second reader to get the same digit and range checks: "COM2:"
  // becomes "2", and a bare "COM" becomes "" and is refused. The vector is a named local because
  // the reader refers to it.
  std::vector<std::string> one{text};
  DropProblem ignored;
  Lines number(one, ignored);
  const auto port = static_cast<int>(number.Number(1, 0, 64, kExpected));
  if (number.Failed()) {
    lines.Fail(n, kExpected);
    return;
  }
  facts.ComPort = port;
  facts.Line = port == 0 ? DropLine::Local : DropLine::ComPort;
}

std::string Joined(std::string_view first, std::string_view last) {
  if (last.empty()) return std::string(first);
  if (first.empty()) return std::string(last);
  return std::string(first) + " " + std::string(last);
}

void ReadDoor32(Lines& lines, DropFacts& facts) {
  const auto type = lines.Number(1, 0, 2, "a line type 0 (local), 1 (serial) or 2 (telnet)");
  facts.Line = type == 0 ? DropLine::Local : type == 1 ? DropLine::Terminal : DropLine::Telnet;
  facts.Descriptor = static_cast<int>(lines.Number(2, 0, 65535, "a descriptor number"));
  facts.Speed = Speed(lines, 3);
  facts.BbsName = lines.Text(4, "the BBS's name");
  facts.CallerRecordNumber =
      static_cast<int32_t>(lines.Number(5, 0, 2'147'483'647, "a caller record number"));
  const std::string real = lines.Text(6, "the caller's real name");
  facts.CallerAlias = lines.Text(7, "the caller's alias");
  // A blank real name is no failure; the alias stands in for it.
  facts.CallerName = real.empty() ? facts.CallerAlias : real;
  facts.SecurityLevel = Level(lines, 8);
  facts.MinutesLeft = static_cast<int16_t>(lines.Number(9, 0, kMaxMinutes, "minutes left"));
  facts.Ansi = lines.Number(10, 0, 4, "an emulation 0 (ASCII) to 4") != 0;
  facts.Node = Node(lines, 11);
  if (!lines.Failed() && facts.Line == DropLine::Telnet && facts.Node == 0) {
    lines.Fail(11, "a node number 1 to 64 (node 0 is the local console, not a telnet line)");
  }
}

void ReadDoorSys(Lines& lines, DropFacts& facts) {
  ComPort(lines, 1, facts);
  facts.Speed = Speed(lines, 2);
  facts.Node = Node(lines, 4);
  facts.CallerName = lines.Text(10, "the caller's name");
  facts.CallerInfo = lines.Text(11, "the caller's location");
  facts.SecurityLevel = Level(lines, 15);
  facts.MinutesLeft = static_cast<int16_t>(lines.Number(19, 0, kMaxMinutes, "minutes left"));
  const std::string graphics = AsciiUpper(lines.Text(20, "GR (ANSI), NG or 7E (plain)"));
  // RIP counts as ANSI here, though the expected text does not list it.
  if (graphics == "GR" || graphics == "RIP") {
    facts.Ansi = true;
  } else if (graphics != "NG" && graphics != "7E") {
    lines.Fail(20, "GR (ANSI), NG or 7E (plain)");
  }
  facts.PageLength = static_cast<int16_t>(lines.Number(21, 0, 255, "a page length 0 to 255"));
  facts.CallerRecordNumber =
      static_cast<int32_t>(lines.Number(26, 0, 2'147'483'647, "a caller record number"));
  const std::string protocol = lines.Text(27, "the default protocol key");
  // Just the first character is the key; substr(0, 1) of an empty line is valid and leaves the key
  // empty.
  facts.DefaultProtocol = AsciiUpper(protocol.substr(0, 1));
  facts.SysopName = lines.Text(35, "the sysop's name");
  facts.CallerAlias = lines.Text(36, "the caller's alias");
}

void ReadDorInfo(Lines& lines, DropFacts& facts) {
  facts.BbsName = lines.Text(1, "the BBS's name");
  const std::string sysopFirst = lines.Text(2, "the sysop's first name");
  facts.SysopName = Joined(sysopFirst, lines.Text(3, "the sysop's last name"));
  ComPort(lines, 4, facts);
  facts.Speed = Speed(lines, 5);
  const std::string first = lines.Text(7, "the caller's first name");
  facts.CallerName = Joined(first, lines.Text(8, "the caller's last name"));
  facts.CallerInfo = lines.Text(9, "the caller's location");
  facts.Ansi = lines.Number(10, 0, 2, "graphics 0 (plain), 1 (ANSI) or 2 (ANSI colour)") != 0;
  facts.SecurityLevel = Level(lines, 11);
  facts.MinutesLeft = static_cast<int16_t>(lines.Number(12, 0, kMaxMinutes, "minutes left"));
}

void ReadChainTxt(Lines& lines, DropFacts& facts) {
  facts.CallerRecordNumber =
      static_cast<int32_t>(lines.Number(1, 0, 2'147'483'647, "a caller record number"));
  facts.CallerAlias = lines.Text(2, "the caller's alias");
  const std::string real = lines.Text(3, "the caller's real name");
  facts.CallerName = real.empty() ? facts.CallerAlias : real;
  facts.PageLength = static_cast<int16_t>(lines.Number(10, 0, 255, "screen rows 0 to 255"));
  facts.SecurityLevel = Level(lines, 11);
  facts.Ansi = lines.Number(14, 0, 1, "1 (ANSI) or 0 (plain)") != 0;
  // Seconds, possibly with a fraction; whole minutes left, rounded down.
  const auto seconds = lines.Number(16, 0, 32767LL * 60, "seconds allowed", true);
  // "5430.50" is read as 5430 and gives 90 minutes; the upper limit of 32767 * 60 seconds gives
  // exactly 32767.
  facts.MinutesLeft = static_cast<int16_t>(seconds / 60);
  const std::string local = AsciiUpper(lines.Text(21, "a connection speed or KB"));
  // "KB" marks a local visit and has no digits, so Speed would refuse it.
  if (local != "KB") facts.Speed = Speed(lines, 21);
  const auto port = static_cast<int>(lines.Number(22, 0, 64, "a COM port 0 to 64"));
  facts.ComPort = port;
  // Either sign makes the visit local, so "KB" with port 2 is Local although ComPort keeps the 2.
  facts.Line = port == 0 || local == "KB" ? DropLine::Local : DropLine::ComPort;
  if (facts.Line == DropLine::Local) facts.Speed = 0;
  facts.BbsName = lines.Text(23, "the BBS's name");
  facts.SysopName = lines.Text(24, "the sysop's name");
}

}  // namespace

std::optional<DropKind> DropKindOfName(std::string_view name, int& nodeFromName) {
  nodeFromName = -1;
  const std::string upper = AsciiUpper(name);
  if (upper == "DOOR32.SYS") return DropKind::Door32;
  if (upper == "DOOR.SYS") return DropKind::DoorSys;
  if (upper == "CHAIN.TXT") return DropKind::ChainTxt;
  constexpr std::string_view kPrefix = "DORINFO";
  constexpr std::string_view kSuffix = ".DEF";
  // The length limits leave one or two characters for the node: "DORINFO.DEF" has none and is no
  // drop file. The lower limit also keeps the substr length below from being zero.
  if (upper.starts_with(kPrefix) && upper.ends_with(kSuffix) &&
      upper.size() > kPrefix.size() + kSuffix.size() &&
      upper.size() <= kPrefix.size() + kSuffix.size() + 2) {
    const std::string_view digits = std::string_view(upper).substr(
        kPrefix.size(), upper.size() - kPrefix.size() - kSuffix.size());
    const LeadingDigits node = DigitsAtStart(digits, 64);
    // Refuses "DORINFO0.DEF", "DORINFO65.DEF" and "DORINFO1A.DEF"; nodeFromName stays -1 for them.
    if (node.Count != digits.size() || node.Value < 1 || node.Value > 64) return std::nullopt;
    nodeFromName = static_cast<int>(node.Value);
    return DropKind::DorInfo;
  }
  return std::nullopt;
}

bool ReadDropFacts(DropKind kind, const std::vector<std::string>& lines, DropFacts& facts,
                   DropProblem& problem) {
  // Starts from the defaults, so fields a layout lacks keep them, such as Node -1 and PageLength
  // 24.
  facts = DropFacts{};
  facts.Kind = kind;
  Lines reader(lines, problem);
  switch (kind) {
    case DropKind::Door32:
      ReadDoor32(reader, facts);
      break;
    case DropKind::DoorSys:
      ReadDoorSys(reader, facts);
      break;
    case DropKind::DorInfo:
      ReadDorInfo(reader, facts);
      break;
    case DropKind::ChainTxt:
      ReadChainTxt(reader, facts);
      break;
  }
  // A local visit has no line speed, even when its file gives one.
  if (!reader.Failed() && facts.Line == DropLine::Local) facts.Speed = 0;
  return !reader.Failed();
}

}  // namespace quorl
