#include "member_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "member_names.h"
#include "platform/posix/dos_names.h"

namespace quorl::tape {
namespace {

constexpr std::string_view kMagic = "QUORL-TAPE-INDEX 1\n";

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char byte : text) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string IndexFileName(const std::string& directory, const std::string& volumePath) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(volumePath)));
  return directory + "/tape-" + hex + ".idx";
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

// Written whole under a temporary name, then renamed: a reader never sees half an index.
void WriteToCache(const std::string& directory, const std::string& file, const std::string& bytes) {
  std::string parent;
  for (std::size_t slash = 1; slash != std::string::npos; slash = directory.find('/', slash + 1)) {
    parent = directory.substr(0, slash);
    mkdir(parent.c_str(), 0700);
  }
  mkdir(directory.c_str(), 0700);
  std::string temporary = file + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    ok = put > 0;
    if (ok) done += static_cast<std::size_t>(put);
  }
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), file.c_str()) != 0) unlink(temporary.c_str());
}

// One "\n"-ended line of the header.
bool Line(std::string_view& rest, std::string_view& line) {
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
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

std::unique_ptr<MemberIndex> MemberIndex::For(const std::string& volumePath,
                                              const std::string& identity, Backend& backend) {
  std::unique_ptr<MemberIndex> index(new MemberIndex());
  const std::string directory = identity.empty() ? std::string() : CacheDirectory();
  const std::string file = directory.empty() ? std::string() : IndexFileName(directory, volumePath);
  if (!file.empty()) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
      void* map =
          mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        index->mapped_ = map;
        index->mappedSize_ = static_cast<std::size_t>(info.st_size);
        if (index->Attach(static_cast<const char*>(map), index->mappedSize_, volumePath,
                          identity)) {
          close(fd);
          return index;
        }
        munmap(map, index->mappedSize_);
        index->mapped_ = nullptr;
      }
    }
    if (fd >= 0) close(fd);
  }
  index->owned_ = Serialise(volumePath, identity, backend.List());
  index->Attach(index->owned_.data(), index->owned_.size(), volumePath, identity);
  if (!file.empty() && volumePath.find('\n') == std::string::npos) {
    WriteToCache(directory, file, index->owned_);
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
  count_ = std::strtoull(std::string(count).c_str(), nullptr, 10);
  blobSize_ = std::strtoull(std::string(blob).c_str(), nullptr, 10);
  const std::size_t header = (static_cast<std::size_t>(rest.data() - data) + 7) / 8 * 8;
  const std::size_t arrays = (3 * count_ + 1) * 8;
  if (count_ > size / 8 || blobSize_ > size || header + arrays + 2 * blobSize_ != size) {
    return false;
  }
  sizes_ = reinterpret_cast<const std::uint64_t*>(data + header);
  dates_ = reinterpret_cast<const std::int64_t*>(sizes_ + count_);
  starts_ = reinterpret_cast<const std::uint64_t*>(dates_ + count_);
  paths_ = data + header + arrays;
  upper_ = paths_ + blobSize_;
  if (starts_[0] != 0 || starts_[count_] != blobSize_) return false;
  for (std::size_t i = 0; i < count_; ++i) {
    if (starts_[i + 1] <= starts_[i] || paths_[starts_[i + 1] - 1] != '\n') return false;
  }
  return true;
}

std::string_view MemberIndex::Path(std::size_t i) const {
  return {paths_ + starts_[i], static_cast<std::size_t>(starts_[i + 1] - starts_[i] - 1)};
}

std::size_t MemberIndex::MemberAt(std::size_t offset) const {
  const std::uint64_t* after = std::upper_bound(starts_, starts_ + count_ + 1, offset);
  return static_cast<std::size_t>(after - starts_) - 1;
}

std::vector<MemberInfo> MemberIndex::Members() const {
  std::vector<MemberInfo> members;
  members.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    std::string path(Path(i));
    std::replace(path.begin(), path.end(), '\\', '/');
    members.push_back({std::move(path), sizes_[i], dates_[i]});
  }
  return members;
}

}  // namespace quorl::tape
