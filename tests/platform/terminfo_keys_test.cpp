// The console's key strings from the terminfo entry of its terminal, in front of the
// built-in table: what each terminal sends decodes to the PC key the sysop pressed.
#include "platform/posix/console/terminfo_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/console/key_decoder.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

using platform::KeyBinding;
using platform::KeyDecoder;
using platform::KeyTable;

std::string Extended(int scanCode) {
  std::string key(1, '\0');
  key.push_back(static_cast<char>(scanCode));
  return key;
}

// Every key the bytes give, on a decoder for the terminal (escape time already over).
std::vector<std::string> Decode(const std::string& term, const std::string& bytes) {
  KeyDecoder decoder([] { return 0.0; }, 0, KeyTable(platform::TerminfoKeys(term)));
  decoder.Feed(bytes);
  std::vector<std::string> keys;
  for (std::string key = decoder.Next(); !key.empty(); key = decoder.Next()) keys.push_back(key);
  return keys;
}

struct TerminalKeyCase {
  const char* Name;
  const char* Term;
  std::string Bytes;
  int ScanCode;
};

std::ostream& operator<<(std::ostream& out, const TerminalKeyCase& c) {
  return out << c.Name;
}

// What each terminal's own entry says its keys send, and what the built-in table still
// reads beside it.
const TerminalKeyCase kTerminalKeys[] = {
    {"xterm_F1", "xterm", "\x1bOP", 59},
    {"xterm_ShiftF1", "xterm", "\x1b[1;2P", 84},
    {"xterm_CtrlF1", "xterm", "\x1b[1;5P", 94},
    {"xterm_AltF1", "xterm", "\x1b[1;3P", 104},
    {"xterm_ShiftF10", "xterm", "\x1b[21;2~", 93},
    {"xterm_CtrlF10", "xterm", "\x1b[21;5~", 103},
    {"xterm_ShiftF12", "xterm", "\x1b[24;2~", 136},
    {"xterm_AltF11", "xterm", "\x1b[23;3~", 139},
    {"xterm_ApplicationHome", "xterm", "\x1bOH", 71},
    {"xterm_NormalUp", "xterm", "\x1b[A", 72},
    {"screen_F1", "screen", "\x1bOP", 59},
    {"screen_F12", "screen", "\x1b[24~", 134},
    {"screen_Home", "screen", "\x1b[1~", 71},
    {"screen_End", "screen", "\x1b[4~", 79},
    // screen's entry has 12 function keys; tmux sends xterm's forms for the modified ones.
    {"screen_ShiftF1", "screen", "\x1b[1;2P", 84},
    {"screen_CtrlF10", "screen", "\x1b[21;5~", 103},
    {"tmux_ShiftF3", "tmux-256color", "\x1b[1;2R", 86},
    {"tmux_ShiftF5", "tmux-256color", "\x1b[15;2~", 88},
    {"tmux_CtrlF12", "tmux-256color", "\x1b[24;5~", 138},
    {"tmux_AltF10", "tmux-256color", "\x1b[21;3~", 113},
    {"tmux_PageDown", "tmux-256color", "\x1b[6~", 81},
    {"tmux_ApplicationLeft", "tmux-256color", "\x1bOD", 75},
    // The Linux console: Shift-F1..F10 send F11..F20.
    {"linux_F1", "linux", "\x1b[[A", 59},
    {"linux_F5", "linux", "\x1b[[E", 63},
    {"linux_F10", "linux", "\x1b[21~", 68},
    {"linux_ShiftF1", "linux", "\x1b[23~", 84},
    {"linux_ShiftF2", "linux", "\x1b[24~", 85},
    {"linux_ShiftF3", "linux", "\x1b[25~", 86},
    {"linux_ShiftF4", "linux", "\x1b[26~", 87},
    {"linux_ShiftF5", "linux", "\x1b[28~", 88},
    {"linux_ShiftF10", "linux", "\x1b[34~", 93},
    {"linux_Home", "linux", "\x1b[1~", 71},
    {"linux_Delete", "linux", "\x1b[3~", 83},
    {"linux_Up", "linux", "\x1b[A", 72},
    // The string the documented keymap line gives Ctrl-F10.
    {"linux_CtrlF10ByKeymap", "linux", "\x1b[21;5~", 103},
    // No entry: the built-in table alone.
    {"unknown_F11", "no-such-terminal", "\x1b[23~", 133},
    {"unknown_ShiftF1", "no-such-terminal", "\x1b[1;2P", 84},
    {"unset_F1", "", "\x1bOP", 59},
};

