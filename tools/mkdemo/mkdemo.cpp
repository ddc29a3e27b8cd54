// mkdemo: makes a demonstration BBS in a directory, ready for `quorl 0` run in it with
// QUORL_DRIVE_C and QUORL_TAPE_LIBRARY pointing into the tree:
//
//   syspaths.cfg MAIN.CFG channels.cfg download.cfg QUORL1.CFG QUORL2.CFG
//   DATA/userfile.dat        one caller: ANSI colour, plenty of minutes
//   NODES/control.dat        node 0 a local log-on of that caller, node 1 a remote one
//   TEXT/quorlhlp.MNU .ANS .ASC, TEXT/STORM.TXT
//   TAPES/VOL1.tar VOL2.zip VOL3.iso   three volumes made from small sample files
//   LISTS/VOL1.LST ...       made by running TAPE LIST /v=ID
//   RESTORE/                 where TAPE puts a restored file
//
//   mkdemo DIR [--fresh] [--bbs-name NAME] [--nodes N] [--caller NAME] [--level N]
//              [--minutes N]
//
// Without --fresh only what is missing is made, so a tree the sysop has changed stays as
// it is. --fresh removes the tree first; it refuses to remove a non-empty directory that
// mkdemo did not make. The other options set what the BBS files are made with.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bbs_writer/bbs_writer.h"

// POSIX leaves this declaration to the program. RunTapeList copies the list to build the
// environment TAPE runs in.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bw = quorl::bbswriter;

// Only the presence of this file is tested, not its content. RemoveOldTree and main both take it
// as the proof that a non-empty directory belongs to mkdemo, so under a new name every existing
// demo tree would be refused.
constexpr const char* kMarker = ".quorl-demo";
// The defaults and ranges in this text are repeated by hand from DemoOptions, NameProblem and
// SetOption, so a change there has to be made here too.
constexpr const char* kUsage =
    "usage: mkdemo DIR [--fresh] [--bbs-name NAME] [--nodes N]\n"
    "                  [--caller NAME] [--level N] [--minutes N]\n"
    "       mkdemo --help\n"
    "\n"
    "Makes a demonstration BBS in DIR for `quorl 0` (the local console) or `quorl 1`\n"
    "(a remote caller), run in DIR with QUORL_DRIVE_C=DIR and QUORL_TAPE_LIBRARY=DIR/TAPES.\n"
    "Only what is missing is made: a file that is there stays as it is.\n"
    "\n"
    "  --fresh          remove the tree first (only a tree mkdemo made)\n"
    "  --bbs-name NAME  the BBS's name in MAIN.CFG (at most 40 characters;\n"
    "                   default QUORL DEMO BBS)\n"
    "  --nodes N        NodeCount in MAIN.CFG, 1 to 64 (default 4): channels.cfg gets N\n"
    "                   records (node n on COMn), control.dat N + 1\n"
    "  --caller NAME    the caller's name in userfile.dat (at most 40 characters;\n"
    "                   default DEMO CALLER)\n"
    "  --level N        the caller's security level, -32768 to 32767 (default 20)\n"
    "  --minutes N      the caller's minutes a day, 0 to 32767 (default 1560, more than a\n"
    "                   day, so that the time never runs out); the minutes count from the\n"
    "                   log-on minute, the time of day mkdemo made control.dat\n"
    "\n"
    "See quorl(5) for the files' formats.\n";

// What the BBS files are made with.
struct DemoOptions {
  std::string BbsName = "QUORL DEMO BBS";
  // Must be at least 1: control.dat gets one record more than this, and MakeBbsFiles fills records
  // 0 and 1 without asking whether they exist.
  int16_t NodeCount = 4;
  std::string CallerName = "DEMO CALLER";
  int16_t SecurityLevel = 20;
  // More than a day's minutes, so that the time never runs out whenever the demo is
  // started: the log-on minute in control.dat stays as it was made.
  int16_t DailyMinutes = 1440 + 120;
};

// ---------------------------------------------------------------------------------------
// The demo's contents

struct Member {
  std::string Path;  // inside the volume, "/" separated
  // Its length goes into the archive entry ahead of the data, so the text has to be complete, line
  // ends included, before WriteArchive sees it.
  std::string Data;
};

enum class VolumeFormat { Tar, Zip, Iso };

struct DemoVolume {
  // Ties three things together: the argument /v=ID for TAPE, the list file LISTS/ID.LST and the
  // volume id line in QUORL2.CFG. File has to be this ID with an extension, because TAPE is given
  // the ID alone.
  const char* Id;
  const char* File;  // in the tape library
  VolumeFormat Format;
  // Name and Description are put between double quotes in QUORL2.CFG, which keeps their blanks.
  // Neither may hold a double quote or a "#", since "#" starts a comment there even inside quotes.
  const char* Name;
  const char* Description;
  const char* VolumePath;  // DOS form, in front of the caller's file name
  std::vector<Member> Members;
};

