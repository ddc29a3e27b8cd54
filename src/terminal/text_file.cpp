#include "terminal/text_file.h"

#include <memory>
#include <string>
#include <string_view>

#include "door/activity_log.h"
#include "door/door_files.h"
#include "platform/files.h"
#include "terminal/keys.h"
#include "terminal/output.h"

namespace quorl {

namespace {

// Whether the text ends in a colour-code lead-in still waiting for its code character:
// of a run of ETX bytes, every second one is a code character.
bool EndsInCodeLead(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == kEtx) ++run;
  return run % 2 == 1;
}

}  // namespace

void SendTextLines(DoorState& s, platform::TextReader& reader) {
  // A line goes out in pieces of at most kTextPiece bytes, so that memory stays flat
  // whatever the file holds (a list file of one 100 MB line, say). The caller may stop
  // between pieces as between lines. A code lead-in at the end of a piece is held back
  // until its code character is read, so the bytes sent are those of the whole line.
  // Most pieces are views into the reader's buffer: a line is copied only on its way out.
  std::string_view piece;
  std::string scratch;
  std::string joined;
  std::string carry;
  bool lineEnds = true;
  bool lineOpen = false;
  while (reader.ReadPieceView(piece, scratch, kTextPiece, lineEnds)) {
    lineOpen = !lineEnds;
    if (!carry.empty()) {
      joined.assign(carry);
      joined.append(piece);
      piece = joined;
      carry.clear();
    }
    if (lineEnds) {
      SendLine(s, piece);
    } else {
      if (EndsInCodeLead(piece)) {
        carry.push_back(kEtx);
        piece.remove_suffix(1);
      }
      SendText(s, piece);
      PollOutputKeys(s);
      if (s.Online == 0) return;
      if (s.StopFlag != 0) {
        NewLine(s);  // a stop in the middle of a line still ends the line
        return;
      }
      continue;
    }
    if (s.StopFlag != 0 || s.Online == 0) return;
  }
  // A file that ends within a line: the line still counts, as it does when read whole.
  if (lineOpen) SendLine(s, carry);
}

void ShowTextFile(DoorState& s, std::string_view fileName) {
  int32_t size = FileSize(s, fileName);
  if (size == 0) {
    // An empty file is as useless to the caller as a missing one, and logged the same.
    std::string message = "File: " + std::string(fileName) + " missing. ";
    SendLine(s, message);
    WriteLog(s, message);
    return;
  }
  if (size < 0) return;  // its directory does not exist: nothing shown, nothing logged

  SetColour(s, 0);
  if (std::unique_ptr<platform::TextReader> reader = s.host.Files->OpenText(fileName)) {
    SendTextLines(s, *reader);
  }
  SetColour(s, 0);
}

}  // namespace quorl
