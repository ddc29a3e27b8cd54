#include "member_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "member_names.h"
#include "output_text.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {
namespace {

constexpr std::string_view kMagic = "QUORL-TAPE-INDEX 1\n";

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string IndexFileName(const std::string& volumePath) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(volumePath)));
  return std::string("tape-") + hex + ".idx";
}

template <typename T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The index's bytes for a listing. Names with a line break cannot be written in a list
// file nor typed by a caller; they are left out.
std::string Serialise(const std::string& volumePath, const std::string& identity,
                      const std::vector<MemberInfo>& members) {
  std::vector<const MemberInfo*> kept;
  std::size_t blob = 0;
  for (const MemberInfo& m : members) {
    if (m.Path.find_first_of("\r\n") != std::string::npos) continue;
    kept.push_back(&m);
    blob += m.Path.size() + 1;
  }
  std::string out(kMagic);
  out += volumePath + "\n" + identity + "\n" + std::to_string(kept.size()) + "\n" +
         std::to_string(blob) + "\n";
  out.resize((out.size() + 7) / 8 * 8, '\0');
  for (const MemberInfo* m : kept) Put(out, m->Size);
  for (const MemberInfo* m : kept) Put(out, m->Modified);
  std::uint64_t start = 0;
  for (const MemberInfo* m : kept) {
    Put(out, start);
    start += m->Path.size() + 1;
  }
  Put(out, start);
  for (const MemberInfo* m : kept) out += DosForm(m->Path) + "\n";
  for (const MemberInfo* m : kept) {
    for (char c : DosForm(m->Path)) out.push_back(quorl::platform::UpperAscii(c));
    out.push_back('\n');
  }
  return out;
}

// Every parent up to the cache directory, made when missing (mode 0700, as XDG asks).
void MakeParents(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    mkdir(directory.substr(0, slash).c_str(), 0700);
  }
  mkdir(directory.c_str(), 0700);
}

// Whether a file or directory can be trusted: this user's, and writable by no one else.
bool OwnedAndPrivate(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The cache directory opened, or -1 with the reason it is not used. Opened once and used
// through its descriptor, so that it cannot be swapped for another after the check.
int OpenCacheDirectory(const std::string& directory, std::string& refusal) {
  MakeParents(directory);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) refusal = "is not a directory (a symbolic link?)";
    return -1;
  }
  if (fstat(fd, &info) != 0 || !OwnedAndPrivate(info)) {
    refusal = info.st_uid != geteuid() ? "belongs to another user" : "is writable by others";
    close(fd);
    return -1;
  }
  return fd;
}

// The index file's bytes mapped, when the file is this user's own regular file.
void* MapIndexFile(int directory, const std::string& name, std::size_t& size) {
  const int fd = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* map = MAP_FAILED;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && OwnedAndPrivate(info) && info.st_size > 0) {
    size = static_cast<std::size_t>(info.st_size);
    map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  return map == MAP_FAILED ? nullptr : map;
}

// Written whole under a temporary name, then renamed: a reader never sees half an index.
void WriteToCache(int directory, const std::string& name, const std::string& bytes) {
  // O_EXCL makes a name another process holds fail; the next run writes the index then.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%ld", static_cast<long>(getpid()),
                static_cast<long>(now.tv_nsec));
  const std::string temporary = name + suffix;
  const int fd = openat(directory, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    ok = put > 0;
    if (ok) done += static_cast<std::size_t>(put);
  }
  ok = close(fd) == 0 && ok;
  if (!ok || renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    unlinkat(directory, temporary.c_str(), 0);
  }
}

// One "\n"-ended line of the header.
bool Line(std::string_view& rest, std::string_view& line) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

// A count of the header: decimal digits only, in range.
bool Number(std::string_view text, std::size_t& value) {
  if (text.empty() || text.size() > 19) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

template <typename T>
T Element(const char* array, std::size_t i) {
  T value;
  std::memcpy(&value, array + i * sizeof value, sizeof value);
  return value;
}

}  // namespace

std::string MemberIndex::CacheDirectory() {
  if (const char* cache = std::getenv("QUORL_TAPE_CACHE"); cache != nullptr && *cache != '\0') {
    return cache;
  }
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/quorl";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::string(home) + "/.cache/quorl";
  }
  return std::string();
}

std::unique_ptr<MemberIndex> MemberIndex::FromBytes(std::string bytes, std::string_view volumePath,
                                                    std::string_view identity) {
  std::unique_ptr<MemberIndex> index(new MemberIndex());
  index->owned_ = std::move(bytes);
  if (!index->Attach(index->owned_.data(), index->owned_.size(), volumePath, identity)) {
    return nullptr;
  }
  return index;
}