// Every line gets CR LF, the last one too, and "" gives an empty line. The views may point at
// temporary strings built in the call, since those live until the full expression ends and the
// text is copied before that.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The one source for the archives, the lists and QUORL2.CFG, which keeps the three in step. The
// order here is the order of the volumes in QUORL2.CFG.
std::vector<DemoVolume> DemoVolumes() {
  return {
      {"VOL1",
       "VOL1.tar",
       VolumeFormat::Tar,
       "Backup 1",
       "Text files and notes, spring 1993",
       "\\",
       {
           {"README.TXT", Lines({"QUORL DEMO BBS - tape volume 1",
                                 "This file came back from a tar archive in the tape library."})},
           {"NOTES.TXT", Lines({"Sysop notes, April 1993", "- new modem on line 2",
                                "- move the file areas to the big disk",
                                "- back up the message base every Friday"})},
           {"PHONE.LST", Lines({"Other boards in town", "The Data Dungeon    555-0142  14400",
                                "Midnight Express    555-0177   9600"})},
           {"HISTORY.DOC", Lines({"How the board began",
                                  "It started on a 2400 baud modem in a "
                                  "basement, and the tapes kept every "
                                  "file since."})},
       }},
      {"VOL2",
       "VOL2.zip",
       VolumeFormat::Zip,
       "Backup 2",
       "Order forms and price lists (zip)",
       "\\FILES\\",
       {
           {"FILES/ORDERS.TXT",
            Lines({"Order form", "Name: ____________  Disk size: 3.5\" / 5.25\"",
                   "Send to the sysop with a stamped envelope."})},
           {"FILES/PRICES.TXT",
            Lines({"Price list", "Registration   $15", "Disk of the month   $5"})},
           {"FILES/FAQ.TXT", Lines({"Questions often asked", "Q: Why is my file on tape?",
                                    "A: Files not downloaded for a year go to tape."})},
       }},
      {"VOL3",
       "VOL3.iso",
       VolumeFormat::Iso,
       "Archive CD",
       "The 1992 file areas on an ISO 9660 disc",
       "\\",
       {
           {"WELCOME.TXT", Lines({"Welcome to the 1992 archive disc."})},
           {"GAMES.LST", Lines({"Games of 1992", "TETRIS.ZIP   falling blocks",
                                "CHESS.ZIP    a chess program with a book of openings"})},
           {"UTILS.LST", Lines({"Utilities of 1992", "PKZ110.EXE   the archiver",
                                "LIST77.ZIP   a text file viewer"})},
       }},
  };
}

// Code page 437 box characters for the help screen.
constexpr const char* kDoubleTopLeft = "\xC9";
constexpr const char* kDoubleTopRight = "\xBB";
constexpr const char* kDoubleBottomLeft = "\xC8";
constexpr const char* kDoubleBottomRight = "\xBC";
constexpr const char* kDoubleVertical = "\xBA";

// A count of zero or less gives an empty string. A row of the help screen that is too wide
// therefore just gets no padding, and its right border moves outward.
std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The help screen's text, the same in all three forms; `colour` gives each form its own
// way of switching colours (colour codes, ANSI sequences, nothing).
std::string HelpScreen(std::string (*colour)(char code)) {
  const std::string frame = colour('9');
  const std::string title = colour('2');
  const std::string text = colour('U');
  const std::string key = colour('2');
  const std::string reset = colour('0');
  const int inner = 60;
  // The visible width is passed separately because colour bytes take up no column. The heading is
  // 41 characters, so it gets 60 - 41 = 19 blanks. Counting the ANSI form's 7 bytes for the title
  // colour as well would leave only 12 and pull the right border in.
  auto row = [&](const std::string& content, int visible) {
    return frame + kDoubleVertical + content + Repeat(" ", inner - visible) + frame +
           kDoubleVertical + reset;
  };
  const std::string heading = "   QUORL tape restore door - how it works";
  return Lines({
      frame + kDoubleTopLeft + Repeat("\xCD", inner) + kDoubleTopRight + reset,
      row(title + heading, static_cast<int>(heading.size())),
      frame + kDoubleBottomLeft + Repeat("\xCD", inner) + kDoubleBottomRight + reset,
      "",
      text + " Old files of this BBS live on tape backup volumes. The door",
      text + " shows you the volumes, lets you read the file list of one, and",
      text + " restores one file at a time for you to download.",
      "",
      key + "  L" + text + "  List the volumes and read a volume's file list",
      key + "  R" + text + "  Restore a file: choose the volume, then type the file name",
      key + "  Q" + text + "  Quit and go back to the BBS",
      "",
      text + " Type the name as the list shows it, without the directory.",
      text + " Names are 8.3 DOS names; no wildcards.",
      // Shown only to callers of security level 10 and up.
      "!10 " + key + " Your level may restore files: each one is sent with a protocol.",
      // Shown only to the sysop.
      "!255" + colour('6') + " Sysop: RESTORE\\ must be empty again after every visit.",
      reset,
  });
}

