// Archive volumes: any tar, cpio, zip, 7-Zip or ISO 9660 file under any compression,
// known by its content. Other formats libarchive reads (an mtree text, a raw stream) are
// no backups and are refused.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "backend.h"
#include "failure.h"
#include "member_names.h"
#include "pending_file.h"

namespace quorl::tape {
namespace {

constexpr const char* kKinds = "a tar, cpio, zip, 7-Zip or ISO 9660 archive";

// One pass over an archive.
class ArchiveReader {
 public:
  explicit ArchiveReader(const std::string& path) : path_(path) {
    archive_read_support_filter_all(Get());
    archive_read_support_format_tar(Get());
    archive_read_support_format_cpio(Get());
    archive_read_support_format_zip(Get());
    archive_read_support_format_7zip(Get());
    archive_read_support_format_iso9660(Get());
    if (archive_read_open_filename(Get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) Fail();
  }

  // The next entry, or nullptr at the end.
  archive_entry* Next() {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(Get(), &entry);
    if (status == ARCHIVE_EOF) return nullptr;
    if (status < ARCHIVE_WARN) Fail();
    return entry;
  }

  // Copies the current entry's data into the file. libarchive checks a zip member's CRC
  // at its end and reports a mismatch as an error here.
  void CopyData(PendingFile& file) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      const la_ssize_t got = archive_read_data(Get(), buffer.data(), buffer.size());
      if (got == 0) return;
      if (got < 0) Fail();
      file.Write(buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  archive* Get() const { return archive_.get(); }

  [[noreturn]] void Fail() const {
    // No format recognised: the file is no backup volume at all.
    if (archive_format(Get()) == 0) throw Failure{"volume file " + path_ + " is not " + kKinds};
    const char* text = archive_error_string(Get());
    throw Failure{"cannot read volume " + path_ + ": " + (text != nullptr ? text : "error")};
  }

  std::string path_;
  // Freed also when the constructor throws.
  std::unique_ptr<archive, int (*)(archive*)> archive_{archive_read_new(), archive_read_free};
};

struct Entry {
  std::size_t Index;       // position in the archive, counting every entry
  std::string Name;        // normalised
  std::string LinkTarget;  // normalised name of a hard link's target, else empty
  std::uint64_t Size;
  std::int64_t Modified;
};

// The regular files of an archive, in archive order, every entry of each.
std::vector<Entry> ReadEntries(const std::string& path) {
  ArchiveReader reader(path);
  std::vector<Entry> entries;
  std::size_t index = 0;
  while (archive_entry* entry = reader.Next()) {
    const char* name = archive_entry_pathname(entry);
    const char* link = archive_entry_hardlink(entry);
    // A hard link entry carries no file type of its own; its target is a regular file.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG ||
                         (archive_entry_filetype(entry) == 0 && link != nullptr);
    // A name with a ".." component cannot be restored (a caller's name may hold none),
    // so it is not listed either.
    if (name != nullptr && regular && !NormaliseMember(name).ClimbsOut) {
      entries.push_back({index, NormaliseMember(name).Path,
                         link != nullptr ? NormaliseMember(link).Path : std::string(),
                         static_cast<std::uint64_t>(archive_entry_size(entry)),
                         archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0});
    }
    ++index;
  }
  return entries;
}

// The entry that holds the data of entry `chosen`: a hard link's data is in the last
// earlier entry of its target's name. Null when the target is missing.
const Entry* DataEntry(const std::vector<Entry>& entries, const Entry* chosen) {
  for (int hops = 0; chosen != nullptr && !chosen->LinkTarget.empty(); ++hops) {
    const Entry* target = nullptr;
    for (const Entry& candidate : entries) {
      if (candidate.Index >= chosen->Index) break;
      if (candidate.Name == chosen->LinkTarget) target = &candidate;
    }
    chosen = hops < 64 ? target : nullptr;
  }
  return chosen;
}

class ArchiveBackend : public Backend {
 public:
  explicit ArchiveBackend(std::string path) : path_(std::move(path)) {}

  std::string Probe() override {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0 || access(path_.c_str(), R_OK) != 0) {
      throw Failure{"cannot read volume " + path_ + ": " + std::strerror(errno)};
    }
    return "archive " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " +
           std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
  }

  // The volume's format is known and its first entry can be read.
  void Check() override {
    Probe();
    ArchiveReader reader(path_);
    reader.Next();
  }

  // A tar that was appended to holds a name more than once: it is listed once, where it
  // first came, with the newest entry's size and date.
  std::vector<MemberInfo> List() override {
    const std::vector<Entry> entries = ReadEntries(path_);
    std::vector<MemberInfo> members;
    std::unordered_map<std::string, std::size_t> position;
    for (const Entry& entry : entries) {
      const Entry* data = DataEntry(entries, &entry);
      const MemberInfo info{entry.Name, data != nullptr ? data->Size : 0, entry.Modified};
      const auto [it, added] = position.emplace(entry.Name, members.size());
      if (added) {
        members.push_back(info);
      } else {
        members[it->second] = info;
      }
    }
    return members;
  }

  void Restore(const MemberInfo& member, PendingFile& file) override {
    const std::vector<Entry> entries = ReadEntries(path_);
    // Of several entries with the name, the last is the newest.
    const Entry* chosen = nullptr;
    for (const Entry& entry : entries) {
      if (entry.Name == member.Path) chosen = &entry;
    }
    if (chosen == nullptr) throw Failure{"volume " + path_ + " changed while reading"};
    chosen = DataEntry(entries, chosen);
    if (chosen == nullptr) {
      throw Failure{DosForm(member.Path) + " is a link to a file missing from volume " + path_};
    }
    ArchiveReader reader(path_);
    for (std::size_t index = 0;; ++index) {
      archive_entry* entry = reader.Next();
      if (entry == nullptr) throw Failure{"volume " + path_ + " changed while reading"};
      if (index != chosen->Index) continue;
      if (archive_entry_size_is_set(entry)) {
        file.Expect(static_cast<std::uint64_t>(archive_entry_size(entry)));
      }
      reader.CopyData(file);
      if (archive_entry_mtime_is_set(entry)) {
        file.SetModified(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
      }
      return;
    }
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Backend> MakeArchiveBackend(std::string path) {
  return std::make_unique<ArchiveBackend>(std::move(path));
}

bool IsReadableArchive(const std::string& path) {
  try {
    ArchiveReader reader(path);
    reader.Next();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace quorl::tape