class TerminalKeys : public ::testing::TestWithParam<TerminalKeyCase> {};

TEST_P(TerminalKeys, BytesDecodeToTheKeysScanCode) {
  const TerminalKeyCase& c = GetParam();
  const std::string term = c.Term;
  if (term == "xterm" || term == "screen" || term == "tmux-256color" || term == "linux") {
    ASSERT_FALSE(platform::TerminfoKeys(term).empty())
        << "no terminfo entry for " << term << " (scripts/setup installs ncurses-base)";
  }
  EXPECT_EQ(Decode(term, c.Bytes), std::vector<std::string>{Extended(c.ScanCode)});
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalKeys, ::testing::ValuesIn(kTerminalKeys), CaseName());

// A merged table must stay free of sequences that begin others, or the matcher would
// stop at the shorter one.
TEST(TerminalKeyTables, NoSequenceBeginsAnother) {
  for (const char* term : {"xterm", "screen", "tmux-256color", "linux", "rxvt", "vt220", ""}) {
    SCOPED_TRACE(term);
    const KeyTable table(platform::TerminfoKeys(term));
    const auto& bindings = table.Bindings();
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      for (std::size_t j = 0; j < bindings.size(); ++j) {
        if (i == j) continue;
        EXPECT_FALSE(bindings[j].Bytes.starts_with(bindings[i].Bytes))
            << Visible(bindings[i].Bytes) << " begins " << Visible(bindings[j].Bytes);
      }
    }
  }
}

using Capabilities = std::map<std::string, std::string>;

std::map<std::string, int> Bindings(std::string_view terminal, const Capabilities& caps) {
  std::map<std::string, int> out;
  auto lookup = [&caps](const char* name) -> std::optional<std::string> {
    auto it = caps.find(name);
    if (it == caps.end()) return std::nullopt;
    return it->second;
  };
  for (const KeyBinding& b : platform::KeysFromCapabilities(terminal, lookup)) {
    out[b.Bytes] = b.ScanCode;
  }
  return out;
}

// kf1..kfN given as "<n>~" strings, so that each capability's key can be read back.
Capabilities FunctionKeys(int count) {
  Capabilities caps;
  for (int n = 1; n <= count; ++n)
    caps["kf" + std::to_string(n)] = "\x1b[" + std::to_string(n) + "~";
  return caps;
}

