#pragma once
// A small JSON reader for the output of restic and borg: one document, or one per line.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::tape {

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind Type = Kind::Null;
  bool Flag = false;
  double Number = 0;
  std::string Text;
  std::vector<Json> Items;
  std::map<std::string, Json> Fields;

  // The field, or a null value when there is none.
  const Json& operator[](const std::string& key) const;
  std::string StringOr(const std::string& fallback) const {
    return Type == Kind::String ? Text : fallback;
  }
};

// Throws a Failure (what: where the text came from) when the text is not JSON.
Json ParseJson(std::string_view text, const std::string& what);

// The time of an ISO 8601 text such as "2024-05-01T10:00:00.5+02:00" in seconds since the
// epoch; without an offset the time is local. 0 when it cannot be read.
std::int64_t ParseIsoTime(const std::string& text);

}  // namespace quorl::tape