// Two bytes for each switch: for code '2', the byte 03 and then the character 2. This is the form
// used in quorlhlp.MNU.
std::string ColourCode(char code) {
  return std::string("\x03") + code;
}

// The leading 0 in the sequence for '9' clears the bold that '2', 'U' or '6' may have left on;
// without it cyan would come out bright. '0', which HelpScreen uses as its reset, has no case of
// its own and lands in the default, as would an unknown code.
std::string AnsiColour(char code) {
  switch (code) {
    case '9':
      return "\x1b[0;36m";
    case '2':
      return "\x1b[1;33m";
    case 'U':
      return "\x1b[1;37m";
    case '6':
      return "\x1b[1;31m";
    default:
      return "\x1b[0m";
  }
}

// Takes a code it does not use, because HelpScreen expects all three colour functions to have the
// same signature. The "!10" and "!255" prefixes are not colours and stay in this form too.
std::string NoColour(char) {
  return "";
}

std::string StormText() {
  return Lines({
      "",
      "   *** A thunderstorm is passing over the BBS! ***",
      "",
      "   The sysop is taking the board off the line before the lightning",
      "   finds the modem. Please call back when the weather has cleared.",
      "",
  });
}

// Goes into the root of the tree. The README.TXT it tells the reader to restore is a different
// file, a member of volume 1.
std::string DemoReadme() {
  return Lines({
      "A demonstration BBS for the QUORL tape restore door, made by mkdemo.",
      "",
      "Start the door on node 0 (the local console) from the source tree with",
      "    scripts/demo",
      "or by hand, in this directory, with the directory that holds TAPE on PATH:",
      "    QUORL_DRIVE_C=$PWD QUORL_TAPE_LIBRARY=$PWD/TAPES QUORL_LOG=$PWD/events.log \\",
      "      PATH=/usr/lib/quorl/bin:$PATH quorl 0",
      "That directory is /usr/lib/quorl/bin for the Debian package, and",
      "build/release/bin in the source tree after scripts/demo or a release build.",
      "The sysop's event log is then events.log here; the BBS's own activity log",
      "is DATA/bbs.log.",
      "",
      "Keys at the door: L lists the volumes, R restores a file (try README.TXT",
      "from volume 1), Q quits. On the console F9 shows the prompt again and",
      "Ctrl-F10 shows TEXT/STORM.TXT and hangs up.",
      "",
      "mkdemo only makes what is missing: change anything here and it stays.",
      "mkdemo DIR --fresh makes the tree anew.",
  });
}

// A value in the door's text files: written in double quotes when cleaning would change it.
bool SafeUnquoted(std::string_view text) {
  // Blanks and control characters are below 33, and 127 and everything above it fail as well, so a
  // path with an accented letter is refused. MakeTapeFiles uses the answer to choose between the
  // host path and the DOS form.
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 33 || c > 126 || c == '#' || c == '"') return false;
  }
  return true;
}

// The door finds a setting by its position among the lines left after comments are gone: first the
// ID, then RestoreDir, then TapeType. Any text added here has to start with "#" or it would be
// read as a setting. hostPath only chooses the explanation and must agree with the form of
// restoreDir.
std::string Quorl1Config(const std::string& restoreDir, bool hostPath) {
  std::string text = Lines({
      "# QUORL1.CFG - system settings of the QUORL tape restore door.",
      "#",
      "# \"#\" starts a comment anywhere on a line, even inside double quotes.",
      "# Blanks and tabs are dropped unless the value is in double quotes. Each",
      "# setting is the next line that is not empty once comments are gone.",
      "",
      "# The file's ID and revision.",
      "QUORLCFG_SYS 1",
      "",
      "# RestoreDir: the directory TAPE restores the caller's file into. Write it",
      "# with its trailing separator: the file name is appended to it as it is.",
      "# The file is looked for, sent and deleted there.",
  });
  if (hostPath) {
    text += Lines({
        "# This is a host path because the protocol programs (sz) are Linux programs",
        "# and get the file's path exactly as it is written here. TAPE and del would",
        "# take the DOS form C:\\RESTORE\\ as well.",
    });
  } else {
    text += Lines({
        "# This is the DOS form: the demo's own path cannot be written on a command",
        "# line (it holds a blank or a special character). The protocol programs get",
        "# it as written, so a remote transfer with sz cannot find the file.",
    });
  }
  // Written without quotes, so the caller has to pass a value without blanks, "#" or double
  // quotes. Both values that MakeTapeFiles can pass are of that kind.
  text += restoreDir + "\r\n";
  text += Lines({
      "",
      "# TapeType: the kind of tape software. 1, the only kind, runs",
      "#   TAPE RESTORE <volume path><file name> <RestoreDir> /o/p/v=<volume id>",
      "1",
  });
  return text;
}

