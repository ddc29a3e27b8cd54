#pragma once
// The door's pseudo-random numbers on the host: a Mersenne Twister, seeded by the door.
#include <random>

#include "platform/random.h"

namespace quorl::platform {

class PosixRandom : public Random {
 public:
  // Until the door seeds it, the generator runs from its standard default seed.
  void Seed(int32_t seed) override;
  // Uniform in [0, 1) with 53 random bits; never 1.
  double Next() override;

 private:
  std::mt19937 generator_;
};

}  // namespace quorl::platform
