#pragma once
// One kind of volume: an archive file, a directory, a restic snapshot or a borg archive.
// Every kind answers the same four questions: is the volume there and in what state
// (probe), what files it holds (list), which of them a caller's name means (find), and
// the data of one of them (restore).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::tape {

class PendingFile;

// A regular file of a volume.
struct MemberInfo {
  std::string Path;           // as the volume stores it, "/" separated, normalised
  std::uint64_t Size = 0;     // bytes
  std::int64_t Modified = 0;  // seconds since the epoch, 0 when unknown
};

// The volume's files, produced only when asked (they may come from the index).
using Listing = std::function<const std::vector<MemberInfo>&()>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Checks the volume can be read and returns what identifies its present content: the
  // index of the volume is kept while this stays the same. Empty: never indexed.
  virtual std::string Probe() = 0;

  // The regular files, each name once, in the volume's order.
  virtual std::vector<MemberInfo> List() = 0;

  // The same files one after the other, for a volume that is never indexed (Probe gives
  // ""): a kind that can list without holding every name overrides it.
  virtual void ForEach(const std::function<void(const MemberInfo&)>& each);

  // Opens the volume as a restore would (a repository's password included) and writes
  // nothing; throws a Failure saying why it cannot.
  virtual void Check() { Probe(); }

  // The file a caller's name (normalised, any case) means: the exact name first, else
  // the first in byte order among those equal without regard to case.
  virtual std::optional<MemberInfo> Find(std::string_view wanted, const Listing& listing);

  // Writes the member's data into the file and says what size to expect.
  virtual void Restore(const MemberInfo& member, PendingFile& file) = 0;
};

// The name in a listing that a caller's name means, as Find describes.
std::optional<MemberInfo> FindInListing(std::string_view wanted,
                                        const std::vector<MemberInfo>& listing);

// The kinds, each in its own file. A volume file is the host path of the archive,
// directory, or restic or borg volume description.
std::unique_ptr<Backend> MakeArchiveBackend(std::string path);
std::unique_ptr<Backend> MakeDirectoryBackend(std::string path);
std::unique_ptr<Backend> MakeResticBackend(std::string volumeFile);
std::unique_ptr<Backend> MakeBorgBackend(std::string volumeFile);

// Whether a file is an archive of a kind the archive backend reads, by its content.
bool IsReadableArchive(const std::string& path);

}  // namespace quorl::tape