// Read by position like QUORL1.CFG: after the count, each volume must give exactly five lines, or
// all the volumes behind it would be read out of step.
std::string Quorl2Config(const std::vector<DemoVolume>& volumes) {
  std::string text = Lines({
      "# QUORL2.CFG - the tape volumes a caller may choose from.",
      "#",
      "# Same rules as QUORL1.CFG: \"#\" starts a comment, blanks are dropped",
      "# outside double quotes, empty lines are skipped.",
      "",
      "# The file's ID and revision.",
      "QUORLCFG_VOL 1",
      "",
      "# The number of volumes, then five lines for each volume:",
      "#   name         shown in the volume table and in the restore error",
      "#   description  shown after the name",
      "#   volume id    given to TAPE as /v=ID; the reference TAPE reads ID.tar,",
      "#                ID.tar.gz, ID.zip, ID.iso or the directory ID in",
      "#                $QUORL_TAPE_LIBRARY",
      "#   volume path  the directory on the volume, put in front of the name the",
      "#                caller types",
      "#   list file    the text the list menu shows; make it with",
      "#                TAPE LIST /v=ID >C:\\LISTS\\ID.LST",
  });
  // Taken from the list itself, so the count cannot differ from the number of groups written
  // below.
  text += std::to_string(volumes.size()) + "\r\n";
  int number = 0;
  for (const DemoVolume& v : volumes) {
    // Used only in the comment line above each volume; the settings hold no number.
    ++number;
    text += "\r\n# Volume " + std::to_string(number) + ": " + v.File + "\r\n";
    text += std::string("\"") + v.Name + "\"\r\n";
    text += std::string("\"") + v.Description + "\"\r\n";
    text += std::string(v.Id) + "\r\n";
    text += std::string(v.VolumePath) + "\r\n";
    // The DOS name of the file MakeTapeFiles makes as LISTS/ID.LST. It fits because drive C is
    // mapped to the root of the tree through QUORL_DRIVE_C.
    text += std::string("C:\\LISTS\\") + v.Id + ".LST\r\n";
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Writing the tree

struct Tree {
  // Set by main to an absolute path without a trailing slash. The relative names given to the Make
  // functions are appended to it.
  fs::path Root;
  // Made and Kept feed the summary line main prints. A parent directory created along the way is
  // not counted; only a file or a directory asked for by name is.
  int Made = 0;
  int Kept = 0;
};

// Links are not followed, so a link to nothing counts as existing and is kept rather than
// replaced. A path whose status cannot be read counts as missing, and the attempt to write there
// then reports the trouble.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The file appears whole or not at all, so an interrupted run leaves nothing half made
// that a later run would keep.
void Publish(const fs::path& temporary, const fs::path& target) {
  std::error_code error;
  // Replaces the name in one step, which works only within one file system; TemporaryFor sees to
  // that by staying in the target's directory.
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, error);
    throw std::runtime_error("cannot write " + target.string() + ": " + error.message());
  }
}

// The process ID keeps two runs at the same time from writing to one temporary file. For
// NODES/control.dat and process 4711 the name is NODES/.mkdemo-4711-control.dat.
fs::path TemporaryFor(const fs::path& target) {
  return target.parent_path() /
         (".mkdemo-" + std::to_string(getpid()) + "-" + target.filename().string());
}

// The writer gets the temporary path, not the target, and has to fill it completely or throw. It
// is not called at all when the target exists, so costly work such as finding and running TAPE
// belongs inside it.
template <typename Writer>
void MakeIfMissing(Tree& tree, const std::string& relative, Writer write) {
  const fs::path target = tree.Root / relative;
  if (Exists(target)) {
    ++tree.Kept;
    return;
  }
  // Comes before the writer because the temporary file lies in this directory as well.
  fs::create_directories(target.parent_path());
  const fs::path temporary = TemporaryFor(target);
  try {
    write(temporary);
  } catch (...) {
    // A separate error code swallows a failed removal, so that the writer's own exception is the
    // one main reports.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  Publish(temporary, target);
  // Counted only once the file has its final name; a failure above leaves the count as it was.
  ++tree.Made;
}

// The bytes are built by the caller before the test for an existing file, so a kept file costs
// that work too. The view is used up before the call returns, so a temporary string is fine here.
void MakeFile(Tree& tree, const std::string& relative, std::string_view bytes) {
  MakeIfMissing(tree, relative, [&](const fs::path& path) { bw::WriteFileBytes(path, bytes); });
}

// Needs no temporary name, since an empty directory cannot be half made. Anything that already has
// the name counts as kept, whatever kind of file it is.
void MakeDirectory(Tree& tree, const std::string& relative) {
  const fs::path target = tree.Root / relative;
  if (Exists(target)) {
    ++tree.Kept;
    return;
  }
  fs::create_directories(target);
  ++tree.Made;
}

// In libarchive worse results are lower numbers: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
// ARCHIVE_FATAL -30. Warnings therefore pass and the other two throw. The path in the message is
// the one WriteArchive was given, which is MakeIfMissing's temporary name.
void Check(archive* a, int status, const fs::path& path) {
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error("cannot write " + path.string() + ": " + archive_error_string(a));
  }
}

