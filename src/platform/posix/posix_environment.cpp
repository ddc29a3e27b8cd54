/*
 * Looks variables up with getenv and copies the value out, so a variable set to nothing gives an
 * empty string, not nullopt.
 */
#include "platform/posix/posix_environment.h"

#include <cstdlib>

namespace quorl::platform {

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> PosixEnvironment::Get(std::string_view name) {
  return EnvironmentValue(name);
}

}  // namespace quorl::platform
