/*
 * Turns plain structs of named values into the fixed-size binary records of a BBS and writes them
 * out as whole files. Each Make function starts from a fresh record and puts its values in through
 * the field tables of door/records.h. The Write functions build the records, join them back to
 * back where there are several, and hand the bytes to WriteFileBytes, the one place that touches
 * the disk. A file made from a list keeps the order of its vector, and that order gives a record
 * its number. Nothing is remembered between calls, and a file is replaced as a whole.
 */
#include "bbs_writer/bbs_writer.h"

#include <fstream>
#include <stdexcept>

namespace quorl::bbswriter {

namespace {

// Text fields the BBS leaves unused are blanks, not zeros, as the BBS writes them.
template <std::size_t N>
records::Record<N> BlankRecord() {
  records::Record<N> record;
  record.Bytes.fill(' ');
  return record;
}

// Element i of the result is made from element i of the list. The operand of decltype is not
// evaluated, so front() does no harm on an empty list; such a list gives no records and in the end
// a file of length 0.
template <typename Values, typename Make>
auto MakeAll(const std::vector<Values>& list, Make make) {
  std::vector<decltype(make(list.front()))> made;
  made.reserve(list.size());
  for (const Values& fields : list) made.push_back(make(fields));
  return made;
}

}  // namespace

records::SysPathsRecord MakeSysPaths(const SysPathsSpec& fields) {
  namespace f = records::syspaths;
  // The blank fill has to come before the fields are set, because it overwrites the whole record.
  // It is what remains in the entries SysPathsSpec has no member for.
  auto record = BlankRecord<records::SysPathsRecord::Size>();
  records::SetText(record, f::DataDir, fields.DataDir);
  records::SetText(record, f::TextDir, fields.TextDir);
  records::SetText(record, f::NodeDir, fields.NodeDir);
  records::SetText(record, f::SysPath9, fields.SysPath9);
  return record;
}

records::MainConfigRecord MakeMainConfig(const MainConfigSpec& fields) {
  namespace f = records::mainconfig;
  records::MainConfigRecord record;
  records::SetText(record, f::BbsName, fields.BbsName);
  records::SetText(record, f::SysopName, fields.SysopName);
  records::Set(record, f::IdleTimeout, fields.IdleTimeout);
  records::SetText(record, f::PressKeyPrompt, fields.PressKeyPrompt);
  records::Set(record, f::RemoteSysop, fields.RemoteSysop);
  records::Set(record, f::CommDriver, fields.CommDriver);
  // Not checked against the other files: whoever writes channels.cfg and control.dat has to give
  // them a number of records that fits this count.
  records::Set(record, f::NodeCount, fields.NodeCount);
  records::Set(record, f::ReleaseTimeSlices, fields.ReleaseTimeSlices);
  return record;
}

records::ChannelRecord MakeChannel(const ChannelSpec& fields) {
  namespace f = records::channel;
  records::ChannelRecord record;
  records::Set(record, f::PortSpeed, fields.PortSpeed);
  records::Set(record, f::FlowControl, fields.FlowControl);
  records::Set(record, f::PortNumber, fields.PortNumber);
  records::Set(record, f::UartBase, fields.UartBase);
  records::Set(record, f::UartIrq, fields.UartIrq);
  return record;
}

records::CallerRecord MakeCaller(const CallerSpec& fields) {
  namespace f = records::caller;
  records::CallerRecord record;
  records::SetText(record, f::CallerName, fields.Name);
  records::SetText(record, f::CallerName2, fields.Name2);
  records::SetText(record, f::CallerInfo, fields.Info);
  records::Set(record, f::PageLength, fields.PageLength);
  records::Set(record, f::SecurityLevel, fields.SecurityLevel);
  // Goes in as the text it is given, six digits such as 900101; nothing here checks or converts
  // the date.
  records::SetText(record, f::LastCallDate, fields.LastCallDate);
  records::Set(record, f::DailyMinutes, fields.DailyMinutes);
  records::Set(record, f::MinutesUsedToday, fields.MinutesUsedToday);
  records::Set(record, f::GraphicsMode, fields.GraphicsMode);
  records::Set(record, f::TextColourNumber, fields.TextColourNumber);
  records::Set(record, f::PromptColourNumber, fields.PromptColourNumber);
  records::Set(record, f::InputColourNumber, fields.InputColourNumber);
  records::Set(record, f::RuleColourNumber, fields.RuleColourNumber);
  records::SetText(record, f::DefaultProtocol, fields.DefaultProtocol);
  return record;
}

records::NodeRecord MakeNode(const NodeSpec& fields) {
  namespace f = records::node;
  records::NodeRecord record;
  records::Set(record, f::NodeSpeed, fields.NodeSpeed);
  records::SetText(record, f::NodeAction, fields.Action);
  records::Set(record, f::NodeCallerNumber, fields.CallerNumber);
  records::SetText(record, f::NodeCallerName, fields.CallerName);
  records::Set(record, f::NodeLogonMinute, fields.LogonMinute);
  records::Set(record, f::NodeStatus, fields.Status);
  records::SetText(record, f::StartText, fields.StartText);
  records::SetText(record, f::NodeRecordDate, fields.RecordDate);
  records::Set(record, f::NodeFlags, fields.Flags);
  return record;
}

records::ProtocolRecord MakeProtocol(const ProtocolSpec& fields) {
  namespace f = records::protocol;
  records::ProtocolRecord record;
  records::SetText(record, f::Key, fields.Key);
  records::SetText(record, f::Name, fields.Name);
  records::Set(record, f::ProtocolFlag, fields.Flag);
  records::SetText(record, f::Command, fields.Command);
  return record;
}

void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes) {
  // A bare file name such as MAIN.CFG has an empty parent path, which is no directory that could
  // be created.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because the last buffered bytes are written only here; left to the
  // destructor, a full disk would go unnoticed. A failed open or write leaves the stream in a
  // failed state too, so this one test covers all three.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteSysPaths(const std::filesystem::path& file, const SysPathsSpec& fields) {
  WriteRecord(file, MakeSysPaths(fields));
}

void WriteMainConfig(const std::filesystem::path& file, const MainConfigSpec& fields) {
  WriteRecord(file, MakeMainConfig(fields));
}

void WriteUserFile(const std::filesystem::path& file, const std::vector<CallerSpec>& callers) {
  // With N bytes to a record, caller i of the vector starts at byte i * N of the file.
  WriteFileBytes(file, RecordBytes(MakeAll(callers, MakeCaller)));
}

void WriteControl(const std::filesystem::path& file, const std::vector<NodeSpec>& nodes) {
  WriteFileBytes(file, RecordBytes(MakeAll(nodes, MakeNode)));
}

void WriteChannels(const std::filesystem::path& file, const std::vector<ChannelSpec>& channels) {
  WriteFileBytes(file, RecordBytes(MakeAll(channels, MakeChannel)));
}

void WriteDownloads(const std::filesystem::path& file, const std::vector<ProtocolSpec>& protocols) {
  WriteFileBytes(file, RecordBytes(MakeAll(protocols, MakeProtocol)));
}

}  // namespace quorl::bbswriter
