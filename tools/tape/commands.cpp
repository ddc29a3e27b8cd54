#include "commands.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "backend.h"
#include "failure.h"
#include "library.h"
#include "member_index.h"
#include "member_names.h"
#include "output_text.h"
#include "pending_file.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/posix_files.h"

namespace quorl::tape {
namespace {

using MemberVisit =
    std::function<void(std::string_view dosPath, std::uint64_t size, std::int64_t modified)>;

// A volume opened, with its index made or read only when first needed.
class OpenVolume {
 public:
  explicit OpenVolume(const Volume& volume) : volume_(volume), backend_(volume.Open()) {
    identity_ = backend_->Probe();
  }

  Backend& Kind() { return *backend_; }
  bool Indexed() const { return !identity_.empty(); }

  const MemberIndex& Index() {
    if (!index_) index_ = MemberIndex::For(AbsolutePath(), identity_, *backend_);
    return *index_;
  }

  const std::vector<MemberInfo>& Members() {
    if (!members_) members_ = std::make_unique<std::vector<MemberInfo>>(Index().Members());
    return *members_;
  }

  // Each member in DOS form with its size and date: from the index, or straight from a
  // volume that is never indexed, so that a directory volume is listed without holding
  // every path. Names with a line break are left out, as the index leaves them out.
  void ForEachMember(const MemberVisit& visit) {
    if (identity_.empty()) {
      backend_->ForEach([&](const MemberInfo& member) {
        if (member.Path.find_first_of("\r\n") != std::string::npos) return;
        visit(DosForm(member.Path), member.Size, member.Modified);
      });
      return;
    }
    const MemberIndex& index = Index();
    for (std::size_t i = 0; i < index.Count(); ++i) {
      visit(index.Path(i), index.Size(i), index.Modified(i));
    }
  }

 private:
  std::string AbsolutePath() const {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(volume_.Path, error);
    return error ? volume_.Path : absolute.lexically_normal().string();
  }

  Volume volume_;
  std::unique_ptr<Backend> backend_;
  std::string identity_;
  std::unique_ptr<MemberIndex> index_;
  std::unique_ptr<std::vector<MemberInfo>> members_;
};

void WriteOut(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw Failure{std::string("cannot write the output: ") + std::strerror(errno)};
  }
}

void FlushOut() {
  if (fflush(stdout) != 0)
    throw Failure{std::string("cannot write the output: ") + std::strerror(errno)};
}

// Output gathered and written in pieces, so a long list is never held whole.
void WriteWhenFull(std::string& out) {
  if (out.size() < (64u << 10)) return;
  WriteOut(out);
  out.clear();
}

// The caller's file name: what follows the last "\", "/" or ":".
std::string FileNameOf(std::string_view memberArgument) {
  const std::size_t cut = memberArgument.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? memberArgument
                                                   : memberArgument.substr(cut + 1));
}

// Why a restore directory was not found, naming the drive variable to set.
std::string MissingDirectory(const std::string& restoreDir) {
  std::string reason = "restore directory " + restoreDir + " not found";
  if (restoreDir.size() >= 2 && restoreDir[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(restoreDir[0]))) {
    const std::string variable =
        std::string("QUORL_DRIVE_") + quorl::platform::UpperAscii(restoreDir[0]);
    const char* drive = std::getenv(variable.c_str());
    if (drive == nullptr || *drive == '\0') return reason + " (" + variable + " is not set)";
    return reason + " (" + variable + " is " + drive + ")";
  }
  if (!restoreDir.empty() && restoreDir[0] != '/' && restoreDir[0] != '\\') {
    std::error_code error;
    return reason + " (relative to " + std::filesystem::current_path(error).string() + ")";
  }
  return reason;
}

