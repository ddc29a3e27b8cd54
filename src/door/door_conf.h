#pragma once
// quorl.conf: the door's own settings for a visit started from a drop file, standing in
// for what the BBS's files give otherwise. `key = value` lines; a line whose first
// non-blank is "#" is a comment. Every key has a default, so the file may be missing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ConfProtocol {
  std::string Key;  // one character, upper case
  std::string Name;
  std::string Command;
};

struct DoorConf {
  std::optional<std::string> BbsName;    // unset: the drop file's, else "the BBS"
  std::optional<std::string> SysopName;  // unset: the drop file's, else "Sysop"
  int32_t IdleSeconds = 300;             // raised to 90 when below
  std::string PressKeyPrompt = "[Press any key]";
  uint8_t TextColour = 30;
  uint8_t PromptColour = 2;
  uint8_t InputColour = 1;
  uint8_t RuleColour = 9;
  std::optional<int16_t> PageLength;  // unset: the drop file's
  std::string TextDir;                // "": the door's directory
  std::string SysPath9;
  std::string Log;  // "": no activity log
  std::vector<ConfProtocol> Protocols;
};

// The protocol when the file names none.
ConfProtocol DefaultConfProtocol();

struct ConfProblem {
  int Line = 0;
  std::string Key;  // empty when the line has no key
  std::string Reason;
};

constexpr std::size_t kConfLines = 1000;
constexpr std::size_t kConfLineBytes = 512;
constexpr std::size_t kConfProtocols = 20;

// False with the first problem: an unknown key, a value out of range, a line without "=".
bool ReadDoorConf(const std::vector<std::string>& lines, DoorConf& conf, ConfProblem& problem);

}  // namespace quorl
