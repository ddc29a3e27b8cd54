// Reads a 10 MB volume list line by line through PosixFileSystem and reports the time.
// A volume list of that size must show without a pause; the target is well under a
// second even on a slow disk cache, which a reader issuing one syscall per line misses.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/posix/posix_files.h"

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  std::filesystem::path dir = pattern;

  constexpr std::size_t kTarget = 10 * 1024 * 1024;
  std::size_t bytes = 0;
  long written = 0;
  {
    std::ofstream out(dir / "VOLUME.LST", std::ios::binary);
    while (bytes < kTarget) {
      std::string line = "FILE" + std::to_string(written) + ".DAT    " +
                         std::string(static_cast<std::size_t>(written % 60), 'x') + "\r\n";
      out << line;
      bytes += line.size();
      ++written;
    }
  }

  quorl::platform::PosixFileSystem files(dir.string(),
                                         [](char) { return std::optional<std::string>(); });
  auto start = std::chrono::steady_clock::now();
  auto reader = files.OpenText("volume.lst");
  long lines = 0;
  std::size_t characters = 0;
  std::string line;
  while (reader && reader->ReadLine(line)) {
    ++lines;
    characters += line.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(dir);

  std::printf("%zu bytes, %ld lines (%zu characters) in %.3f s\n", bytes, lines, characters,
              seconds);
  if (lines != written) {
    std::printf("FAIL: wrote %ld lines, read %ld\n", written, lines);
    return 1;
  }
  return seconds < 1.0 ? 0 : 1;
}