// The order of the calls is libarchive's: format and options, then open, then a header and its
// data for each member, then close. No compression filter is added, so VOL1.tar is a plain tar
// file.
void WriteArchive(const fs::path& path, VolumeFormat format, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  // Releases the archive on every way out, also when a Check throws halfway through.
  struct Free {
    archive* A;
    ~Free() { archive_write_free(A); }
  } freeOnExit{a};
  switch (format) {
    case VolumeFormat::Tar:
      Check(a, archive_write_set_format_pax_restricted(a), path);
      break;
    case VolumeFormat::Zip:
      Check(a, archive_write_set_format_zip(a), path);
      break;
    case VolumeFormat::Iso:
      // The label set below is written out for VOL3, the one ISO volume in DemoVolumes.
      Check(a, archive_write_set_format_iso9660(a), path);
      // Rock Ridge keeps the names as written; the volume label names the disc.
      Check(a, archive_write_set_format_option(a, "iso9660", "volume-id", "QUORL_VOL3"), path);
      break;
  }
  Check(a, archive_write_open_filename(a, path.c_str()), path);
  // Every member dated 1 June 1993, 12:00 UTC: the time the backups were made.
  const time_t backupTime = 739454400;
  std::vector<std::string> directories;
  for (const Member& m : members) {
    // Directories get entries of their own, as a backup program writes them.
    const std::size_t slash = m.Path.rfind('/');
    // The members of VOL1 and VOL3 have no slash in their paths and so cause no directory entry.
    // FILES/ORDERS.TXT gives "FILES"; the other two members of VOL2 find it in the list, and the
    // archive gets that directory once, ahead of its first file.
    if (slash != std::string::npos) {
      const std::string dir = m.Path.substr(0, slash);
      bool seen = false;
      for (const std::string& d : directories) seen = seen || d == dir;
      if (!seen) {
        directories.push_back(dir);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, (dir + "/").c_str());
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_mtime(entry, backupTime, 0);
        // The status is held back until the entry is freed, because Check may throw and nothing
        // else owns the entry. The error text comes from the archive, so it is still there
        // afterwards.
        const int status = archive_write_header(a, entry);
        archive_entry_free(entry);
        Check(a, status, path);
      }
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.Path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // Has to be set before the header is written: a tar header holds the size, and it goes out
    // before the data.
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.Data.size()));
    archive_entry_set_mtime(entry, backupTime, 0);
    int status = archive_write_header(a, entry);
    archive_entry_free(entry);
    Check(a, status, path);
    // The call returns the number of bytes taken or a negative error. A short count is a failure
    // as well but not a status code, so ARCHIVE_FATAL is passed on to make Check throw in either
    // case.
    if (archive_write_data(a, m.Data.data(), m.Data.size()) !=
        static_cast<la_ssize_t>(m.Data.size())) {
      Check(a, ARCHIVE_FATAL, path);
    }
  }
  // Closing writes the end of the archive, such as the central directory of a zip file. It is done
  // and checked here because the release in the destructor has no way to report a failure.
  Check(a, archive_write_close(a), path);
}

// TAPE beside this program (both are built into the same directory), else on PATH.
fs::path FindTape() {
  std::error_code error;
  // On Linux this link names the running program, however it was started. Should it not be
  // readable, the search goes on along PATH.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = self.parent_path() / "TAPE";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // Moved on before the candidate is tried; after the last entry there is no colon, and the
    // empty rest ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry in PATH stands for the current directory: /usr/bin::/opt/bin tries
    // /usr/bin/TAPE, ./TAPE and /opt/bin/TAPE in that order.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "TAPE";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("TAPE not found beside mkdemo nor on PATH");
}

// Runs `TAPE LIST /v=ID` with its standard output in `output`.
void RunTapeList(const fs::path& tape, const fs::path& library, const std::string& id,
                 const fs::path& output) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    // 19 is the length of the prefix with its "=", so a longer name that merely begins the same
    // way is still passed on. The old setting is left out because with two of the same name it
    // would be uncertain which one TAPE sees.
    if (std::strncmp(*e, "QUORL_TAPE_LIBRARY=", 19) != 0) environment.emplace_back(*e);
  }
  environment.push_back("QUORL_TAPE_LIBRARY=" + library.string());
  std::vector<char*> envp;
  // The pointers are taken only after the last string is in. A later push_back could move the
  // strings and leave these pointers behind.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // argv needs writable character arrays, so the words are kept in named strings that outlive the
  // spawn. No shell is involved, and a blank in the path needs no quoting.
  std::string program = tape.string();
  std::string list = "LIST";
  std::string volume = "/v=" + id;
  char* argv[] = {program.data(), list.data(), volume.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file in place of its standard output. Its standard error stays that of
  // mkdemo, so messages TAPE writes there do not end up in the list.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(started)
  // below. It does not search PATH either, which is why FindTape has to supply the path.
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw std::runtime_error("cannot run " + program + ": " + std::strerror(started));
  }
  int status = 0;
  // A signal can interrupt the wait while the child is still running; then the wait is simply
  // repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  // An end by a signal counts as a failure just like an exit code other than 0. The exception
  // makes MakeIfMissing delete the partial list, so a later run tries again.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " LIST /v=" + id + " failed");
  }
}

