/*
 * Parses a key=value text file once, in the constructor, and answers lookups from memory
 * afterwards. Ordinary keys land in a map, while env entries go to a separate list in file order
 * that BaseEnvironment merges over a few inherited variables. A malformed line throws a Failure
 * with its line number, so no half-read object exists; an absent value surfaces only when Require
 * asks for it.
 */
#include "volume_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "failure.h"

namespace quorl::tape {
namespace {

std::string Trim(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

}  // namespace

VolumeFile::VolumeFile(const std::string& path, const std::vector<std::string>& keys)
    : path_(path) {
  struct stat info {};
  std::ifstream in(path);
  if (!in || stat(path.c_str(), &info) != 0) {
    throw Failure{"cannot read volume file " + path + ": " + std::strerror(errno)};
  }
  // Compare this for equality only: nanoseconds are not zero-padded, so 10 s and 7 ns reads
  // "10.7".
  stamp_ = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
           std::to_string(info.st_size);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    // Splitting at the first "=" lets values contain more of them: "env=A=b=c" yields key "env"
    // and value "A=b=c".
    const std::size_t equals = text.find('=');
    const std::string where = path + " line " + std::to_string(number);
    if (equals == std::string::npos) throw Failure{where + ": expected key=value"};
    const std::string key = Trim(text.substr(0, equals));
    const std::string value = Trim(text.substr(equals + 1));
    if (key == "env") {
      if (value.find('=') == std::string::npos || value[0] == '=') {
        throw Failure{where + ": expected env=NAME=value"};
      }
      env_.push_back(value);
      continue;
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string known;
      for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
      throw Failure{where + ": unknown key " + key + " (known: " + known + ", env)"};
    }
    // Presence counts, not content, so a second line is refused even after an empty "key=".
    if (values_.count(key) != 0) throw Failure{where + ": " + key + " given twice"};
    values_[key] = value;
  }
}

std::optional<std::string> VolumeFile::Get(const std::string& key) const {
  const auto it = values_.find(key);
  // An empty value reads as absent, which makes Require throw for "key=" too.
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::string VolumeFile::Require(const std::string& key) const {
  const auto value = Get(key);
  if (!value) throw Failure{path_ + ": no " + key + "= line"};
  return *value;
}

std::string VolumeFile::PathValue(const std::string& value) const {
  const std::size_t colon = value.find(':');
  // Without a "/", find gives npos, which exceeds any colon position, so "host:repo" is returned
  // unchanged; "dir/a:b" stays a relative path.
  if (colon != std::string::npos && colon < value.find('/')) return value;
  if (!value.empty() && value[0] == '/') return value;
  const std::size_t slash = path_.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : path_.substr(0, slash)) + "/" + value;
}

std::vector<std::string> VolumeFile::BaseEnvironment() const {
  std::vector<std::string> environment;
  for (const char* name : {"HOME", "PATH", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  // A line of the volume file wins over the inherited value of the same name.
  for (const std::string& entry : env_) {
    const std::string name = entry.substr(0, entry.find('='));
    // Including the "=" keeps PATH from erasing PATHX. Earlier env lines are erased too, so the
    // last of a repeated name wins.
    std::erase_if(environment, [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    environment.push_back(entry);
  }
  return environment;
}

}  // namespace quorl::tape
