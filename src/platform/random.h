#pragma once
// The pseudo-random generator the door seeds at start-up.
#include <cstdint>

namespace quorl::platform {

class Random {
 public:
  virtual ~Random() = default;
  virtual void Seed(int32_t seed) = 0;
  // Uniform in [0, 1).
  virtual double Next() = 0;
};

}  // namespace quorl::platform
