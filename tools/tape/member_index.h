#pragma once
// The index of a volume: its files with size and date, kept in the cache directory
// (QUORL_TAPE_CACHE, else $XDG_CACHE_HOME/quorl, else ~/.cache/quorl) so that FIND and
// LIST need not read a large archive or ask a repository every time. It is rebuilt when
// the volume's identity (what Backend::Probe returns) changes. It is a cache only: when
// it is missing, stale or unwritable the volume is listed afresh, with the same result.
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

  // The cache directory, or "" when none can be named.
  static std::string CacheDirectory();

  ~MemberIndex();
  MemberIndex(const MemberIndex&) = delete;
  MemberIndex& operator=(const MemberIndex&) = delete;

  std::size_t Count() const { return count_; }
  // The DOS-form path, without a leading "\".
  std::string_view Path(std::size_t i) const;
  std::uint64_t Size(std::size_t i) const { return sizes_[i]; }
  std::int64_t Modified(std::size_t i) const { return dates_[i]; }
  // Every path in upper case, "\n" after each.
  std::string_view UpperNames() const { return {upper_, blobSize_}; }
  // The member whose upper-case path holds the byte at this offset of UpperNames.
  std::size_t MemberAt(std::size_t offset) const;
  std::size_t Start(std::size_t i) const { return starts_[i]; }
  // The members as the backend names them ("/" separators).
  std::vector<MemberInfo> Members() const;

 private:
  MemberIndex() = default;
  // Reads the layout from bytes held in memory or mapped; false when they are no index
  // of this volume in this state.
  bool Attach(const char* data, std::size_t size, std::string_view volumePath,
              std::string_view identity);

  std::string owned_;       // an index built in memory
  void* mapped_ = nullptr;  // an index read from the cache
  std::size_t mappedSize_ = 0;
  std::size_t count_ = 0;
  std::size_t blobSize_ = 0;
  const std::uint64_t* sizes_ = nullptr;
  const std::int64_t* dates_ = nullptr;
  const std::uint64_t* starts_ = nullptr;
  const char* paths_ = nullptr;
  const char* upper_ = nullptr;
};

}  // namespace quorl::tape
