// TAPE: the reference tape software for the door. It restores one file from a "volume"
// kept in a library directory, where a volume is an archive (tar, compressed tar, zip,
// ISO 9660) or a plain directory, and lists the files of a volume.
//
//   TAPE RESTORE <volume path><file name> <restore dir> /o/p/v=<volume id>
//   TAPE LIST /v=<volume id>
//
// Exit code 0 when the file was restored (or the list printed); otherwise a one-line
// reason on standard error and a non-zero exit code, with nothing left in the restore
// directory.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/posix/dos_names.h"
#include "platform/posix/posix_files.h"

namespace {

using quorl::platform::EqualIgnoringAsciiCase;
using quorl::platform::NamesIgnoringAsciiCase;
using quorl::platform::UpperAscii;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: TAPE RESTORE <volume path><file name> <restore dir> /o/p/v=<volume id>\n"
    "       TAPE LIST /v=<volume id>\n"
    "  /o     overwrite an existing file in the restore dir\n"
    "  /p     pause; not used\n"
    "  /v=ID  the volume: ID.tar (.tar.gz .tgz .tar.bz2 .tar.xz), ID.zip, ID.iso or the\n"
    "         directory ID/ in $QUORL_TAPE_LIBRARY\n";

// Every failure ends the program through this, with its reason.
struct Failure {
  std::string Reason;
  int ExitCode = kFailed;
};

// ---------------------------------------------------------------------------------------
// Arguments

struct Arguments {
  std::string Command;  // upper case
  std::vector<std::string> Positional;
  bool Overwrite = false;
  std::optional<std::string> VolumeId;
};

// A switch word is "/" followed by one or more options, each a letter with an optional
// "=value" that runs to the next "/". Only words after the command's fixed arguments are
// read as switches: a member such as "/o" (volume path "/", file name "o") looks like one.
bool IsSwitchWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '/') return false;
  std::size_t i = 1;
  while (i < word.size()) {
    const std::size_t end = std::min(word.find('/', i), word.size());
    const std::string_view piece = word.substr(i, end - i);
    const bool letter = !piece.empty() && std::isalpha(static_cast<unsigned char>(piece[0]));
    if (!letter || (piece.size() > 1 && piece[1] != '=')) return false;
    i = end + 1;
  }
  return word.back() != '/';
}

void ApplySwitches(std::string_view word, Arguments& arguments) {
  std::size_t i = 1;
  while (i < word.size()) {
    const std::size_t end = std::min(word.find('/', i), word.size());
    const std::string_view piece = word.substr(i, end - i);
    const char option = UpperAscii(piece[0]);
    const bool hasValue = piece.size() > 1;
    if (option == 'O' && !hasValue) {
      arguments.Overwrite = true;
    } else if (option == 'P' && !hasValue) {
      // Pause: the tape software of old waited for a key between volumes. Not used.
    } else if (option == 'V' && hasValue) {
      arguments.VolumeId = std::string(piece.substr(2));
    } else {
      throw Failure{"unknown switch /" + std::string(piece), kUsage};
    }
    i = end + 1;
  }
}

Arguments ParseArguments(int argc, char** argv) {
  if (argc < 2) throw Failure{"no command given", kUsage};
  Arguments arguments;
  for (char c : std::string_view(argv[1])) arguments.Command.push_back(UpperAscii(c));
  // RESTORE's member and restore dir come first; the switches follow them.
  const int fixed = arguments.Command == "RESTORE" ? 2 : 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (i - 2 >= fixed && IsSwitchWord(word)) {
      ApplySwitches(word, arguments);
    } else {
      arguments.Positional.emplace_back(word);
    }
  }
  if (!arguments.VolumeId || arguments.VolumeId->empty()) {
    throw Failure{"no volume given (/v=<volume id>)", kUsage};
  }
  return arguments;
}

// ---------------------------------------------------------------------------------------
// Member names

struct MemberName {
  std::string Path;        // components joined by "/", without "." or empty components
  bool ClimbsOut = false;  // holds a ".." component
};

