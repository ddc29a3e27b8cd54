#include "app/tape_config.h"

#include <limits>
#include <memory>
#include <optional>

#include "app/goodbye.h"
#include "door/activity_log.h"
#include "door/door_event_log.h"
#include "door/door_files.h"
#include "door/numbers.h"
#include "platform/environment.h"
#include "terminal/output.h"

namespace quorl {

namespace {

constexpr std::string_view kSystemFile = "QUORL1.CFG";
constexpr std::string_view kVolumeFile = "QUORL2.CFG";

template <typename... Parts>
std::string Concat(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

std::string NotFoundMessage(std::string_view fileName) {
  return Concat("FILE ", fileName, "  NOT FOUND!!!");
}

// Opens a config file for reading, or ends the visit with the not-found box. A file of
// 0 bytes counts as missing.
std::unique_ptr<platform::TextReader> OpenConfigFile(DoorState& s, std::string_view fileName) {
  if (FileSize(s, fileName) <= 0) ConfigError(s, fileName, NotFoundMessage(fileName));
  std::unique_ptr<platform::TextReader> file = s.host.Files->OpenText(fileName);
  if (file == nullptr) ConfigError(s, fileName, NotFoundMessage(fileName));
  return file;
}

// The restore command is split at blanks and redirected at < and >: a setting pasted into
// it must be one plain word. Control bytes have no place in a path either. Quotes let
// all of these through the line cleaning.
bool IsCommandWord(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::string NotOneWordMessage(std::string_view field) {
  return Concat(field, " HAS A BLANK, <, > OR CONTROL CHARACTER!!");
}

void LoadSystemSettings(DoorState& s) {
  std::unique_ptr<platform::TextReader> file = OpenConfigFile(s, kSystemFile);
  int16_t revision = 0;
  CheckFileId(s, *file, kSystemFile, "QUORLCFG_SYS", 1, 1, revision);

  bool endOfFile = false;
  ReadConfigLine(*file, s.RestoreDir, endOfFile);

  std::string line;
  ReadConfigLine(*file, line, endOfFile);
  int32_t tapeType = ConfigNumber(line);
  if (endOfFile) ConfigError(s, kSystemFile, "END OF FILE REACHED ON INPUT");
  if (tapeType != 1)
    ConfigError(s, kSystemFile, Concat("TAPETYPE ", SignedText(tapeType), " INVALID!!"));
  s.TapeType = static_cast<int16_t>(tapeType);
  if (!IsCommandWord(s.RestoreDir)) ConfigError(s, kSystemFile, NotOneWordMessage("RESTOREDIR"));
}

// The restore removes a file of the caller's name from RestoreDir before the tape
// software runs: in one of the BBS's own directories that would delete a BBS file.
void CheckRestoreDir(DoorState& s) {
  struct Named {
    std::string_view Name;
    const std::string& Directory;
  };
  static const std::string kBbsDirectory;  // the working directory, where MAIN.CFG is
  const Named directories[] = {{"BBS DIRECTORY", kBbsDirectory},
                               {"BBS DATADIR", s.DataDir},
                               {"BBS TEXTDIR", s.TextDir},
                               {"BBS NODEDIR", s.NodeDir}};
  for (const Named& named : directories) {
    if (s.host.Files->SameDirectory(s.RestoreDir, named.Directory)) {
      ConfigError(s, kSystemFile,
                  Concat("RESTOREDIR ", s.RestoreDir, " IS THE ", named.Name, "!!"));
    }
  }
  // The caller's name is appended as it is: C:\DATA\USER and FILE.DAT would name
  // C:\DATA\USERFILE.DAT.
  const char last = s.RestoreDir.empty() ? '\\' : s.RestoreDir.back();
  if (last != '\\' && last != '/') {
    ConfigError(s, kSystemFile, Concat("RESTOREDIR ", s.RestoreDir, " DOES NOT END IN \\ OR /!!"));
  }
  // A restore into the tape library would replace a volume of the caller's file name.
  const std::optional<std::string> library =
      s.host.Environment != nullptr ? s.host.Environment->Get("QUORL_TAPE_LIBRARY") : std::nullopt;
  if (library && !library->empty() && s.host.Files->SameDirectory(s.RestoreDir, *library)) {
    ConfigError(s, kSystemFile, Concat("RESTOREDIR ", s.RestoreDir, " IS THE TAPE LIBRARY!!"));
  }
}

// The directory part of a DOS path, its separator kept: "" for a bare name.
std::string_view DirectoryOf(std::string_view path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string_view::npos ? std::string_view() : path.substr(0, end + 1);
}

void LoadVolumeTable(DoorState& s) {
  std::unique_ptr<platform::TextReader> file = OpenConfigFile(s, kVolumeFile);
  int16_t revision = 0;
  CheckFileId(s, *file, kVolumeFile, "QUORLCFG_VOL", 1, 1, revision);

  std::string line;
  bool endOfFile = false;
  ReadConfigLine(*file, line, endOfFile);
  int32_t count = ConfigNumber(line);
  // A negative count would size the table from a wrapped value; a count past 16 bits
  // would wrap into a small one.
  if (count < 0 || count > std::numeric_limits<int16_t>::max()) {
    ConfigError(s, kVolumeFile, Concat("VOLUME COUNT ", SignedText(count), " INVALID!!"));
  }
  s.VolumeCount = static_cast<int16_t>(count);
  s.Volumes.assign(static_cast<std::size_t>(count), TapeVolume{});

  // A file that runs out early leaves the remaining fields empty.
  for (TapeVolume& volume : s.Volumes) {
    ReadConfigLine(*file, volume.VolumeName, endOfFile);
    ReadConfigLine(*file, volume.VolumeDescription, endOfFile);
    ReadConfigLine(*file, volume.VolumeId, endOfFile);
    ReadConfigLine(*file, volume.VolumePath, endOfFile);
    ReadConfigLine(*file, volume.VolumeListFile, endOfFile);
  }
  for (std::size_t k = 0; k < s.Volumes.size(); ++k) {
    const std::string number = std::to_string(k + 1);
    if (!IsCommandWord(s.Volumes[k].VolumeId))
      ConfigError(s, kVolumeFile, NotOneWordMessage(Concat("VOLUME ", number, " VOLUMEID")));
    if (!IsCommandWord(s.Volumes[k].VolumePath))
      ConfigError(s, kVolumeFile, NotOneWordMessage(Concat("VOLUME ", number, " VOLUMEPATH")));
  }
}

}  // namespace

void LoadTapeConfig(DoorState& s) {
  // Each file is closed before the next is opened: the door holds one handle at a time.
  LoadSystemConfig(s);
  LoadVolumeConfig(s);
  CheckRestoreDirAgainstLists(s);
}

void LoadSystemConfig(DoorState& s) {
  LoadSystemSettings(s);
  CheckRestoreDir(s);
}

void LoadVolumeConfig(DoorState& s) {
  LoadVolumeTable(s);
}

// A restore into a list file's directory would replace the list of the caller's file name.
void CheckRestoreDirAgainstLists(DoorState& s) {
  for (std::size_t k = 0; k < s.Volumes.size(); ++k) {
    const std::string_view list = s.Volumes[k].VolumeListFile;
    if (list.empty()) continue;  // a volume the file has no lines for lists nothing
    if (s.host.Files->SameDirectory(s.RestoreDir, DirectoryOf(list))) {
      ConfigError(s, kSystemFile,
                  Concat("RESTOREDIR ", s.RestoreDir, " IS THE LIST FILE DIRECTORY OF VOLUME ",
                         std::to_string(k + 1), "!!"));
    }
  }
}

std::string CleanConfigLine(std::string_view line) {
  std::string text;
  bool quoted = false;
  for (char c : line) {
    if (c == '#') break;  // a comment, even inside quotes
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    if (quoted || (byte >= 33 && byte <= 126)) text.push_back(c);
  }
  return text;
}

void ReadConfigLine(platform::TextReader& file, std::string& text, bool& endOfFile) {
  text.clear();
  std::string line;
  endOfFile = !file.ReadLine(line);
  if (endOfFile) return;
  // Running out after some empty lines is not the end as far as the caller is told.
  do {
    text = CleanConfigLine(line);
    if (!text.empty()) return;
  } while (file.ReadLine(line));
}

void CheckFileId(DoorState& s, platform::TextReader& file, std::string_view fileName,
                 std::string_view id, int16_t lowest, int16_t highest, int16_t& revision) {
  std::string line;
  bool endOfFile = false;
  ReadConfigLine(file, line, endOfFile);
  std::string_view head = std::string_view(line).substr(0, id.size());
  if (head != id || endOfFile) {
    ConfigError(s, fileName, Concat("INVALID File ID string:  ", head));
  }
  int32_t number = ConfigNumber(std::string_view(line).substr(id.size()));
  if (number < lowest) {
    ConfigError(
        s, fileName,
        Concat("File REV: ", SignedText(number), " less than minimum: ", SignedText(lowest)));
  }
  if (number > highest) {
    ConfigError(
        s, fileName,
        Concat("File REV: ", SignedText(number), " greater than max: ", SignedText(highest)));
  }
  revision = static_cast<int16_t>(number);
}

void ConfigError(DoorState& s, std::string_view fileName, std::string_view message) {
  const std::string bar(40, '!');
  NewLine(s);
  SendLine(s, bar);
  SendLine(s, Concat("ERROR in input file: ", fileName));
  NewLine(s);
  SendLine(s, "ERROR TYPE:");
  SendLine(s, Concat("  ", message));
  NewLine(s);
  SendLine(s, "PLEASE NOTIFY THE SYSOP!!!");
  NewLine(s);
  SendLine(s, bar);
  NewLine(s);
  LogEvent(s, "config-error", {{"file", std::string(fileName)}, {"error", std::string(message)}});
  NoteVisitEnd(s, "configuration error");
  ReturnToBbs(s);
}

}  // namespace quorl
