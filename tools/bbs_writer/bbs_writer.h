#pragma once
// Builds the BBS's binary records from named values and writes whole BBS files to host
// paths. Used for test fixtures and for making a demonstration BBS; the door itself only
// ever changes records in place. The layouts are the same field tables the door reads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "door/records.h"

namespace quorl::bbswriter {

// syspaths.cfg: directories written without a trailing backslash; unnamed entries blank.
struct SysPathsSpec {
  std::string DataDir;   // entry 3
  std::string TextDir;   // entry 5
  std::string NodeDir;   // entry 6
  std::string SysPath9;  // entry 9
};

struct MainConfigSpec {
  std::string BbsName = "QUORL TEST BBS";
  std::string SysopName = "The Sysop";
  int32_t IdleTimeout = 300;
  std::string PressKeyPrompt = "Press any key";
  int16_t RemoteSysop = 0;
  int16_t CommDriver = 0;
  int16_t NodeCount = 4;
  int16_t ReleaseTimeSlices = 0;
};

struct ChannelSpec {
  int32_t PortSpeed = 38400;
  int16_t FlowControl = 1;
  int16_t PortNumber = 1;
  uint16_t UartBase = 0x3F8;
  uint16_t UartIrq = 4;
};

struct CallerSpec {
  std::string Name = "TEST CALLER";
  std::string Name2;
  std::string Info;
  int16_t PageLength = 24;
  int16_t SecurityLevel = 10;
  std::string LastCallDate = "900101";
  int16_t DailyMinutes = 60;
  int16_t MinutesUsedToday = 0;
  int16_t GraphicsMode = 1;
  uint8_t TextColourNumber = 1;
  uint8_t PromptColourNumber = 2;
  uint8_t InputColourNumber = 3;
  uint8_t RuleColourNumber = 4;
  std::string DefaultProtocol;
};

// One node's record as the BBS leaves it while a caller is on.
struct NodeSpec {
  int32_t NodeSpeed = 0;  // 0 local log-on, -1 node not in use
  std::string Action;
  int32_t CallerNumber = 1;
  std::string CallerName;
  int16_t LogonMinute = 0;
  int16_t Status = 0;
  std::string StartText;
  std::string RecordDate = "900101";
  int16_t Flags = 0;
};

struct ProtocolSpec {
  std::string Key;
  std::string Name;
  uint8_t Flag = 0;
  std::string Command;
};

records::SysPathsRecord MakeSysPaths(const SysPathsSpec& fields);
records::MainConfigRecord MakeMainConfig(const MainConfigSpec& fields);
records::ChannelRecord MakeChannel(const ChannelSpec& fields);
records::CallerRecord MakeCaller(const CallerSpec& fields);
records::NodeRecord MakeNode(const NodeSpec& fields);
records::ProtocolRecord MakeProtocol(const ProtocolSpec& fields);

// Replaces the file with the given bytes, creating its directories. Throws
// std::runtime_error when the file cannot be written.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

// The records back to back, as the BBS stores them.
template <std::size_t N>
std::string RecordBytes(const std::vector<records::Record<N>>& list) {
  std::string bytes;
  bytes.reserve(list.size() * N);
  for (const auto& record : list) bytes.append(record.Bytes.data(), N);
  return bytes;
}

template <std::size_t N>
void WriteRecords(const std::filesystem::path& file, const std::vector<records::Record<N>>& list) {
  WriteFileBytes(file, RecordBytes(list));
}

template <std::size_t N>
void WriteRecord(const std::filesystem::path& file, const records::Record<N>& record) {
  WriteFileBytes(file, std::string_view(record.Bytes.data(), N));
}

// Whole files from their field values: syspaths.cfg and MAIN.CFG hold one record; userfile.dat,
// control.dat (record 1 is node 0), channels.cfg (record 1 is node 1) and download.cfg
// one record per entry.
void WriteSysPaths(const std::filesystem::path& file, const SysPathsSpec& fields);
void WriteMainConfig(const std::filesystem::path& file, const MainConfigSpec& fields);
void WriteUserFile(const std::filesystem::path& file, const std::vector<CallerSpec>& callers);
void WriteControl(const std::filesystem::path& file, const std::vector<NodeSpec>& nodes);
void WriteChannels(const std::filesystem::path& file, const std::vector<ChannelSpec>& channels);
void WriteDownloads(const std::filesystem::path& file, const std::vector<ProtocolSpec>& protocols);

}  // namespace quorl::bbswriter
