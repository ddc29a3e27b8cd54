/*
 * Builds the BBS's fixed-size binary records from plain spec structs and writes them to files. A
 * Make function fills one record, placing each value at the field named in records. Single-record
 * files go through WriteRecord; list files run their specs through MakeAll, join the results with
 * RecordBytes and hand them to WriteFileBytes. Records keep the order of the vector, so an entry's
 * position decides its record number.
 */
#include "door/bbs_writer.h"

#include <fstream>
#include <stdexcept>

namespace quorl::bbswriter {

namespace {

// Text fields the BBS leaves unused are blanks, not zeros, as the BBS writes them.
template <std::size_t N>
records::Record<N> BlankRecord() {
  records::Record<N> record;
  // The fill covers number fields too: a 16-bit number left unset would read as 0x2020, which is
  // 8224.
  record.Bytes.fill(' ');
  return record;
}

template <typename Spec, typename Make>
auto MakeAll(const std::vector<Spec>& specs, Make make) {
  // The operand of decltype is not evaluated, so front() is not called on an empty vector; the
  // result is then an empty list.
  std::vector<decltype(make(specs.front()))> list;
  list.reserve(specs.size());
  for (const Spec& spec : specs) list.push_back(make(spec));
  return list;
}

}  // namespace

records::SysPathsRecord MakeSysPaths(const SysPathsSpec& spec) {
  namespace f = records::syspaths;
  // Bytes that the four paths do not cover keep their blanks.
  auto record = BlankRecord<records::SysPathsRecord::Size>();
  records::SetText(record, f::DataDir, spec.DataDir);
  records::SetText(record, f::TextDir, spec.TextDir);
  records::SetText(record, f::NodeDir, spec.NodeDir);
  records::SetText(record, f::SysPath9, spec.SysPath9);
  return record;
}

records::MainConfigRecord MakeMainConfig(const MainConfigSpec& spec) {
  namespace f = records::mainconfig;
  // Not a BlankRecord: numbers sit among the texts here, and blanks in a number would read as a
  // value.
  records::MainConfigRecord record;
  records::SetText(record, f::BbsName, spec.BbsName);
  records::SetText(record, f::SysopName, spec.SysopName);
  records::Set(record, f::IdleTimeout, spec.IdleTimeout);
  records::SetText(record, f::PressKeyPrompt, spec.PressKeyPrompt);
  records::Set(record, f::RemoteSysop, spec.RemoteSysop);
  records::Set(record, f::CommDriver, spec.CommDriver);
  records::Set(record, f::NodeCount, spec.NodeCount);
  records::Set(record, f::ReleaseTimeSlices, spec.ReleaseTimeSlices);
  return record;
}

// ReadChannelRecord reads this back. Flow control 0, 1 and 2 mean off, on and slow, and a port
// number above 8 makes the door use its channel driver whatever CommDriver the main configuration
// holds.
records::ChannelRecord MakeChannel(const ChannelSpec& spec) {
  namespace f = records::channel;
  records::ChannelRecord record;
  records::Set(record, f::PortSpeed, spec.PortSpeed);
  records::Set(record, f::FlowControl, spec.FlowControl);
  records::Set(record, f::PortNumber, spec.PortNumber);
  records::Set(record, f::UartBase, spec.UartBase);
  records::Set(record, f::UartIrq, spec.UartIrq);
  return record;
}

records::CallerRecord MakeCaller(const CallerSpec& spec) {
  namespace f = records::caller;
  records::CallerRecord record;
  records::SetText(record, f::CallerName, spec.Name);
  records::SetText(record, f::CallerName2, spec.Name2);
  records::SetText(record, f::CallerInfo, spec.Info);
  records::Set(record, f::PageLength, spec.PageLength);
  records::Set(record, f::SecurityLevel, spec.SecurityLevel);
  records::SetText(record, f::LastCallDate, spec.LastCallDate);
  records::Set(record, f::DailyMinutes, spec.DailyMinutes);
  records::Set(record, f::MinutesUsedToday, spec.MinutesUsedToday);
  records::Set(record, f::GraphicsMode, spec.GraphicsMode);
  records::Set(record, f::TextColourNumber, spec.TextColourNumber);
  records::Set(record, f::PromptColourNumber, spec.PromptColourNumber);
  records::Set(record, f::InputColourNumber, spec.InputColourNumber);
  records::Set(record, f::RuleColourNumber, spec.RuleColourNumber);
  records::SetText(record, f::DefaultProtocol, spec.DefaultProtocol);
  return record;
}

records::NodeRecord MakeNode(const NodeSpec& spec) {
  namespace f = records::node;
  records::NodeRecord record;
  records::Set(record, f::NodeSpeed, spec.NodeSpeed);
  records::SetText(record, f::NodeAction, spec.Action);
  records::Set(record, f::NodeCallerNumber, spec.CallerNumber);
  records::SetText(record, f::NodeCallerName, spec.CallerName);
  records::Set(record, f::NodeLogonMinute, spec.LogonMinute);
  records::Set(record, f::NodeStatus, spec.Status);
  records::SetText(record, f::StartText, spec.StartText);
  records::SetText(record, f::NodeRecordDate, spec.RecordDate);
  records::Set(record, f::NodeFlags, spec.Flags);
  return record;
}

// The door's own settings file limits a protocol's name to 23 characters and its command to 48,
// the widths of these records; this function does not measure either.
records::ProtocolRecord MakeProtocol(const ProtocolSpec& spec) {
  namespace f = records::protocol;
  records::ProtocolRecord record;
  records::SetText(record, f::Key, spec.Key);
  records::SetText(record, f::Name, spec.Name);
  records::Set(record, f::ProtocolFlag, spec.Flag);
  records::SetText(record, f::Command, spec.Command);
  return record;
}

// Replaces the whole file, creating its directories first. A bare file name has no parent, and
// create_directories is not called with an empty path. Throws runtime_error on failure.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps a record byte that equals a line feed from being expanded on Windows, which
  // would shift every field after it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only now. The test below therefore comes
  // after it, and also catches a failed open or write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteSysPaths(const std::filesystem::path& file, const SysPathsSpec& spec) {
  WriteRecord(file, MakeSysPaths(spec));
}

void WriteMainConfig(const std::filesystem::path& file, const MainConfigSpec& spec) {
  WriteRecord(file, MakeMainConfig(spec));
}

// OpenUserFile counts callers by dividing the file's length by the record size, so an empty vector
// gives a file with no callers.
void WriteUserFile(const std::filesystem::path& file, const std::vector<CallerSpec>& callers) {
  WriteFileBytes(file, RecordBytes(MakeAll(callers, MakeCaller)));
}

void WriteControl(const std::filesystem::path& file, const std::vector<NodeSpec>& nodes) {
  WriteFileBytes(file, RecordBytes(MakeAll(nodes, MakeNode)));
}

// Node n uses record n, counted from 1: channels[0] belongs to node 1, and with three entries the
// door refuses node 4.
void WriteChannels(const std::filesystem::path& file, const std::vector<ChannelSpec>& channels) {
  WriteFileBytes(file, RecordBytes(MakeAll(channels, MakeChannel)));
}

void WriteDownloads(const std::filesystem::path& file, const std::vector<ProtocolSpec>& protocols) {
  WriteFileBytes(file, RecordBytes(MakeAll(protocols, MakeProtocol)));
}

}  // namespace quorl::bbswriter
