#pragma once
// The door's environment on Linux: the process's environment variables.
#include "platform/environment.h"

namespace quorl::platform {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override;
};

}  // namespace quorl::platform