// "\" reads as "/"; a leading "./" or "/" (any number of them) does not count.
MemberName NormaliseMember(std::string_view raw) {
  MemberName name;
  std::string component;
  auto finish = [&] {
    if (component == "..") name.ClimbsOut = true;
    if (!component.empty() && component != ".") {
      if (!name.Path.empty()) name.Path.push_back('/');
      name.Path += component;
    }
    component.clear();
  };
  for (char c : raw) {
    if (c == '/' || c == '\\') {
      finish();
    } else {
      component.push_back(c);
    }
  }
  finish();
  return name;
}

std::string DosForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Among names that match without regard to case, the exact one wins, then the first in
// byte order (the rule DOS names follow on the host).
bool PreferredName(const std::string& candidate, const std::string& best, std::string_view wanted) {
  const bool candidateExact = candidate == wanted;
  const bool bestExact = best == wanted;
  if (candidateExact != bestExact) return candidateExact;
  return candidate < best;
}

// ---------------------------------------------------------------------------------------
// Volumes

enum class VolumeKind { Archive, Directory };

struct Volume {
  VolumeKind Kind;
  std::string Path;  // host path of the archive or directory
};

constexpr std::array<std::string_view, 7> kArchiveSuffixes = {
    ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tar.xz", ".zip", ".iso"};

Volume FindVolume(const std::string& id) {
  const char* library = std::getenv("QUORL_TAPE_LIBRARY");
  if (library == nullptr || *library == '\0') throw Failure{"QUORL_TAPE_LIBRARY is not set"};
  if (id.find_first_of("/\\") != std::string::npos || id == "." || id == "..") {
    throw Failure{"invalid volume id " + id};
  }
  DIR* dir = opendir(library);
  if (dir == nullptr) {
    throw Failure{std::string("cannot read the tape library ") + library + ": " +
                  std::strerror(errno)};
  }
  // Rank: exact case of the id first, then the kind in the order of kArchiveSuffixes with
  // the directory last, then byte order.
  struct Candidate {
    bool Exact;
    std::size_t KindRank;
    std::string Name;
    VolumeKind Kind;
  };
  std::optional<Candidate> best;
  while (dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name.size() < id.size() || !EqualIgnoringAsciiCase(name.substr(0, id.size()), id)) {
      continue;
    }
    const std::string_view rest = std::string_view(name).substr(id.size());
    struct stat info {};
    if (stat((std::string(library) + "/" + name).c_str(), &info) != 0) continue;
    std::optional<Candidate> candidate;
    if (rest.empty() && S_ISDIR(info.st_mode)) {
      candidate = Candidate{false, kArchiveSuffixes.size(), name, VolumeKind::Directory};
    } else if (S_ISREG(info.st_mode)) {
      for (std::size_t k = 0; k < kArchiveSuffixes.size(); ++k) {
        if (EqualIgnoringAsciiCase(rest, kArchiveSuffixes[k])) {
          candidate = Candidate{false, k, name, VolumeKind::Archive};
        }
      }
    }
    if (!candidate) continue;
    candidate->Exact = name.compare(0, id.size(), id) == 0;
    auto key = [](const Candidate& c) { return std::make_tuple(!c.Exact, c.KindRank, c.Name); };
    if (!best || key(*candidate) < key(*best)) best = candidate;
  }
  closedir(dir);
  if (!best) throw Failure{"volume " + id + " is not in the tape library"};
  return Volume{best->Kind, std::string(library) + "/" + best->Name};
}

// One pass over an archive.
class ArchiveReader {
 public:
  explicit ArchiveReader(const std::string& path) : path_(path) {
    archive_read_support_filter_all(Get());
    archive_read_support_format_all(Get());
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

  // Copies the current entry's data to fd.
  void CopyData(int fd) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      const la_ssize_t got = archive_read_data(Get(), buffer.data(), buffer.size());
      if (got == 0) return;
      if (got < 0) Fail();
      WriteAll(fd, buffer.data(), static_cast<std::size_t>(got));
    }
  }

  static void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t put = write(fd, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw Failure{std::string("write failed: ") + std::strerror(errno)};
      data += put;
      size -= static_cast<std::size_t>(put);
    }
  }

 private:
  archive* Get() const { return archive_.get(); }

  [[noreturn]] void Fail() const {
    const char* text = archive_error_string(Get());
    throw Failure{"cannot read volume " + path_ + ": " + (text != nullptr ? text : "error")};
  }

  std::string path_;
  // Freed also when the constructor throws.
  std::unique_ptr<archive, int (*)(archive*)> archive_{archive_read_new(), archive_read_free};
};