std::optional<int> KeyOf(const std::map<std::string, int>& bindings, int n) {
  auto it = bindings.find("\x1b[" + std::to_string(n) + "~");
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

TEST(FunctionKeyLayouts, FortyEightOrMoreKeysCarryTheModifiers) {
  const auto b = Bindings("some-terminal", FunctionKeys(63));
  EXPECT_EQ(KeyOf(b, 1), 59);
  EXPECT_EQ(KeyOf(b, 12), 134);
  EXPECT_EQ(KeyOf(b, 13), 84);   // Shift-F1
  EXPECT_EQ(KeyOf(b, 22), 93);   // Shift-F10
  EXPECT_EQ(KeyOf(b, 25), 94);   // Ctrl-F1
  EXPECT_EQ(KeyOf(b, 34), 103);  // Ctrl-F10
  EXPECT_EQ(KeyOf(b, 36), 138);  // Ctrl-F12
  EXPECT_EQ(KeyOf(b, 49), 104);  // Alt-F1
  EXPECT_EQ(KeyOf(b, 60), 140);  // Alt-F12
  // Ctrl-Shift and Alt-Shift: the PC has no code for them.
  EXPECT_EQ(KeyOf(b, 37), std::nullopt);
  EXPECT_EQ(KeyOf(b, 48), std::nullopt);
  EXPECT_EQ(KeyOf(b, 61), std::nullopt);
}

TEST(FunctionKeyLayouts, TheLinuxConsoleShiftsF1ToF10IntoElevenToTwenty) {
  for (const char* name : {"linux", "linux-16color"}) {
    SCOPED_TRACE(name);
    const auto b = Bindings(name, FunctionKeys(20));
    EXPECT_EQ(KeyOf(b, 10), 68);
    EXPECT_EQ(KeyOf(b, 11), 84);
    EXPECT_EQ(KeyOf(b, 20), 93);
  }
}

TEST(FunctionKeyLayouts, AnyOtherShortEntryGivesF1ToF12Only) {
  const auto b = Bindings("vt220", FunctionKeys(20));
  EXPECT_EQ(KeyOf(b, 11), 133);
  EXPECT_EQ(KeyOf(b, 12), 134);
  EXPECT_EQ(KeyOf(b, 13), std::nullopt);
  EXPECT_EQ(KeyOf(b, 20), std::nullopt);
}

TEST(FunctionKeyLayouts, CursorAndEditingKeys) {
  const Capabilities caps = {{"khome", "\x1bOH"}, {"kcuu1", "\x1bOA"}, {"kpp", "\x1b[5~"},
                             {"kcub1", "\x1bOD"}, {"kcuf1", "\x1bOC"}, {"kend", "\x1bOF"},
                             {"kcud1", "\x1bOB"}, {"knp", "\x1b[6~"},  {"kich1", "\x1b[2~"},
                             {"kdch1", "\x1b[3~"}};
  const std::map<std::string, int> expected = {
      {"\x1bOH", 71}, {"\x1bOA", 72}, {"\x1b[5~", 73}, {"\x1bOD", 75},  {"\x1bOC", 77},
      {"\x1bOF", 79}, {"\x1bOB", 80}, {"\x1b[6~", 81}, {"\x1b[2~", 82}, {"\x1b[3~", 83}};
  EXPECT_EQ(Bindings("xterm", caps), expected);
}

TEST(KeyTableMerge, TheTerminalsStringWinsAndBadStringsAreLeftOut) {
  const std::vector<KeyBinding> own = {
      {"\x1b[23~", 84},   // the built-in table reads it as F11
      {"\x08", 75},       // not an escape sequence: Backspace stays a key of its own
      {"\x1b", 59},       // too short
      {"\x1b[23~x", 60},  // begun by an earlier string of its own
  };
  KeyDecoder decoder([] { return 0.0; }, 0, KeyTable(own));
  decoder.Feed("\x1b[23~\x08\x1b[24~");
  EXPECT_EQ(decoder.Next(), Extended(84));
  EXPECT_EQ(decoder.Next(), "\x08");
  EXPECT_EQ(decoder.Next(), Extended(134));  // the built-in F12 is still there
  EXPECT_EQ(decoder.Next(), "");
}

// The entry is found where ncurses looks: here, a private $TERMINFO compiled with tic.
TEST(TerminfoDatabase, APrivateEntryIsReadThroughTerminfo) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorl-terminfo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream source(dir / "quorltest.ti");
    source << "quorltest|a terminal of the test,\n"
              "\tkf1=\\E[99~, kf11=\\E[98~, kf13=\\E[97~, khome=\\E[96~,\n";
  }
  const ProgramResult tic =
      RunProgram({"tic", "-x", "-o", dir.string(), (dir / "quorltest.ti").string()}, dir,
                 ChildEnvironment({}), 30);
  ASSERT_EQ(tic.ExitCode, 0) << tic.Err;

  const char* previous = getenv("TERMINFO");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TERMINFO", dir.c_str(), 1);
  const auto keys = Decode("quorltest", "\x1b[99~\x1b[98~\x1b[97~\x1b[96~");
  if (saved) {
    setenv("TERMINFO", saved->c_str(), 1);
  } else {
    unsetenv("TERMINFO");
  }
  std::filesystem::remove_all(dir);

  // Fewer than 48 keys and not the Linux console: kf13 means nothing.
  EXPECT_EQ(keys, (std::vector<std::string>{Extended(59), Extended(133), "\x1b", "[", "9", "7", "~",
                                            Extended(71)}));
}

