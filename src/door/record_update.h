#pragma once
// Read-change-write of one record of a shared record file. The BBS and the other nodes
// write the same files at any time, so the record is read again right before the
// change, and only the bytes the change touched go back: a field another writer changed
// in between survives, and a record the file no longer holds is never written anew.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "door/records.h"
#include "platform/files.h"

namespace quorl {

enum class RecordUpdate {
  Written,  // the record was there; the changed bytes are in the file
  Gone,     // the file no longer holds the whole record: nothing was written
};

// Reads record n, applies the change to it, writes each run of changed bytes, and
// leaves the record as changed in `record`. When the record is gone, `record` keeps what
// it held.
template <std::size_t N>
RecordUpdate UpdateRecord(platform::RecordFile& file, int64_t n, records::Record<N>& record,
                          const std::function<void(records::Record<N>&)>& change) {
  constexpr auto kSize = static_cast<int64_t>(N);
  if (n < 1 || file.Length() / kSize < n) return RecordUpdate::Gone;
  records::Record<N> fresh;
  file.ReadRecord(n, fresh.Bytes);
  records::Record<N> changed = fresh;
  change(changed);
  std::size_t i = 0;
  while (i < N) {
    if (changed.Bytes[i] == fresh.Bytes[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < N && changed.Bytes[end] != fresh.Bytes[end]) ++end;
    file.WriteBytes(n, N, i, std::span<const char>(changed.Bytes.data() + i, end - i));
    i = end;
  }
  record = changed;
  return RecordUpdate::Written;
}

}  // namespace quorl