struct ArchiveMember {
  std::size_t Index;       // position in the archive, counting every entry
  std::string Name;        // normalised
  std::string LinkTarget;  // normalised name of a hard link's target, else empty
};

// The regular files of an archive, in archive order.
std::vector<ArchiveMember> ReadArchiveMembers(const std::string& path) {
  ArchiveReader reader(path);
  std::vector<ArchiveMember> members;
  std::size_t index = 0;
  while (archive_entry* entry = reader.Next()) {
    const char* name = archive_entry_pathname(entry);
    const char* link = archive_entry_hardlink(entry);
    // A hard link entry carries no file type of its own; its target is a regular file.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG ||
                         (archive_entry_filetype(entry) == 0 && link != nullptr);
    if (name != nullptr && regular) {
      members.push_back({index, NormaliseMember(name).Path,
                         link != nullptr ? NormaliseMember(link).Path : std::string()});
    }
    ++index;
  }
  return members;
}

// The directory's real path, symbolic links resolved.
std::string CanonicalVolume(const std::string& root) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error) throw Failure{"cannot read volume " + root + ": " + error.message()};
  return canonical.string();
}

// Whether a real path lies inside the volume's real path.
bool InsideVolume(std::string_view path, std::string_view canonicalRoot) {
  if (canonicalRoot == "/") return true;
  return path.size() > canonicalRoot.size() &&
         path.substr(0, canonicalRoot.size()) == canonicalRoot && path[canonicalRoot.size()] == '/';
}

