/*
 * Finds volumes among the entries of the directory that an environment variable names. A lookup
 * gathers the entries that fit an id, sorts them by preference and takes the first usable one; the
 * full listing does the same for each id it derives from the names. Names decide nearly
 * everything, and content is checked only for a file whose suffix tells nothing. The resulting
 * Volume holds just a path and a kind, from which Open makes the backend that reads it.
 */
#include "library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include "failure.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {
namespace {

using quorl::platform::EqualIgnoringAsciiCase;
using quorl::platform::UpperAscii;

// Lower is preferred.
enum Rank { kVolumeFile, kArchiveSuffix, kDirectory, kOtherFile, kNone };

constexpr const char* kArchiveWords[] = {"tar", "tgz",  "tbz", "tbz2", "txz", "tzst", "tlz",
                                         "taz", "cpio", "zip", "7z",   "iso", "cpgz"};

std::string Upper(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(UpperAscii(c));
  return out;
}

// What a library entry may be, from its name after the id ("" or ".suffix...").
Rank RankOf(std::string_view rest, bool directory, VolumeKind& kind) {
  // A directory counts only when its whole name is the id; "V.old/" is no candidate for V.
  if (directory) {
    kind = VolumeKind::Directory;
    return rest.empty() ? kDirectory : kNone;
  }
  kind = VolumeKind::Archive;
  if (EqualIgnoringAsciiCase(rest, ".restic")) {
    kind = VolumeKind::Restic;
    return kVolumeFile;
  }
  if (EqualIgnoringAsciiCase(rest, ".borg")) {
    kind = VolumeKind::Borg;
    return kVolumeFile;
  }
  // Tries each dot-separated word, not just the last, so that ".tar.gz" is known by "tar" and
  // ".2024.tgz" by "tgz". An empty rest skips the loop and ranks as an unknown file.
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::size_t stop = std::min(rest.find('.', start + 1), rest.size());
    const std::string_view word = rest.substr(start + 1, stop - start - 1);
    for (const char* known : kArchiveWords) {
      if (EqualIgnoringAsciiCase(word, known)) return kArchiveSuffix;
    }
    start = stop;
  }
  return kOtherFile;
}

struct Candidate {
  bool Exact;
  Rank Order;
  std::string Name;
  VolumeKind Kind;
  // Tuples compare left to right and false sorts before true, hence the negation: exact case
  // outweighs the rank. The name breaks ties, so the result does not depend on the order readdir
  // gives.
  auto Key() const { return std::make_tuple(!Exact, Order, Name); }
};

struct LibraryEntry {
  std::string Name;
  bool Directory;
};

std::vector<LibraryEntry> ReadLibrary(const std::string& library) {
  DIR* dir = opendir(library.c_str());
  if (dir == nullptr) {
    throw Failure{"cannot read the tape library " + library + ": " + std::strerror(errno) +
                  " (check QUORL_TAPE_LIBRARY)"};
  }
  std::vector<LibraryEntry> entries;
  while (dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    // stat follows symbolic links, so a link to an archive or directory counts as its target. An
    // entry that cannot be examined, such as a dangling link, is passed over without failing the
    // whole read.
    if (stat((library + "/" + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
      entries.push_back({name, S_ISDIR(info.st_mode)});
    }
  }
  closedir(dir);
  return entries;
}

// The candidates for an id, best first.
std::vector<Candidate> CandidatesFor(const std::vector<LibraryEntry>& entries,
                                     const std::string& id) {
  std::vector<Candidate> candidates;
  for (const LibraryEntry& entry : entries) {
    if (entry.Name.size() < id.size() ||
        !EqualIgnoringAsciiCase(std::string_view(entry.Name).substr(0, id.size()), id)) {
      continue;
    }
    const std::string_view rest = std::string_view(entry.Name).substr(id.size());
    // The id must end at a dot or at the end of the name: V1 fits "V1.tar" but not "V10.tar".
    if (!rest.empty() && rest[0] != '.') continue;
    VolumeKind kind{};
    const Rank rank = RankOf(rest, entry.Directory, kind);
    if (rank == kNone) continue;
    // The match above ignored case; this compares the same bytes again with case, to rank an exact
    // spelling first.
    candidates.push_back({entry.Name.compare(0, id.size(), id) == 0, rank, entry.Name, kind});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.Key() < b.Key(); });
  return candidates;
}

// The best candidate; a file of no known suffix only when its content is an archive.
std::optional<Volume> Choose(const std::string& library, const std::string& id,
                             const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates) {
    const std::string path = library + "/" + c.Name;
    // Only unknown suffixes pay for a look at the content. A file passed over here does not end
    // the search; the next candidate gets its turn.
    if (c.Order == kOtherFile && !IsReadableArchive(path)) continue;
    // The id as the library spells it.
    return Volume{c.Name.substr(0, id.size()), path, c.Kind};
  }
  return std::nullopt;
}

}  // namespace

