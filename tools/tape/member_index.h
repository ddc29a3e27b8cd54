#pragma once
// The index of a volume: its files with size and date, kept in the cache directory
// (QUORL_TAPE_CACHE, else $XDG_CACHE_HOME/quorl, else ~/.cache/quorl) so that FIND and
// LIST need not read a large archive or ask a repository every time. It is rebuilt when
// the volume's identity (what Backend::Probe returns) changes. It is a cache only: when
// it is missing, stale, damaged or unwritable the volume is listed afresh, with the same
// result. A cache directory that another user owns or may write to is not used at all: an
// index read from it could be made to say anything.
//
// Layout, so that a search is one pass over the names in upper case:
//   "QUORL-TAPE-INDEX 1\n" <volume path>"\n" <identity>"\n" <count>"\n" <blob size>"\n"
//   zero padding to 8 bytes, then uint64 sizes[count], int64 dates[count],
//   uint64 starts[count + 1], the DOS-form paths ("\n" after each), the same in upper case.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace quorl::tape {

class MemberIndex {
 public:
  // The index of a volume, from the cache when it is current, else from the backend's
  // listing (and then written to the cache). identity: what the backend's Probe gave.
  static std::unique_ptr<MemberIndex> For(const std::string& volumePath,
                                          const std::string& identity, Backend& backend);

  // An index held in memory, or null when the bytes are not a whole, consistent index of
  // this volume in this state (for the fuzz target and the tests of the reader).
  static std::unique_ptr<MemberIndex> FromBytes(std::string bytes, std::string_view volumePath,
                                                std::string_view identity);
  bool StartsAreSound() const;
  bool NamesAreSound() const;

  // The cache directory, or "" when none can be named.
  static std::string CacheDirectory();

  ~MemberIndex();
  MemberIndex(const MemberIndex&) = delete;
  MemberIndex& operator=(const MemberIndex&) = delete;

  std::size_t Count() const { return count_; }
  // The DOS-form path, without a leading "\".
  std::string_view Path(std::size_t i) const;
  std::uint64_t Size(std::size_t i) const;
  std::int64_t Modified(std::size_t i) const;
  // Every path in upper case, "\n" after each.
  std::string_view UpperNames() const { return {upper_, blobSize_}; }
  // The member whose upper-case path holds the byte at this offset of UpperNames.
  std::size_t MemberAt(std::size_t offset) const;
  std::size_t Start(std::size_t i) const;
  // The members as the backend names them ("/" separators).
  std::vector<MemberInfo> Members() const;

 private:
  MemberIndex() = default;
  // Reads the layout from bytes held in memory or mapped; false when they are no index
  // of this volume in this state. Every count, offset and length is checked against the
  // bytes there are, so a damaged file is refused (and rebuilt), never followed.
  bool Attach(const char* data, std::size_t size, std::string_view volumePath,
              std::string_view identity);

  std::string owned_;       // an index built in memory
  void* mapped_ = nullptr;  // an index read from the cache
  std::size_t mappedSize_ = 0;
  std::size_t count_ = 0;
  std::size_t blobSize_ = 0;
  // The three arrays, read with memcpy: the bytes need not be aligned.
  const char* sizes_ = nullptr;
  const char* dates_ = nullptr;
  const char* starts_ = nullptr;
  const char* paths_ = nullptr;
  const char* upper_ = nullptr;
};

}  // namespace quorl::tape
