#include "platform/posix/posix_random.h"

namespace quorl::platform {

void PosixRandom::Seed(int32_t seed) {
  generator_.seed(static_cast<std::mt19937::result_type>(static_cast<uint32_t>(seed)));
}

double PosixRandom::Next() {
  // Built from two draws by hand: std::generate_canonical may round up to 1.0.
  double high = static_cast<double>(generator_() >> 5);  // 27 bits
  double low = static_cast<double>(generator_() >> 6);   // 26 bits
  return (high * 67108864.0 + low) / 9007199254740992.0;
}

}  // namespace quorl::platform
