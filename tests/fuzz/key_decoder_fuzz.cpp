// The terminal key decoder fed arbitrary bytes in arbitrary pieces and at arbitrary
// times. Besides the sanitizers it checks that every key has one of the two shapes the
// door reads, and that no byte stays buffered once the escape time has passed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/console/key_decoder.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// Takes every key that is ready; each is one character or a zero byte and a scan code.
void Drain(quorl::platform::KeyDecoder& decoder) {
  for (;;) {
    const std::size_t before = decoder.Buffered();
    const std::string key = decoder.Next();
    if (key.empty()) return;
    Check(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
    Check(decoder.Buffered() < before);  // every key takes at least one byte
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  double now = 0;
  quorl::platform::KeyDecoder decoder([&now] { return now; });
  while (input.remaining_bytes() > 0) {
    const std::string piece = input.ConsumeRandomLengthString(16);
    decoder.Feed(piece);
    // Time moves on by 0 to 0.1 s between pieces: sequences split across the escape
    // time and sequences that arrive whole.
    now += input.ConsumeIntegralInRange<int>(0, 100) / 1000.0;
    Drain(decoder);
  }
  now += 1.0;
  Drain(decoder);
  Check(decoder.Buffered() == 0);
  return 0;
}