std::string DateOf(std::int64_t seconds) {
  if (seconds == 0) return "-";
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// One matching member: id, the path as RESTORE takes it, size, date; tab-separated.
void PutMatch(std::string& out, const std::string& id, std::string_view dosPath, std::uint64_t size,
              std::int64_t modified) {
  AppendVisible(out, id);
  out += "\t\\";
  AppendVisible(out, dosPath);
  out += '\t';
  out += std::to_string(size);
  out += '\t';
  out += DateOf(modified);
  out += '\n';
}

void PutMatch(std::string& out, const std::string& id, const MemberIndex& index, std::size_t i) {
  PutMatch(out, id, index.Path(i), index.Size(i), index.Modified(i));
}

// The members of a volume that is never indexed that match, one at a time.
std::size_t SearchEach(const DosPattern& pattern, const std::string& id, OpenVolume& open,
                       std::string& out) {
  std::size_t found = 0;
  std::string upper;
  open.ForEachMember([&](std::string_view path, std::uint64_t size, std::int64_t modified) {
    upper.clear();
    for (char c : path) upper.push_back(quorl::platform::UpperAscii(c));
    if (!pattern.MatchesUpper(upper)) return;
    PutMatch(out, id, path, size, modified);
    ++found;
    WriteWhenFull(out);
  });
  return found;
}

// The members of one volume's index that match; the count found.
std::size_t Search(const DosPattern& pattern, const std::string& id, const MemberIndex& index,
                   std::string& out) {
  const std::string_view names = index.UpperNames();
  const std::string& literal = pattern.Literal();
  std::size_t found = 0;
  auto consider = [&](std::size_t i) {
    const std::size_t start = index.Start(i);
    if (pattern.MatchesUpper(names.substr(start, index.Start(i + 1) - start - 1))) {
      PutMatch(out, id, index, i);
      ++found;
    }
  };
  if (literal.empty()) {
    for (std::size_t i = 0; i < index.Count(); ++i) {
      consider(i);
      WriteWhenFull(out);
    }
    return found;
  }
  // Only the members that hold the pattern's longest plain run are matched in full.
  std::size_t from = 0;
  while (from < names.size()) {
    const void* hit =
        memmem(names.data() + from, names.size() - from, literal.data(), literal.size());
    if (hit == nullptr) break;
    const std::size_t i =
        index.MemberAt(static_cast<std::size_t>(static_cast<const char*>(hit) - names.data()));
    consider(i);
    from = index.Start(i + 1);
    WriteWhenFull(out);
  }
  return found;
}

}  // namespace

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

  // The restored file takes the caller's name in the caller's case. The restore dir is a
  // DOS path, or a host path when the door has mapped it already.
  std::string target = restoreDir;
  if (!target.empty() && target.back() != '\\' && target.back() != '/' && target.back() != ':') {
    target.push_back(target[0] == '/' ? '/' : '\\');
  }
  target += fileName;
  quorl::platform::PosixFileSystem files = quorl::platform::PosixFileSystem::FromEnvironment();
  const quorl::platform::ResolvedPath resolved = files.Resolve(target);
  if (resolved.Status == quorl::platform::PathStatus::PathNotFound) {
    throw Failure{MissingDirectory(restoreDir)};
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

  OpenVolume open(volume);
  const auto found = open.Kind().Find(
      member.Path, [&]() -> const std::vector<MemberInfo>& { return open.Members(); });
  if (!found) {
    throw Failure{"\\" + DosForm(member.Path) + " is not on volume " + volume.Id + " (" +
                  volume.Path + ")"};
  }
  PendingFile file(hostDir);
  open.Kind().Restore(*found, file);
  file.Commit(resolved.Host, arguments.Overwrite);
  return 0;
}

// One member a line in DOS form, as a volume list file holds it. With a directory of the
// volume, only the files right in it, by their names alone: what a caller types when the
// volume path in front is that directory.
int List(const Arguments& arguments) {
  if (arguments.Positional.size() > 1) {
    throw Failure{"LIST takes /v=<volume id> and at most one directory of the volume", kUsage};
  }
  std::optional<std::string> directory;
  if (!arguments.Positional.empty()) {
    const MemberName name = NormaliseMember(arguments.Positional[0]);
    if (name.ClimbsOut) throw Failure{"invalid directory " + arguments.Positional[0]};
    directory = name.Path.empty() ? std::string() : DosForm(name.Path) + "\\";
  }
  const Volume volume = FindVolume(*arguments.VolumeId);
  OpenVolume open(volume);
  std::string out;
  bool inDirectory = false;
  open.ForEachMember([&](std::string_view path, std::uint64_t, std::int64_t) {
    if (directory) {
      if (path.size() <= directory->size() ||
          !quorl::platform::EqualIgnoringAsciiCase(path.substr(0, directory->size()), *directory)) {
        return;
      }
      inDirectory = true;
      path.remove_prefix(directory->size());
      if (path.find('\\') != std::string_view::npos) return;
    }
    AppendVisible(out, path);
    out += "\r\n";
    WriteWhenFull(out);
  });
  if (directory && !directory->empty() && !inDirectory) {
    throw Failure{"\\" + *directory + " is no directory of volume " + volume.Id + " (" +
                  volume.Path + ")"};
  }
  WriteOut(out);
  FlushOut();
  return 0;
}

// Opens the volume as a restore would and restores nothing.
int Check(const Arguments& arguments) {
  if (!arguments.Positional.empty()) throw Failure{"CHECK takes only /v=<volume id>", kUsage};
  const Volume volume = FindVolume(*arguments.VolumeId);
  volume.Open()->Check();
  WriteOut(VisibleText(volume.Id + ": " + volume.Path + " opens") + "\n");
  FlushOut();
  return 0;
}

// Exit 0 when something matched, 1 when nothing did. A volume that cannot be read is
// named on standard error and the search goes on with the others.
int Find(const Arguments& arguments) {
  if (arguments.Positional.size() != 1) {
    throw Failure{"FIND needs one pattern (FIND <pattern> [/v=<volume id>])", kUsage};
  }
  const DosPattern pattern(arguments.Positional[0]);
  std::vector<Volume> volumes;
  if (arguments.VolumeId) {
    volumes.push_back(FindVolume(*arguments.VolumeId));
  } else {
    volumes = AllVolumes();
  }
  std::size_t found = 0;
  std::string out;
  for (const Volume& volume : volumes) {
    try {
      OpenVolume open(volume);
      found += open.Indexed() ? Search(pattern, volume.Id, open.Index(), out)
                              : SearchEach(pattern, volume.Id, open, out);
    } catch (const Failure& failure) {
      if (arguments.VolumeId) throw;
      WriteOut(out);
      out.clear();
      FlushOut();
      ReportLine(failure.Reason);
    }
  }
  WriteOut(out);
  FlushOut();
  return found > 0 ? 0 : kFailed;
}

}  // namespace quorl::tape