std::unique_ptr<MemberIndex> MemberIndex::For(const std::string& volumePath,
                                              const std::string& identity, Backend& backend) {
  std::unique_ptr<MemberIndex> index(new MemberIndex());
  const std::string directory = identity.empty() ? std::string() : CacheDirectory();
  const std::string name = IndexFileName(volumePath);
  int cache = -1;
  if (!directory.empty()) {
    std::string refusal;
    cache = OpenCacheDirectory(directory, refusal);
    // Said once, however many volumes a FIND reads.
    static bool told = false;
    if (cache < 0 && !refusal.empty() && !std::exchange(told, true)) {
      ReportLine("cache directory " + directory + " " + refusal +
                 "; not used, the volume is read without an index");
    }
  }
  if (cache >= 0) {
    std::size_t size = 0;
    if (void* map = MapIndexFile(cache, name, size)) {
      index->mapped_ = map;
      index->mappedSize_ = size;
      if (index->Attach(static_cast<const char*>(map), size, volumePath, identity)) {
        close(cache);
        return index;
      }
      munmap(map, size);
      index->mapped_ = nullptr;
    }
  }
  index->owned_ = Serialise(volumePath, identity, backend.List());
  index->Attach(index->owned_.data(), index->owned_.size(), volumePath, identity);
  if (cache >= 0) {
    if (volumePath.find('\n') == std::string::npos) WriteToCache(cache, name, index->owned_);
    close(cache);
  }
  return index;
}

MemberIndex::~MemberIndex() {
  if (mapped_ != nullptr) munmap(mapped_, mappedSize_);
}

bool MemberIndex::Attach(const char* data, std::size_t size, std::string_view volumePath,
                         std::string_view identity) {
  std::string_view rest(data, size);
  if (rest.substr(0, kMagic.size()) != kMagic) return false;
  rest.remove_prefix(kMagic.size());
  std::string_view path, ident, count, blob;
  if (!Line(rest, path) || !Line(rest, ident) || !Line(rest, count) || !Line(rest, blob)) {
    return false;
  }
  if (path != volumePath || ident != identity) return false;
  if (!Number(count, count_) || !Number(blob, blobSize_)) return false;
  // Each member takes 24 bytes of the arrays, so these bounds keep the sums below small.
  if (count_ > size / 24 || blobSize_ > size) return false;
  const std::size_t header = (static_cast<std::size_t>(rest.data() - data) + 7) / 8 * 8;
  const std::size_t arrays = (3 * count_ + 1) * 8;
  if (header > size || header + arrays + 2 * blobSize_ != size) return false;
  sizes_ = data + header;
  dates_ = sizes_ + count_ * 8;
  starts_ = dates_ + count_ * 8;
  paths_ = data + header + arrays;
  upper_ = paths_ + blobSize_;
  return StartsAreSound() && NamesAreSound();
}

// The starts rise from 0 to the blob's end, each path ending in its "\n".
bool MemberIndex::StartsAreSound() const {
  if (Start(0) != 0 || Start(count_) != blobSize_) return false;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint64_t next = Element<std::uint64_t>(starts_, i + 1);
    if (next <= Start(i) || next > blobSize_ || paths_[next - 1] != '\n') return false;
  }
  return true;
}

// No path holds a "\n" of its own, and the upper-case copy is the paths in upper case.
bool MemberIndex::NamesAreSound() const {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < blobSize_; ++i) {
    if (upper_[i] != quorl::platform::UpperAscii(paths_[i])) return false;
    breaks += paths_[i] == '\n';
  }
  return breaks == count_;
}

std::uint64_t MemberIndex::Size(std::size_t i) const {
  return Element<std::uint64_t>(sizes_, i);
}

std::int64_t MemberIndex::Modified(std::size_t i) const {
  return Element<std::int64_t>(dates_, i);
}

std::size_t MemberIndex::Start(std::size_t i) const {
  return static_cast<std::size_t>(Element<std::uint64_t>(starts_, i));
}

std::string_view MemberIndex::Path(std::size_t i) const {
  return {paths_ + Start(i), Start(i + 1) - Start(i) - 1};
}

// The last member that starts at or before the offset.
std::size_t MemberIndex::MemberAt(std::size_t offset) const {
  std::size_t low = 0, high = count_;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (Start(middle) <= offset) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

std::vector<MemberInfo> MemberIndex::Members() const {
  std::vector<MemberInfo> members;
  members.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    std::string path(Path(i));
    std::replace(path.begin(), path.end(), '\\', '/');
    members.push_back({std::move(path), Size(i), Modified(i)});
  }
  return members;
}

}  // namespace quorl::tape
