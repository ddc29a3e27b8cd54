#pragma once
// The drop files other BBSes write for a door (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
// CHAIN.TXT): which kind a file name is, and the facts of the visit read from the file's
// lines. Pure text in, facts out; finding and reading the file is the start-up's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

enum class DropKind { Door32, DoorSys, DorInfo, ChainTxt };

// How the caller is reached, as the drop file says.
enum class DropLine {
  Local,     // no caller line: the sysop at the console
  Terminal,  // DOOR32.SYS type 1: an inherited terminal descriptor
  Telnet,    // DOOR32.SYS type 2: an inherited socket, spoken as telnet
  ComPort,   // a COMn port of the other drop files
};

struct DropFacts {
  DropKind Kind = DropKind::Door32;
  DropLine Line = DropLine::Local;
  int Descriptor = -1;  // DOOR32.SYS line 2
  int ComPort = 0;      // the n of COMn
  int32_t Speed = 0;
  std::string BbsName;  // empty: the file names none
  std::string SysopName;
  std::string CallerName;   // the real name, else the alias
  std::string CallerAlias;  // empty when the file gives none
  std::string CallerInfo;   // the caller's location
  int32_t CallerRecordNumber = 0;
  int16_t SecurityLevel = 0;
  int16_t MinutesLeft = 0;
  bool Ansi = false;
  int16_t PageLength = 24;
  int16_t Node = -1;  // -1: the file gives none
  std::string DefaultProtocol;
};

// The line of the file that could not be used and what it should have held.
struct DropProblem {
  int Line = 0;
  std::string Expected;
};

// The most lines a drop file is read for, and the most bytes kept of one line.
constexpr std::size_t kDropFileLines = 64;
constexpr std::size_t kDropLineBytes = 128;

// The kind a file name (without directory) is, in any case; DORINFO1.DEF to DORINFO9.DEF
// and DORINFOn.DEF for a node number n. nodeFromName gets that n (else -1).
std::optional<DropKind> DropKindOfName(std::string_view name, int& nodeFromName);

// Reads the facts from the file's lines (line ends and trailing blanks already gone).
// False, with the problem, when a line that is needed is missing or not what it should be.
bool ReadDropFacts(DropKind kind, const std::vector<std::string>& lines, DropFacts& facts,
                   DropProblem& problem);

}  // namespace quorl
