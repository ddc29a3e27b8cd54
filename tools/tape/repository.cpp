/*
 * Prepares the runs of a repository program and reads what they give. Paths go two ways:
 * ListedMembers passes listed paths through UnderRoot to make them relative to the root, and
 * InSnapshot puts the root back when a member is fetched. A run starts in RepositoryRun, may get a
 * password descriptor from SecretFile::AddTo, and goes to RepositoryFailed when its caller finds
 * that it failed. The SecretFile must outlive the run, since its destructor closes the descriptor.
 */
#include "repository.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "failure.h"
#include "json.h"
#include "member_names.h"
#include "volume_file.h"

namespace quorl::tape {

std::string RootOf(const VolumeFile& file) {
  // A missing root= reads as "", the whole snapshot; "/srv/./data/" becomes "srv/data".
  const MemberName root = NormaliseMember(file.Get("root").value_or(""));
  if (root.ClimbsOut) throw Failure{file.Path() + ": root= must not hold \"..\""};
  return root.Path;
}

std::optional<std::string> UnderRoot(const std::string& snapshotPath, const std::string& root) {
  // A ".." would lead out from under the root; no caller could name it anyway.
  const MemberName name = NormaliseMember(snapshotPath);
  if (name.ClimbsOut) return std::nullopt;
  const std::string& path = name.Path;
  if (root.empty()) return path;
  // The length test keeps path[root.size()] in range and refuses the root itself. The separator
  // test refuses neighbours: with root "srv/data", "srv/data2/x" has "2" where "/" must stand,
  // while "srv/data/x" gives "x".
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

std::string InSnapshot(const std::string& root, const std::string& member) {
  return root.empty() ? member : root + "/" + member;
}

std::vector<MemberInfo> ListedMembers(std::string_view output, const std::string& what,
                                      const std::string& root,
                                      std::initializer_list<std::string_view> fileTypes) {
  std::vector<MemberInfo> members;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = output.substr(0, end);
    // The last line may lack its newline; end + 1 would then lie past the end of the view, which
    // remove_prefix does not allow.
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.find_first_not_of(" \r") == std::string_view::npos) continue;
    const Json node = ParseJson(line, what);
    const std::string type = node["type"].StringOr("");
    if (std::find(fileTypes.begin(), fileTypes.end(), type) == fileTypes.end()) continue;
    const auto path = UnderRoot(node["path"].StringOr(""), root);
    if (!path || path->empty()) continue;
    // A size that is no byte count (negative, fractional, too large) makes a file that
    // cannot be checked once restored; it is left out.
    const double size = node["size"].Number;
    // The negated test refuses NaN too. The range is settled before the cast, which is undefined
    // for a value that does not fit; the round trip then finds fractions, as 1.5 comes back as 1.
    if (!(size >= 0 && size < 0x1p63) ||
        size != static_cast<double>(static_cast<std::uint64_t>(size))) {
      continue;
    }
    members.push_back(
        {*path, static_cast<std::uint64_t>(size), ParseIsoTime(node["mtime"].StringOr(""))});
  }
  return members;
}

namespace {

// The whole content of a checked password file; throws when it is no such file.
std::string ReadSecret(const VolumeFile& file, const std::string& key, const std::string& path) {
  const std::string what = "volume " + file.Path() + ": " + key + " " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) throw Failure{what + " is a symbolic link (name the file itself)"};
    throw Failure{"volume " + file.Path() + ": cannot read " + key + " " + path + ": " +
                  std::strerror(error)};
  }
  struct stat info {};
  std::string secret;
  std::string refusal;
  // The checks are made on the open descriptor, so they hold for the very file read below, even if
  // the path comes to name another.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refusal = " is not a regular file";
  } else if (static_cast<std::uint64_t>(info.st_size) > SecretFile::kLargest) {
    refusal = " is larger than 64 KB";
  } else {
    std::array<char, 4096> buffer;
    while (refusal.empty()) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) refusal = std::string(": ") + std::strerror(errno);
      if (got <= 0) break;
      secret.append(buffer.data(), static_cast<std::size_t>(got));
      // The file can grow after fstat, so the limit is held while reading as well: 65536 bytes
      // pass, one more is refused.
      if (secret.size() > SecretFile::kLargest) refusal = " is larger than 64 KB";
    }
  }
  close(fd);
  if (!refusal.empty()) throw Failure{what + refusal};
  return secret;
}

}  // namespace

SecretFile::SecretFile(const VolumeFile& file, const std::string& key, const std::string& path) {
  const std::string secret = ReadSecret(file, key, path);
  fd_ = memfd_create("quorl-secret", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  bool ok = fd_ >= 0;
  for (std::size_t done = 0; ok && done < secret.size();) {
    const ssize_t put = write(fd_, secret.data() + done, secret.size() - done);
    ok = put > 0;
    if (ok) done += static_cast<std::size_t>(put);
  }
  // A step runs only if the one before it worked, so errno is still that of the failure. The
  // writes left the offset at the end; the seek brings it back for a program that reads the
  // descriptor itself.
  ok = ok &&
       fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0 &&
       lseek(fd_, 0, SEEK_SET) == 0;
  if (!ok) {
    const int error = errno;
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) close(fd_);
    throw Failure{"volume " + file.Path() + ": cannot hand over " + key + " " + path + ": " +
                  std::strerror(error)};
  }
}

void SecretFile::AddTo(ChildRun& run, const std::string& name, const std::string& prefix) const {
  std::erase_if(run.Environment,
                [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
  run.Environment.push_back(name + "=" + prefix + std::to_string(fd_));
  // The descriptor is close-on-exec, so the number just named is of use only if the run passes it
  // on.
  run.PassFds.push_back(fd_);
}

SecretFile::~SecretFile() {
  if (fd_ >= 0) close(fd_);
}

ChildRun RepositoryRun(std::string program, std::vector<std::string> arguments,
                       const std::vector<std::string>& environment) {
  ChildRun run;
  run.Program = std::move(program);
  run.Arguments = std::move(arguments);
  run.Environment = environment;
  return run;
}

void RepositoryFailed(const VolumeFile& file, const std::string& what, const ChildResult& result,
                      const std::string& passwordKeys) {
  std::string line = result.LastErrorLine();
  if (line.rfind("Fatal: ", 0) == 0) line.erase(0, 7);
  if (line.empty()) line = "exit code " + std::to_string(result.ExitCode);
  // The lower-case copy serves the search alone; the message keeps the program's own spelling.
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string hint;
  if (lower.find("password") != std::string::npos ||
      lower.find("passphrase") != std::string::npos) {
    hint = " (check " + passwordKeys + " in " + file.Path() + ")";
  } else if (lower.find("repository") != std::string::npos &&
             (lower.find("not exist") != std::string::npos ||
              lower.find("unable to open") != std::string::npos)) {
    hint = " (check repository= in " + file.Path() + ")";
  }
  throw Failure{"volume " + file.Path() + ": " + what + ": " + line + hint};
}

}  // namespace quorl::tape