std::string TodayYymmdd(int& minuteOfDay) {
  // Date and minute come from one reading of the clock, so they cannot fall on different sides of
  // midnight.
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Minutes since local midnight, 0 to 1439: 14:05 gives 14 * 60 + 5 = 845. That always fits the
  // 16 bits of LogonMinute.
  minuteOfDay = local.tm_hour * 60 + local.tm_min;
  // The BBS's dates are YYMMDD, two digits of the year.
  char text[40] = {};  // room for any three ints, though each is two digits here
  // tm_year counts from 1900, so 124 gives 24, and tm_mon counts from 0, so 2 gives 03. The
  // leading zeros keep the text at six characters.
  std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// Each file is tested on its own, so the options reach only the files made in this run. If
// MAIN.CFG is kept with 4 nodes and only channels.cfg is made again with --nodes 8, the two
// disagree; --fresh makes them all from the same options.
void MakeBbsFiles(Tree& tree, const DemoOptions& options) {
  int minuteOfDay = 0;
  const std::string today = TodayYymmdd(minuteOfDay);

  MakeIfMissing(tree, "syspaths.cfg", [](const fs::path& path) {
    // The values follow the order of SysPathsSpec: DataDir, TextDir, NodeDir, SysPath9. The first
    // three are the DOS names of the DATA, TEXT and NODES directories filled by this program; the
    // last repeats DATA.
    bw::WriteSysPaths(path, {"C:\\DATA", "C:\\TEXT", "C:\\NODES", "C:\\DATA"});
  });
  MakeIfMissing(tree, "MAIN.CFG", [&](const fs::path& path) {
    bw::MainConfigSpec main;
    main.BbsName = options.BbsName;
    main.SysopName = "Demo Sysop";
    main.IdleTimeout = 300;
    main.PressKeyPrompt = "[Press any key]";
    main.CommDriver = 1;  // FOSSIL: answers for a port that has a host line
    main.NodeCount = options.NodeCount;
    return bw::WriteMainConfig(path, main);
  });
  MakeIfMissing(tree, "channels.cfg", [&](const fs::path& path) {
    // One record for each node, with the defaults of ChannelSpec except for the port number.
    // Element 0 gets port 1, so with --nodes 4 the ports are 1 to 4.
    std::vector<bw::ChannelSpec> channels(static_cast<std::size_t>(options.NodeCount));
    for (std::size_t n = 0; n < channels.size(); ++n)
      channels[n].PortNumber = static_cast<int16_t>(n + 1);
    bw::WriteChannels(path, channels);
  });
  MakeIfMissing(tree, "download.cfg", [](const fs::path& path) {
    // The values are key, name, flag and command, in the order of ProtocolSpec. The parts with a
    // percent sign are stored as they stand; nothing is filled in here.
    bw::WriteDownloads(path, {
                                 {"Z", "Zmodem", 0, "sz -b %3 <COM%1 >COM%1"},
                                 {"Y", "Ymodem", 0, "sb %3 <COM%1 >COM%1"},
                                 {"X", "Xmodem", 0, "sx %3 <COM%1 >COM%1"},
                             });
  });
  MakeIfMissing(tree, "DATA/userfile.dat", [&](const fs::path& path) {
    bw::CallerSpec caller;
    // The same option also names the caller in control.dat below, so the two files agree when both
    // are made in one run.
    caller.Name = options.CallerName;
    caller.Name2 = "Springfield";
    caller.Info = "Demo user";
    caller.PageLength = 24;
    caller.SecurityLevel = options.SecurityLevel;
    caller.LastCallDate = today;
    caller.DailyMinutes = options.DailyMinutes;
    caller.MinutesUsedToday = 0;
    caller.GraphicsMode = 1;
    caller.TextColourNumber = 30;   // bright white
    caller.PromptColourNumber = 2;  // bright yellow
    caller.InputColourNumber = 1;   // bright cyan
    caller.RuleColourNumber = 9;    // cyan
    bw::WriteUserFile(path, {caller});
  });
  MakeIfMissing(tree, "NODES/control.dat", [&](const fs::path& path) {
    bw::NodeSpec local;
    local.NodeSpeed = 0;  // a local log-on
    local.Action = "In a door";
    local.CallerNumber = 1;
    local.CallerName = options.CallerName;
    local.LogonMinute = static_cast<int16_t>(minuteOfDay);
    local.RecordDate = today;
    // Copied only after local is filled in, so the remote log-on has the same caller, minute and
    // date and differs in its speed alone.
    bw::NodeSpec remote = local;
    remote.NodeSpeed = 38400;
    // Starts from the defaults rather than from local, so that no caller name or action is left in
    // the record of an unused node.
    bw::NodeSpec idle;
    idle.NodeSpeed = -1;
    idle.CallerNumber = 0;
    idle.RecordDate = today;
    // Node 0 the local log-on, node 1 the remote one, the others waiting for a caller.
    std::vector<bw::NodeSpec> nodes(static_cast<std::size_t>(options.NodeCount) + 1, idle);
    // NodeCount is at least 1, so there are always two records to fill. With --nodes 4 there are
    // five: 0 local, 1 remote, and 2 to 4 idle.
    nodes[0] = local;
    nodes[1] = remote;
    bw::WriteControl(path, nodes);
  });
}

void MakeTextFiles(Tree& tree) {
  // All three files come from one HelpScreen, so a change to its wording reaches every form. A
  // tree that already has the files keeps the old wording until they are deleted.
  MakeFile(tree, "TEXT/quorlhlp.MNU", HelpScreen(ColourCode));
  MakeFile(tree, "TEXT/quorlhlp.ANS", HelpScreen(AnsiColour));
  MakeFile(tree, "TEXT/quorlhlp.ASC", HelpScreen(NoColour));
  MakeFile(tree, "TEXT/STORM.TXT", StormText());
  MakeFile(tree, "README.TXT", DemoReadme());
}

// The archives come first because TAPE reads them to make the lists. A list that exists is not
// renewed when its volume changes; delete LISTS/VOL1.LST to have it made again.
void MakeTapeFiles(Tree& tree, const std::vector<DemoVolume>& volumes) {
  const fs::path library = tree.Root / "TAPES";
  for (const DemoVolume& v : volumes) {
    MakeIfMissing(tree, std::string("TAPES/") + v.File,
                  [&](const fs::path& path) { WriteArchive(path, v.Format, v.Members); });
  }
  // Filled by the first list that has to be made and reused for the others. When all the lists are
  // there, TAPE is not looked for and need not be installed.
  fs::path tape;
  for (const DemoVolume& v : volumes) {
    MakeIfMissing(tree, std::string("LISTS/") + v.Id + ".LST", [&](const fs::path& path) {
      if (tape.empty()) tape = FindTape();
      RunTapeList(tape, library, v.Id, path);
    });
  }
  MakeDirectory(tree, "RESTORE");

  // The slash at the end is needed because the door appends the file name to this value as it is.
  const std::string restoreHost = (tree.Root / "RESTORE").string() + "/";
  const bool hostPath = SafeUnquoted(restoreHost);
  MakeFile(tree, "QUORL1.CFG", Quorl1Config(hostPath ? restoreHost : "C:\\RESTORE\\", hostPath));
  MakeFile(tree, "QUORL2.CFG", Quorl2Config(volumes));
}

// A default-made iterator marks the end, so a new one that equals it has found no entry; "." and
// ".." are not listed. A missing path or a plain file gives false.
bool IsEmptyDirectory(const fs::path& dir) {
  std::error_code error;
  return fs::is_directory(dir, error) &&
         fs::directory_iterator(dir, error) == fs::directory_iterator();
}

// A missing tree is nothing to remove, and an empty directory may go without the marker because
// nothing is lost with it. The tests have to stay ahead of remove_all, which takes the root itself
// along with its contents. Links inside the tree are removed, not followed.
void RemoveOldTree(const fs::path& root) {
  if (!Exists(root)) return;
  if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a directory");
  if (!IsEmptyDirectory(root) && !Exists(root / kMarker)) {
    throw std::runtime_error(root.string() + " was not made by mkdemo (no " + kMarker +
                             "); not removing it");
  }
  fs::remove_all(root);
}

// ---------------------------------------------------------------------------------------
// The command line

struct Arguments {
  std::string Dir;
  bool Fresh = false;
  bool Help = false;
  // An option not given on the command line keeps its default from DemoOptions.
  DemoOptions Options;
};

// A name for a text field of 40 characters: one the field holds as it is.
std::string NameProblem(const std::string& option, const std::string& value) {
  // The length is counted in bytes, so an accented letter in UTF-8 uses up two of the 40.
  if (value.empty() || value.size() > 40) return option + ": 1 to 40 characters";
  for (char c : value) {
    // Where char is signed, a byte of 128 or more is negative and would be refused as a control
    // character; the cast lets such letters pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return option + ": no control characters";
  }
  if (value.back() == ' ') return option + ": no blank at the end";
  return {};
}

std::string NumberProblem(const std::string& option, const std::string& value, long lowest,
                          long highest, int16_t& into) {
  char* end = nullptr;
  // strtol reports a number too large for long only through errno and does not clear it
  // beforehand.
  errno = 0;
  const long number = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
  // The test for an empty value has to come first, because end is still null then. "12x" fails as
  // end stops at the x, and 70000 fails on its range. Only after this test is the cast to 16 bits
  // sure to keep the value.
  if (value.empty() || *end != '\0' || errno != 0 || number < lowest || number > highest) {
    return option + ": a number from " + std::to_string(lowest) + " to " + std::to_string(highest);
  }
  into = static_cast<int16_t>(number);
  return {};
}

// The name options are stored before they are checked. That has no effect, because main stops at
// the first problem and makes nothing. The number options change their field only when the value
// is good.
std::string SetOption(DemoOptions& options, const std::string& name, const std::string& value) {
  if (name == "--bbs-name") {
    options.BbsName = value;
    return NameProblem(name, value);
  }
  if (name == "--caller") {
    options.CallerName = value;
    return NameProblem(name, value);
  }
  // Keep this range in step with the usage text. The lower end of 1 is what guarantees the record
  // of node 1 in control.dat.
  if (name == "--nodes") return NumberProblem(name, value, 1, 64, options.NodeCount);
  if (name == "--level") return NumberProblem(name, value, -32768, 32767, options.SecurityLevel);
  if (name == "--minutes") return NumberProblem(name, value, 0, 32767, options.DailyMinutes);
  return name + ": unknown option";
}

// "" when the command line is sound, else what is wrong with it. An option's value follows
// it as the next word or after "=".
std::string ReadArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Reading goes on after this, so a mistake later on the line is still reported, and main
      // then shows the error instead of the help.
      arguments.Help = true;
    } else if (arg == "--fresh") {
      arguments.Fresh = true;
    } else if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      // The first "=" divides name and value: --nodes=8 gives "--nodes" and "8", and
      // --bbs-name=A=B gives the name "A=B". With no "=" the whole word is the name.
      const std::string name = arg.substr(0, equals);
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        // Takes the next word whatever it looks like and steps over it, so --bbs-name --fresh
        // makes the BBS's name "--fresh" and does not set the flag.
        value = argv[++i];
      } else {
        return name + ": needs a value";
      }
      if (std::string problem = SetOption(arguments.Options, name, value); !problem.empty()) {
        return problem;
      }
    } else if (arguments.Dir.empty() && !arg.empty() && arg[0] != '-') {
      arguments.Dir = arg;
    } else {
      // Reached by a second directory, an empty word and a word with a single dash other than -h.
      return arg + ": not an option, and the directory is given once";
    }
  }
  if (!arguments.Help && arguments.Dir.empty()) return "no directory given";
  return {};
}

}  // namespace

