#include "door/node_control.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "platform/files.h"

namespace quorl {

namespace {

constexpr int64_t kNodeSize = static_cast<int64_t>(records::NodeRecord::Size);

// The record the BBS expects for a node nobody has used yet. Bytes the BBS leaves
// unnamed stay zero.
records::NodeRecord InitialNodeRecord() {
  namespace f = records::node;
  records::NodeRecord record;
  records::Set(record, f::NodeSpeed, int32_t{-1});
  records::SetText(record, f::NodeAction, "");
  records::Set(record, f::NodeCallerNumber, int32_t{0});
  records::SetText(record, f::NodeCallerName, "");
  records::Set(record, f::NodeLogonMinute, int16_t{0});
  records::Set(record, f::Unnamed66, int16_t{0});
  records::Set(record, f::NodeStatus, int16_t{0});
  records::SetText(record, f::StartText, "START");
  records::SetText(record, f::NodeRecordDate, "900101");
  records::Set(record, f::Unnamed88, int16_t{0});
  records::Set(record, f::NodeFlags, int16_t{0});
  return record;
}

}  // namespace

int16_t OpenNodeFile(DoorState& s) {
  s.NodeFile =
      s.host.Files->OpenRecords(s.NodeDir + "control.dat", platform::OpenMode::ReadWriteCreate);
  int64_t count = s.NodeFile->Length() / kNodeSize;
  int64_t wanted = int64_t{records::Get(s.MainConfig, records::mainconfig::NodeCount)} + 1;
  if (count >= wanted) {
    return static_cast<int16_t>(std::min<int64_t>(count, std::numeric_limits<int16_t>::max()));
  }
  // Only the missing records are initialised: rewriting the whole file would wipe the
  // records of nodes that have callers on them right now. A partial record at the end
  // is overwritten by the first new one.
  const records::NodeRecord initial = InitialNodeRecord();
  std::vector<char> added;
  added.reserve(static_cast<std::size_t>((wanted - count) * kNodeSize));
  for (int64_t n = count + 1; n <= wanted; ++n) {
    added.insert(added.end(), initial.Bytes.begin(), initial.Bytes.end());
  }
  // All of them in one write, and on failure (a full disk) none: the BBS must never find
  // a record cut short, nor a file longer than it was with nothing valid in the rest.
  const int64_t length = s.NodeFile->Length();
  try {
    s.NodeFile->WriteBytes(count + 1, records::NodeRecord::Size, 0, added);
  } catch (const platform::FileError&) {
    s.NodeFile->Truncate(length);
    throw;
  }
  return static_cast<int16_t>(wanted);
}

void ReadNodeRecord(DoorState& s) {
  assert(s.NodeFile && "ReadNodeRecord needs OpenNodeFile first");
  s.NodeFile->ReadRecord(int64_t{s.NodeNumber} + 1, s.Node.Bytes);
}

void CloseNodeFile(DoorState& s) {
  s.NodeFile.reset();
}

RecordUpdate UpdateNodeRecord(DoorState& s,
                              const std::function<void(records::NodeRecord&)>& change) {
  // Under another BBS the node has no record here: nothing to write, nothing changes.
  if (s.DropFileMode()) return RecordUpdate::Written;
  OpenNodeFile(s);
  const RecordUpdate result = UpdateRecord(*s.NodeFile, int64_t{s.NodeNumber} + 1, s.Node, change);
  CloseNodeFile(s);
  return result;
}

RecordUpdate SetNodeAction(DoorState& s, std::string_view action) {
  return UpdateNodeRecord(s, [action](records::NodeRecord& record) {
    records::SetText(record, records::node::NodeAction, action);
  });
}

}  // namespace quorl