// The directory volume's files under their own names, relative to it, in byte order. A
// symbolic link to a file of the volume counts as a file; one that leads out of the volume
// is left out, as a restore refuses it.
std::vector<std::string> ReadDirectoryMembers(const std::string& root) {
  const std::string canonicalRoot = CanonicalVolume(root);
  const std::filesystem::path rootPath(root);
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error), end;
  if (error) throw Failure{"cannot read volume " + root + ": " + error.message()};
  for (; it != end; it.increment(error)) {
    if (error) throw Failure{"cannot read volume " + root + ": " + error.message()};
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    if (it->is_symlink(ignored)) {
      const std::filesystem::path real = std::filesystem::canonical(it->path(), ignored);
      if (ignored || !InsideVolume(real.string(), canonicalRoot)) continue;
    }
    names.push_back(it->path().lexically_relative(rootPath).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------
// The restored file

// The temporary file being written, removed when a signal ends the program midway.
char g_temporaryPath[PATH_MAX] = {};
volatile sig_atomic_t g_temporaryActive = 0;

void RemoveTemporaryAndDie(int sig) {
  if (g_temporaryActive) unlink(g_temporaryPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A file being restored: written under a temporary name in the restore directory and
// given its real name only when complete.
class PendingFile {
 public:
  explicit PendingFile(const std::string& directory) {
    std::string pattern = directory + "/.TAPE-XXXXXX";
    if (pattern.size() >= sizeof g_temporaryPath) throw Failure{"restore path too long"};
    std::memcpy(g_temporaryPath, pattern.c_str(), pattern.size() + 1);
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    fd_ = mkostemp(g_temporaryPath, O_CLOEXEC);
    const int error = errno;
    if (fd_ >= 0) g_temporaryActive = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) {
      throw Failure{"cannot write in the restore directory " + directory + ": " +
                    std::strerror(error)};
    }
    path_ = g_temporaryPath;
    // mkostemp makes the file private; a restored file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
  ~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (g_temporaryActive) {
      unlink(path_.c_str());
      g_temporaryActive = 0;
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int Fd() const { return fd_; }

  void SetModified(time_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    futimens(fd_, times);
  }

  // Gives the file its name. Without overwrite an existing file is never replaced, even
  // one that appeared while the member was being read.
  void Commit(const std::string& target, bool overwrite) {
    if (close(fd_) != 0) {
      fd_ = -1;
      throw Failure{std::string("write failed: ") + std::strerror(errno)};
    }
    fd_ = -1;
    int result = 0;
    if (overwrite) {
      result = rename(path_.c_str(), target.c_str());
    } else {
      result = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the no-replace rename: link fails on an existing name.
        result = link(path_.c_str(), target.c_str());
        if (result == 0) unlink(path_.c_str());
      }
    }
    if (result != 0) {
      const int error = errno;
      if (error == EEXIST) throw Failure{target + " already exists (/o overwrites it)"};
      throw Failure{"cannot create " + target + ": " + std::strerror(error)};
    }
    g_temporaryActive = 0;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Finds a name in a host directory: the exact one, else the first case-insensitive match
// in byte order.
std::optional<std::string> FindNameIn(const std::string& directory, const std::string& name) {
  struct stat info {};
  if (lstat((directory + "/" + name).c_str(), &info) == 0) return name;
  const std::vector<std::string> names = NamesIgnoringAsciiCase(directory, name);
  if (names.empty()) return std::nullopt;
  return names.front();
}

// The real path of an open file; the name's real path where /proc is not mounted.
std::string OpenedPath(int fd, const std::string& path) {
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length > 0 && buffer[0] == '/')
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  if (realpath(path.c_str(), buffer.data()) != nullptr) return buffer.data();
  return std::string();
}

void RestoreFromDirectory(const Volume& volume, const std::string& member, PendingFile& file) {
  std::string path = volume.Path;
  std::size_t start = 0;
  while (start <= member.size()) {
    std::size_t end = std::min(member.find('/', start), member.size());
    const auto found = FindNameIn(path, member.substr(start, end - start));
    if (!found) throw Failure{DosForm(member) + " is not on volume " + volume.Path};
    path += "/" + *found;
    start = end + 1;
  }
  // O_NONBLOCK: a FIFO on the volume must not hang the restore; it is refused below.
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (in >= 0) close(in);
    throw Failure{DosForm(member) + " is not a file on volume " + volume.Path};
  }
  // A symbolic link on the volume may lead anywhere; only files of the volume itself are
  // given out. The file opened is checked, not its name, so a link changed meanwhile
  // cannot slip through.
  if (!InsideVolume(OpenedPath(in, path), CanonicalVolume(volume.Path))) {
    close(in);
    throw Failure{DosForm(member) + " leads out of volume " + volume.Path};
  }
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(in);
      throw Failure{"cannot read " + path + ": " + std::strerror(error)};
    }
    if (got == 0) break;
    try {
      ArchiveReader::WriteAll(file.Fd(), buffer.data(), static_cast<std::size_t>(got));
    } catch (...) {
      close(in);
      throw;
    }
  }
  close(in);
  file.SetModified(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

void RestoreFromArchive(const Volume& volume, const std::string& member, PendingFile& file) {
  const std::vector<ArchiveMember> members = ReadArchiveMembers(volume.Path);
  // The matching name; of several entries with that same name (a tar that was appended
  // to) the last is the newest.
  const ArchiveMember* chosen = nullptr;
  for (const ArchiveMember& candidate : members) {
    if (!EqualIgnoringAsciiCase(candidate.Name, member)) continue;
    if (chosen == nullptr || candidate.Name == chosen->Name ||
        PreferredName(candidate.Name, chosen->Name, member)) {
      chosen = &candidate;
    }
  }
  if (chosen == nullptr) throw Failure{DosForm(member) + " is not on volume " + volume.Path};
  // A hard link's data is in the last earlier entry of its target's name.
  for (int hops = 0; chosen != nullptr && !chosen->LinkTarget.empty(); ++hops) {
    const ArchiveMember* target = nullptr;
    for (const ArchiveMember& candidate : members) {
      if (candidate.Index >= chosen->Index) break;
      if (candidate.Name == chosen->LinkTarget) target = &candidate;
    }
    chosen = hops < 64 ? target : nullptr;
  }
  if (chosen == nullptr) {
    throw Failure{DosForm(member) + " is a link to a file missing from volume " + volume.Path};
  }

  ArchiveReader reader(volume.Path);
  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = reader.Next();
    if (entry == nullptr) throw Failure{"volume " + volume.Path + " changed while reading"};
    if (index != chosen->Index) continue;
    reader.CopyData(file.Fd());
    if (archive_entry_mtime_is_set(entry)) {
      file.SetModified(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    }
    return;
  }
}

// The caller's file name: what follows the last "\", "/" or ":".
std::string FileNameOf(std::string_view memberArgument) {
  const std::size_t cut = memberArgument.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? memberArgument
                                                   : memberArgument.substr(cut + 1));
}

int Restore(const Arguments& arguments) {
  if (arguments.Positional.size() != 2) {
    throw Failure{"RESTORE needs a file and a restore directory", kUsage};
  }
  const std::string& memberArgument = arguments.Positional[0];
  const std::string& restoreDir = arguments.Positional[1];
  MemberName member = NormaliseMember(memberArgument);
  const std::string fileName = FileNameOf(memberArgument);
  if (fileName.empty() || fileName == "." || fileName == ".." || member.Path.empty()) {
    throw Failure{"no file name in " + memberArgument};
  }
  if (member.ClimbsOut) throw Failure{"invalid file name " + memberArgument};
  // DOS reads "README." as "README": the member is looked for without the dot. The file
  // written keeps the caller's name as typed, since that is the name the door looks for.
  if (member.Path.back() == '.') {
    member.Path.pop_back();
    const std::size_t slash = member.Path.find_last_of('/');
    const std::string_view last =
        std::string_view(member.Path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.empty() || last == "." || last == "..") {
      throw Failure{"invalid file name " + memberArgument};
    }
  }

  const Volume volume = FindVolume(*arguments.VolumeId);

  // The restored file takes the caller's name in the caller's case.
  std::string target = restoreDir;
  if (!target.empty() && target.back() != '\\' && target.back() != '/' && target.back() != ':') {
    target.push_back('\\');
  }
  target += fileName;
  quorl::platform::PosixFileSystem files = quorl::platform::PosixFileSystem::FromEnvironment();
  const quorl::platform::ResolvedPath resolved = files.Resolve(target);
  if (resolved.Status == quorl::platform::PathStatus::PathNotFound) {
    throw Failure{"restore directory " + restoreDir + " not found"};
  }
  if (resolved.Status == quorl::platform::PathStatus::Found) {
    struct stat info {};
    if (stat(resolved.Host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      throw Failure{target + " is a directory"};
    }
    if (!arguments.Overwrite) throw Failure{target + " already exists (/o overwrites it)"};
  }
  const std::size_t slash = resolved.Host.find_last_of('/');
  const std::string hostDir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : resolved.Host.substr(0, slash));

  PendingFile file(hostDir);
  switch (volume.Kind) {
    case VolumeKind::Archive:
      RestoreFromArchive(volume, member.Path, file);
      break;
    case VolumeKind::Directory:
      RestoreFromDirectory(volume, member.Path, file);
      break;
  }
  file.Commit(resolved.Host, arguments.Overwrite);
  return 0;
}

// One member a line in DOS form, as a volume list file holds it.
int List(const Arguments& arguments) {
  if (!arguments.Positional.empty()) throw Failure{"LIST takes only /v=<volume id>", kUsage};
  const Volume volume = FindVolume(*arguments.VolumeId);
  std::vector<std::string> names;
  switch (volume.Kind) {
    case VolumeKind::Archive: {
      // A tar that was appended to holds a name more than once; list it once.
      std::unordered_set<std::string> seen;
      for (const ArchiveMember& member : ReadArchiveMembers(volume.Path)) {
        if (seen.insert(member.Name).second) names.push_back(member.Name);
      }
      break;
    }
    case VolumeKind::Directory:
      names = ReadDirectoryMembers(volume.Path);
      break;
  }
  std::string out;
  for (const std::string& name : names) out += DosForm(name) + "\r\n";
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    throw Failure{std::string("cannot write the list: ") + std::strerror(errno)};
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(sig, RemoveTemporaryAndDie);
  try {
    const Arguments arguments = ParseArguments(argc, argv);
    if (arguments.Command == "RESTORE") return Restore(arguments);
    if (arguments.Command == "LIST") return List(arguments);
    throw Failure{"unknown command " + std::string(argv[1]), kUsage};
  } catch (const Failure& failure) {
    std::fprintf(stderr, "TAPE: %s\n", failure.Reason.c_str());
    if (argc < 2) std::fputs(kUsageText, stderr);
    return failure.ExitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "TAPE: %s\n", error.what());
    return kFailed;
  }
}
