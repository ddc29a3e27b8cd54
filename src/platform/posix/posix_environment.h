#pragma once
// The door's environment on Linux: the process's environment variables.
#include "platform/environment.h"

namespace quorl::platform {

// The value of the process's environment variable, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(std::string_view name);

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
};

}  // namespace quorl::platform
