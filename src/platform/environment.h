#pragma once
// The settings the door's host environment gives by name (such as DSZLOG, where the
// protocol programs write their transfer log).
#include <optional>
#include <string>
#include <string_view>

namespace quorl::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value, or nothing when the name is not set.
  virtual std::optional<std::string> Get(std::string_view name) = 0;
};

}  // namespace quorl::platform