// The lines between two markers of a file of the source tree.
std::string DocumentedLines(const char* relative, const std::string& from, const std::string& to) {
  const std::filesystem::path source = QUORL_SOURCE_DIR;
  std::ifstream in(source / relative);
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t start = text.find(from);
  const std::size_t end = text.find(to, start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start + from.size(), end - start - from.size());
}

// The first string loadkeys's table holds: its func_buf, written as C character literals
// ('\033', '[', ..., 0).
std::string FirstKeymapString(const std::string& table) {
  const std::size_t open = table.find("func_buf[] = {");
  if (open == std::string::npos) return "";
  const std::size_t close = table.find('}', open);
  std::string bytes;
  std::size_t at = table.find('{', open) + 1;
  while (at < close) {
    std::size_t comma = table.find(',', at);
    if (comma == std::string::npos || comma > close) comma = close;
    std::string item = table.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(" \t\n"));
    item.erase(item.find_last_not_of(" \t\n") + 1);
    at = comma + 1;
    if (item == "0") break;  // the end of the first string
    if (item.size() < 3 || item.front() != '\'' || item.back() != '\'') return "";
    const std::string literal = item.substr(1, item.size() - 2);
    bytes += literal.starts_with("\\") ? static_cast<char>(std::stoi(literal.substr(1), nullptr, 8))
                                       : literal[0];
  }
  return bytes;
}

// The keymap lines the README gives the Linux console make Ctrl-F10 send a string that
// the door, on TERM=linux, reads as Ctrl-F10; the man page gives the same lines.
TEST(LinuxConsoleKeymap, TheDocumentedLinesGiveCtrlF10AStringReadAsCtrlF10) {
  std::string lines = DocumentedLines("README.md", "<!-- keymap -->\n", "<!-- /keymap -->");
  ASSERT_NE(lines, "") << "README.md lost its keymap lines";
  std::string keymap;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    std::string line = lines.substr(at, end - at);
    line.erase(0, line.find_first_not_of(' '));
    keymap += line + "\n";
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  std::string manual = DocumentedLines("doc/quorl.1", ".nf\ncontrol keycode", ".fi");
  for (std::size_t at; (at = manual.find("\\e")) != std::string::npos;) manual.replace(at, 2, "\\");
  EXPECT_EQ("control keycode" + manual, keymap) << "quorl(1) and the README disagree";

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorl-keymap-" + std::to_string(getpid()));
  { std::ofstream(file) << keymap; }
  // --mktable parses the keymap and prints it as C tables, without touching a console.
  const ProgramResult table =
      RunProgram({"loadkeys", "--mktable", file.string()}, {}, ChildEnvironment({}), 30);
  std::filesystem::remove(file);
  ASSERT_EQ(table.ExitCode, 0) << "loadkeys (package kbd, installed by scripts/setup): "
                               << table.Err;
  const std::string sent = FirstKeymapString(table.Out);
  ASSERT_FALSE(sent.empty()) << table.Out;
  // Ctrl held with keycode 68 (F10) gives the function key of that string.
  EXPECT_NE(table.Out.find("ctrl_map"), std::string::npos) << table.Out;

  EXPECT_EQ(Decode("linux", sent), std::vector<std::string>{Extended(103)}) << Visible(sent);
  EXPECT_EQ(Decode("linux", "\x1b[21~"), std::vector<std::string>{Extended(68)});
}

}  // namespace
}  // namespace quorl::testing