// Ends with 0 when the tree is complete or help was asked for, 1 when making it failed, and 2 when
// the command line is wrong. Nothing on the disk is touched before the arguments have been
// accepted.
int main(int argc, char** argv) {
  Arguments arguments;
  if (std::string problem = ReadArguments(argc, argv, arguments); !problem.empty()) {
    std::fprintf(stderr, "mkdemo: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  if (arguments.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string& dir = arguments.Dir;
  const bool fresh = arguments.Fresh;
  try {
    Tree tree;
    // Made absolute because the path is written into QUORL1.CFG and handed to TAPE, and both must
    // still hold when the current directory is another one.
    tree.Root = fs::absolute(dir).lexically_normal();
    // "demo/" and "." still end in a slash at this point. The parent path drops it, so that the
    // messages and the paths built from the root look the same however the directory was typed.
    if (tree.Root.has_filename() == false) tree.Root = tree.Root.parent_path();
    if (fresh) RemoveOldTree(tree.Root);
    // Looked up after the removal, so with --fresh the tree normally counts as new here.
    const bool existed = Exists(tree.Root);
    if (existed && !fs::is_directory(tree.Root)) {
      throw std::runtime_error(tree.Root.string() + " is not a directory");
    }
    // Without --fresh the same marker keeps demo files from being mixed into a directory that
    // holds something else. An empty directory is accepted.
    if (existed && !IsEmptyDirectory(tree.Root) && !Exists(tree.Root / kMarker)) {
      throw std::runtime_error(tree.Root.string() + " is not empty and was not made by mkdemo");
    }
    fs::create_directories(tree.Root);
    // Has to be the first file made. If the run stops later, the next one recognises the tree and
    // goes on with what is missing, and --fresh can remove it.
    MakeFile(tree, kMarker, "This directory was made by mkdemo; mkdemo --fresh may remove it.\n");
    MakeBbsFiles(tree, arguments.Options);
    MakeTextFiles(tree);
    MakeTapeFiles(tree, DemoVolumes());
    // A new tree gives 21 made and 0 kept: the marker, 6 BBS files, 5 text files, 3 volumes, 3
    // lists, the RESTORE directory and the two QUORL files. A second run turns the figures round.
    std::printf("mkdemo: %s: %d made, %d kept\n", tree.Root.c_str(), tree.Made, tree.Kept);
    return 0;
  } catch (const std::exception& error) {
    // Files published before the failure stay in place, so once the cause is gone the same command
    // picks up from there.
    std::fprintf(stderr, "mkdemo: %s\n", error.what());
    return 1;
  }
}
