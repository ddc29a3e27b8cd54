/*
 * Builds the whole escaped line first, then writes it in a loop, changing a raw terminal's output
 * flags just around that write.
 */
#include "platform/posix/report.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quorl::platform {

namespace {

void WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried; another error or a zero count drops the rest.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that 9Bh gives digits 9 and B; a negative char would index before kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Report(std::string_view message, int fd) {
  const std::string text = "quorl: " + EscapeControlBytes(message) + "\n";
  termios mode{};
  const bool raw = isatty(fd) == 1 && tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) == 0;
  if (!raw) {
    WriteWhole(fd, text);
    return;
  }
  termios cooked = mode;
  cooked.c_oflag |= OPOST | ONLCR;
  tcsetattr(fd, TCSADRAIN, &cooked);
  WriteWhole(fd, text);
  // TCSADRAIN waits until the line has gone out, its LF sent as CR LF, before the saved mode
  // returns.
  tcsetattr(fd, TCSADRAIN, &mode);
}

}  // namespace quorl::platform