// Each call makes a new backend, which the caller owns.
std::unique_ptr<Backend> Volume::Open() const {
  switch (Kind) {
    case VolumeKind::Restic:
      return MakeResticBackend(Path);
    case VolumeKind::Borg:
      return MakeBorgBackend(Path);
    case VolumeKind::Directory:
      return MakeDirectoryBackend(Path);
    case VolumeKind::Archive:
      break;
  }
  return MakeArchiveBackend(Path);
}

std::string LibraryDirectory() {
  const char* library = std::getenv("QUORL_TAPE_LIBRARY");
  // An empty value counts as unset.
  if (library == nullptr || *library == '\0') {
    throw Failure{"QUORL_TAPE_LIBRARY is not set (set it to the directory of the volumes)"};
  }
  return library;
}

Volume FindVolume(const std::string& id) {
  const std::string library = LibraryDirectory();
  // An id is a plain name within the library, never a path.
  if (id.find_first_of("/\\") != std::string::npos || id == "." || id == "..") {
    throw Failure{"invalid volume id " + id};
  }
  const std::vector<Candidate> candidates = CandidatesFor(ReadLibrary(library), id);
  if (const auto volume = Choose(library, id, candidates)) return *volume;
  // Choose passes over nothing but files of unknown suffix, so candidates without a volume mean
  // that none of them was an archive. The message names the best one, which tells the user more
  // than "not in the library".
  if (!candidates.empty()) {
    throw Failure{"volume file " + library + "/" + candidates.front().Name +
                  " is not a tar, cpio, zip, 7-Zip or ISO 9660 archive"};
  }
  throw Failure{"volume " + id + " is not in the tape library " + library + " (no " + id +
                ".tar, " + id + ".restic, " + id + ".borg, " + id + "/ or other " + id +
                ".* archive)"};
}

std::vector<Volume> AllVolumes() {
  const std::string library = LibraryDirectory();
  const std::vector<LibraryEntry> entries = ReadLibrary(library);
  // One id per name up to its first dot (a directory: its whole name), in any case; the
  // spelling shown is the first in byte order.
  std::map<std::string, std::string> ids;
  for (const LibraryEntry& entry : entries) {
    const std::string id =
        entry.Directory ? entry.Name : entry.Name.substr(0, entry.Name.find('.'));
    // A file whose name starts with a dot has no id.
    if (id.empty()) continue;
    // Keyed by the upper-case form, so "abc.txt" and "ABC.tar" share one entry; "ABC" is kept
    // because capitals come first in byte order.
    auto [it, added] = ids.emplace(Upper(id), id);
    if (!added && id < it->second) it->second = id;
  }
  std::vector<Volume> volumes;
  for (const auto& [key, id] : ids) {
    // An id whose files all turn out to be no archive yields nothing and is left out. The entries
    // were read once and serve every id.
    if (auto volume = Choose(library, id, CandidatesFor(entries, id))) {
      volumes.push_back(std::move(*volume));
    }
  }
  // The map is in upper-case order, which differs from byte order when cases mix: it gives "b"
  // before "C", while byte order puts "C" first.
  std::sort(volumes.begin(), volumes.end(),
            [](const Volume& a, const Volume& b) { return a.Id < b.Id; });
  return volumes;
}

}  // namespace quorl::tape
