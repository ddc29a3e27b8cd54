#pragma once
// The bytes a graphics-mode-3 caller receives for the pieces of screen the list and
// restore menus share: colour codes passed as ETX and the code number, prompts framed.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::testing::passed {

// Colour code n as passed to the caller.
inline std::string C(int n) {
  return std::string{'\x03', static_cast<char>(n)};
}

inline std::string Rule(std::size_t width) {
  return C(7) + std::string(width, '\xC4') + C(1) + "\r\n";
}

// A prompt in its frame: the prompt (colour codes included) in a left cell two columns
// wider than its visible text, a right cell for the answer, and the cursor put back into
// the right cell in the input colour.
inline std::string FramedPrompt(std::string_view prompt, std::size_t visibleWidth,
                                std::size_t answerWidth) {
  const std::string left(visibleWidth + 2, '\xC4');
  const std::string right(answerWidth, '\xC4');
  return C(7) + "\xDA" + left + "\xC2" + right + "\xBF" + C(1) + "\r\n" +  //
         C(7) + "\xB3 " + std::string(prompt) + C(7) + " \xB3" + std::string(answerWidth, ' ') +
         "\xB3" + C(1) + "\r\n" +  //
         C(7) + "\xC0" + left + "\xC1" + right + "\xD9" + C(1) + "\x1b[A\x1b[" +
         std::to_string(answerWidth + 1) + "D" + C(30);
}

// The volume choice of both menus up to the typed answer, for volumes of (name,
// description), answered with a number or "Q" (volume count below 10).
inline std::string VolumeChoice(std::string_view title,
                                const std::vector<std::pair<std::string, std::string>>& volumes,
                                std::string_view answer) {
  std::string out = C(0) + C(1) + "\x1b[2J" + std::string(26, ' ') + C(30) + std::string(title) +
                    "\r\n\r\n" + " " + C(9) + "(" + C(2) + " #" + C(9) + ")" + C(2) +
                    "  VOLUME      DESCRIPTION \r\n" + Rule(75);
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    out += " " + C(9) + "(" + C(2) + " " + std::to_string(k + 1) + C(9) + ")" + C(30) + "  " +
           volumes[k].first + "  " + volumes[k].second + "\r\n";
  }
  out += "\r\n " + C(9) + "( " + C(2) + "Q" + C(9) + ")" + C(30) +
         "              Quit to Main Menu\r\n" + Rule(75);
  out +=
      FramedPrompt(C(2) + "  Please Select a volume " + C(30) + "NUMBER " + C(2) + "-=> ", 36, 4);
  out += std::string(answer) + C(1) + "\r\n\r\n";
  return out;
}

}  // namespace quorl::testing::passed
