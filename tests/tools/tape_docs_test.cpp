// The TAPE command lines the documents give a sysop to type: a Linux shell takes "\" as
// an escape and expands "*" and "?", so every word holding one must be quoted, or bash
// makes "C:LISTSVOL1.LST" of "C:\LISTS\VOL1.LST" and a list of files of "DOOM*.ZIP".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorl::testing {
namespace {

std::vector<std::string> Lines(const std::string& relative) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in) << relative;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A man page's "\e" is a backslash and "\-" a minus; a font change ("\fI", "\fR") is
// nothing typed.
std::string FromRoff(std::string line) {
  for (std::size_t at = 0; (at = line.find('\\', at)) != std::string::npos; ++at) {
    if (at + 2 < line.size() && line[at + 1] == 'f') {
      line.erase(at, 3);
      --at;
      continue;
    }
    if (at + 1 < line.size() && (line[at + 1] == 'e' || line[at + 1] == '-')) {
      line.erase(at, 1);
      if (line[at] == 'e') line[at] = '\\';
    }
  }
  return line;
}

// The TAPE command on a line: from "TAPE " to the end, or to the closing backquote of
// an inline `TAPE ...`. Empty when the line holds none.
std::string TapeCommand(const std::string& line) {
  const std::size_t start = line.find("TAPE ");
  if (start == std::string::npos) return {};
  const std::string rest = line.substr(start + 5);
  if (rest.rfind("LIST", 0) != 0 && rest.rfind("FIND", 0) != 0 && rest.rfind("RESTORE", 0) != 0 &&
      rest.rfind("CHECK", 0) != 0) {
    return {};
  }
  if (start > 0 && line[start - 1] == '`') return line.substr(start, line.find('`', start) - start);
  return line.substr(start);
}

// The words of a command that bash would change: "\", "*" or "?" outside quotes.
std::vector<std::string> UnquotedSpecials(const std::string& command) {
  std::vector<std::string> found;
  char quote = 0;
  std::string word;
  bool special = false;
  for (const char c : command + " ") {
    if (quote != 0) {
      if (c == quote) quote = 0;
      word.push_back(c);
    } else if (c == '\'' || c == '"') {
      quote = c;
      word.push_back(c);
    } else if (c == ' ') {
      if (special) found.push_back(word);
      word.clear();
      special = false;
    } else {
      special = special || c == '\\' || c == '*' || c == '?';
      word.push_back(c);
    }
  }
  return found;
}

TEST(TapeDocs, EveryTapeCommandToTypeIsQuotedForALinuxShell) {
  std::size_t commands = 0;
  for (const char* document :
       {"README.md", "doc/TAPE.1", "doc/quorl.1", "doc/examples/QUORL2.CFG"}) {
    const bool roff = std::string(document).ends_with(".1");
    for (const std::string& raw : Lines(document)) {
      const std::string command = TapeCommand(roff ? FromRoff(raw) : raw);
      if (command.empty()) continue;
      ++commands;
      EXPECT_EQ(UnquotedSpecials(command), std::vector<std::string>{})
          << document << ": " << command;
    }
  }
  EXPECT_GE(commands, 10u) << "the documents give the commands";
}

}  // namespace
}  // namespace quorl::testing
