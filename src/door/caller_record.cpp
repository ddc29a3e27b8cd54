#include "door/caller_record.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "platform/files.h"

namespace quorl {

namespace {

constexpr int64_t kCallerSize = static_cast<int64_t>(records::CallerRecord::Size);

}  // namespace

int16_t OpenUserFile(DoorState& s) {
  s.UserFile = s.host.Files->OpenRecords(s.DataDir + "userfile.dat", platform::OpenMode::ReadWrite);
  // The count is 16-bit. A larger file must not wrap to a negative count, which would
  // turn every caller away; the records past 32767 are out of reach instead.
  int64_t count = s.UserFile->Length() / kCallerSize;
  return static_cast<int16_t>(std::min<int64_t>(count, std::numeric_limits<int16_t>::max()));
}

void ReadCallerRecord(DoorState& s) {
  assert(s.UserFile && "ReadCallerRecord needs OpenUserFile first");
  s.UserFile->ReadRecord(s.CallerRecordNumber, s.Caller.Bytes);
}

void CloseUserFile(DoorState& s) {
  s.UserFile.reset();
}

RecordUpdate UpdateCallerRecord(DoorState& s,
                                const std::function<void(records::CallerRecord&)>& change) {
  // A drop file's caller has no record in a file of ours: the change holds for the visit.
  if (s.DropFileMode()) {
    change(s.Caller);
    return RecordUpdate::Written;
  }
  OpenUserFile(s);
  const RecordUpdate result = UpdateRecord(*s.UserFile, s.CallerRecordNumber, s.Caller, change);
  CloseUserFile(s);
  return result;
}

}  // namespace quorl
