/*
 * Checks a BBS's set-up without serving a caller and returns findings of three levels, which the
 * functions at the end turn into lines, a tally and an exit code. A Checker runs the door's own
 * start-up loaders on a private DoorState, and later checks read what earlier ones loaded there:
 * directories first, then the node count, then the files that depend on them. A loader's failure
 * comes back as a FileError or as an error box on a captured console, and either becomes a
 * finding. Directories, programs and lines are examined through the ConfigProbe.
 */
#include "app/config_check.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "app/drop_start.h"
#include "app/startup_steps.h"
#include "app/tape_config.h"
#include "door/lifecycle.h"
#include "door/records.h"
#include "platform/config_probe.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "services/transfer.h"
#include "terminal/channels.h"

namespace quorl {

namespace {

// How long the tape software may take to open one volume (a repository far away included).
constexpr int kVolumeCheckSeconds = 120;
// The door offers no more protocols than this.
constexpr int64_t kMostProtocols = 20;
// The record count is a 16-bit number.
constexpr int64_t kMostCallers = 32767;

// Keeps what the loaders show, so that an error box's text can be the finding's reason.
class BoxConsole : public platform::Console {
 public:
  // Both kinds of output go into one buffer, so the text of a box stays in the order it was
  // written.
  void Write(std::string_view bytes) override { Output.append(bytes); }
  void WriteGlyphs(std::string_view bytes) override { Output.append(bytes); }
  void Flush() override {}
  // An empty key together with KeyboardGone tells a loader that nobody is there to answer its
  // error box.
  std::string ReadKey() override { return {}; }
  bool KeyboardGone() override { return true; }
  void Suspend() override {}
  void Resume() override {}
  std::string Output;
};

// The message line of the error box ("ERROR TYPE:" and the line after it).
std::string BoxMessage(const std::string& shown) {
  // "ERROR TYPE:\r\n   Bad line\r\n" yields "Bad line". Output without the marker is returned
  // whole, so the finding still has some reason to show.
  constexpr std::string_view kType = "ERROR TYPE:\r\n";
  const std::size_t type = shown.find(kType);
  if (type == std::string::npos) return shown;
  std::size_t start = type + kType.size();
  // If only blanks follow, the search gives npos; capping it at the size keeps the substr below
  // from throwing.
  start = std::min(shown.find_first_not_of(' ', start), shown.size());
  // Without a closing line break the length is huge and substr clips it to the rest of the text.
  return shown.substr(start, shown.find("\r\n", start) - start);
}

// Only exactly 1 takes the singular, so zero reads "0 records".
std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The program word of a command line as the command interpreter splits it: the first word
// that is neither a redirection nor a redirection's target.
std::string ProgramWord(std::string_view line) {
  // Set after an operator that stands alone, so that the next word is passed over as its target.
  // In "<in.txt > out.txt rz -b" the first word carries its own target, ">" marks out.txt to be
  // skipped, and the result is "rz".
  bool targetNext = false;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    std::string_view word = line.substr(at, end - at);
    at = end;
    if (targetNext) {
      targetNext = false;
      continue;
    }
    if (word.front() == '<' || word.front() == '>') {
      targetNext = word.find_first_not_of("<>") == std::string_view::npos;
      continue;
    }
    // Cuts a redirection glued to the program: "rz>log" gives "rz".
    return std::string(word.substr(0, word.find_first_of("<>")));
  }
  // A line with no program word gives an empty string, which the caller must test for.
  return {};
}

// Good for one run: Run and RunDropFile both move the findings out, and s_ keeps what the loaders
// put there. The probe is held by reference and must outlive the object.
class Checker {
 public:
  Checker(const Host& host, platform::ConfigProbe& probe) : probe_(probe) {
    s_.host.Files = host.Files;
    s_.host.Environment = host.Environment;
    // Points into this very object, so a copied or moved Checker would still write to the old
    // one's console.
    s_.host.Console = &console_;
    // The loaders run as in a local visit on node 0 that shows its boxes on a console of
    // its own: no line, no log, no driver.
    s_.Online = 1;
    s_.LocalMode = 1;
    s_.NodeNumber = 0;
    s_.GraphicsMode = 0;
  }

  std::vector<CheckFinding> Run(int node) {
    // The order counts. This step sets the directories that the userfile.dat and control.dat
    // checks build their paths from, and MAIN.CFG then supplies the NodeCount that channels.cfg
    // and control.dat are measured against.
    CheckSysPaths();
    CheckMainConfig();
    CheckChannelFile(node);
    CheckUserFile();
    CheckNodeFile(node);
    CheckDownloads();
    CheckDoorFiles();
    // Node 0 has no line to probe, so it gets just the lock directory check; a negative node gets
    // neither. This step changes s_.NodeNumber, so it follows the loaders, which run as node 0.
    if (node > 0) CheckNodeLine(node);
    if (node >= 0) CheckLockDirectory();
    // findings_ is a member, not a local, so without std::move the vector would be copied.
    return std::move(findings_);
  }

  // A drop-file site: the drop file and quorl.conf stand in for every BBS file.
  std::vector<CheckFinding> RunDropFile(const std::string& path, int nodeOverride) {
    // ReadDropSite takes nothing but the state, so the path and the node override must be in place
    // before CheckDropFile.
    s_.DropFilePath = path;
    s_.NodeOverride = static_cast<int16_t>(nodeOverride);
    // Without a readable drop file there is no line to probe, but the remaining checks still run
    // and report.
    if (const std::optional<DropSite> site = CheckDropFile()) CheckDropLine(*site);
    // The three checks inside read settings that ApplyDropConf stores in s_. If quorl.conf cannot
    // be read those settings were not applied, and checking them would report on values the site
    // did not choose.
    if (CheckConfFile()) {
      CheckTextDirectory();
      CheckLogDirectory();
      CheckProtocolPrograms("quorl.conf", s_.Protocols);
    }
    CheckDoorFiles();
    CheckLockDirectory();
    return std::move(findings_);
  }

 private:
  // An empty host means that there is no host path to show; FindingText then leaves that part out.
  void Add(CheckLevel level, std::string subject, std::string host, std::string reason) {
    findings_.push_back({level, std::move(subject), std::move(host), std::move(reason)});
  }

  std::string HostOf(std::string_view dosPath) { return s_.host.Files->Resolve(dosPath).Host; }

  // The reason a DOS path does not reach the host, naming the drive variable that is
  // missing; "" when it maps.
  std::string DriveProblem(std::string_view dosPath) {
    // Paths without a drive letter are no concern of this check and count as mapped.
    if (dosPath.size() < 2 || dosPath[1] != ':') return {};
    // Clearing bit 0x20 turns a lower-case letter into upper case ('d' 0x64 becomes 'D' 0x44).
    // Other characters land outside A to Z and are let through by the next line.
    const char letter = static_cast<char>(dosPath[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return {};
    const std::string name = std::string("QUORL_DRIVE_") + letter;
    std::optional<std::string> value;
    if (s_.host.Environment != nullptr) value = s_.host.Environment->Get(name);
    // A variable set to nothing counts as not set.
    if (value && !value->empty()) return {};
    return std::string("drive ") + letter + ": does not exist (" + name + " is not set)";
  }

  // A directory of the BBS: there, and (for the ones the door writes into) writable.
  // True when it is.
  bool CheckDirectory(const std::string& subject, const std::string& dosPath, bool written) {
    // The drive comes first: without its variable the path has no host directory to probe, and
    // naming the variable tells the sysop what to set.
    if (std::string problem = DriveProblem(dosPath); !problem.empty()) {
      Add(CheckLevel::Fail, subject, "", problem);
      return false;
    }
    const std::string host = HostOf(dosPath);
    std::string problem = probe_.DirectoryProblem(host);
    // Relies on the probe's wording: a reason that starts with "not writable" is dropped for a
    // directory the door just reads. A change to that text in the probe must be made here too.
    if (!written && problem.starts_with("not writable")) problem.clear();
    if (problem.empty()) {
      Add(CheckLevel::Ok, subject, host, written ? "directory, writable" : "directory");
      return true;
    }
    Add(CheckLevel::Fail, subject, host, problem);
    return false;
  }

  // Opened false means that the failure is already among the findings, so callers simply return.
  struct Records {
    bool Opened = false;
    int64_t Count = 0;     // whole records
    int64_t Leftover = 0;  // bytes of a short last record
    std::string Host;
  };

  // Opens a BBS record file the way the door does (read-write for the files it writes)
  // and counts its records; a failure to open is the finding.
  Records OpenRecords(const std::string& subject, const std::string& dosPath,
                      std::size_t recordSize, platform::OpenMode mode,
                      CheckLevel missing = CheckLevel::Fail, std::string_view missingNote = {}) {
    // The mode is part of the test: a file that can be read but not written fails here under
    // ReadWrite, as it would in a visit.
    Records seen;
    seen.Host = HostOf(dosPath);
    try {
      std::unique_ptr<platform::RecordFile> file = s_.host.Files->OpenRecords(dosPath, mode);
      const int64_t length = file->Length();
      seen.Opened = true;
      // With records of 358 bytes, a file of 800 bytes has 2 whole records and 84 bytes left over.
      seen.Count = length / static_cast<int64_t>(recordSize);
      seen.Leftover = length % static_cast<int64_t>(recordSize);
    } catch (const platform::FileError& e) {
      std::string reason = e.Reason;
      if (!missingNote.empty()) reason += std::string(": ") + std::string(missingNote);
      // The error's own host path is preferred, since it names what could not be opened; the
      // resolved path is the fallback.
      Add(missing, subject, e.HostPath.empty() ? seen.Host : e.HostPath, reason);
    }
    return seen;
  }

  // The short last record, which the door does not read, as a warning.
  bool WarnLeftover(const std::string& subject, const Records& seen, std::string_view whole) {
    // True means that a warning was added, and callers use it to leave out their Ok finding for
    // the same file.
    if (seen.Leftover == 0) return false;
    Add(CheckLevel::Warn, subject, seen.Host,
        std::string(whole) + ", then a short last record of " +
            Plural(seen.Leftover, "byte", "bytes") + " that is not read");
    return true;
  }

  // ---- The BBS's files

  void CheckSysPaths() {
    const std::string subject = "syspaths.cfg";
    const Records seen =
        OpenRecords(subject, subject, records::SysPathsRecord::Size, platform::OpenMode::ReadOnly);
    if (!seen.Opened) return;
    try {
      // Fills the three directories in s_ for the checks that follow. On a short file it clears
      // them before it throws, so userfile.dat and control.dat are then looked for by bare name.
      LoadBbsPaths(s_);
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, subject, seen.Host, e.Reason);
      return;
    }
    // A file shorter than one record also has a count of 0, but the loader has thrown for that
    // above, so here the file is really empty.
    if (seen.Count == 0) {
      Add(CheckLevel::Warn, subject, seen.Host,
          "empty: userfile.dat, control.dat, bbs.log and the screens are looked for in the "
          "BBS directory");
      return;
    }
    if (seen.Count > 1 || seen.Leftover > 0) {
      Add(CheckLevel::Warn, subject, seen.Host,
          "longer than its one record of 360 bytes; the rest is not read");
    } else {
      Add(CheckLevel::Ok, subject, seen.Host, "one record");
    }
    // DataDir is the one checked for writing; the other two need only be readable directories.
    CheckDirectory("syspaths.cfg DataDir " + s_.DataDir, s_.DataDir, true);
    CheckDirectory("syspaths.cfg TextDir " + s_.TextDir, s_.TextDir, false);
    CheckDirectory("syspaths.cfg NodeDir " + s_.NodeDir, s_.NodeDir, false);
    const std::string path9 = records::GetText(s_.SysPaths, records::syspaths::SysPath9);
    // A warning and not a failure, because this path is merely passed on to protocol programs.
    if (std::string problem = DriveProblem(path9); !problem.empty()) {
      Add(CheckLevel::Warn, "syspaths.cfg SysPath9 " + path9, "",
          problem + "; protocol programs get it as %9");
    }
  }

  void CheckMainConfig() {
    const std::string subject = "MAIN.CFG";
    const Records seen = OpenRecords(subject, subject, records::MainConfigRecord::Size,
                                     platform::OpenMode::ReadOnly);
    if (!seen.Opened) return;
    // A second copy straight from the file. LoadMainConfig replaces a NodeCount outside 1 to 64 in
    // s_, so with 70 in the file s_ says 4 and just this copy can still show the 70.
    records::MainConfigRecord raw;
    try {
      s_.host.Files->OpenRecords(subject, platform::OpenMode::ReadOnly)->ReadRecord(1, raw.Bytes);
      LoadMainConfig(s_);
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, subject, seen.Host, e.Reason);
      return;
    }
    // Set after both reads have succeeded; until then NodeCount() does not look at the record.
    mainLoaded_ = true;
    namespace f = records::mainconfig;
    const int16_t nodeCount = records::Get(raw, f::NodeCount);
    // One finding per file: a bad NodeCount is reported in preference to surplus bytes.
    if (nodeCount < 1 || nodeCount > 64) {
      Add(CheckLevel::Warn, subject, seen.Host,
          "NodeCount " + std::to_string(nodeCount) + " is outside 1 to 64 and is used as 4");
    } else if (seen.Count > 1 || seen.Leftover > 0) {
      Add(CheckLevel::Warn, subject, seen.Host,
          "longer than its one record of 358 bytes; the rest is not read");
    } else {
      Add(CheckLevel::Ok, subject, seen.Host,
          "one record: " + records::GetText(s_.MainConfig, f::BbsName) + ", NodeCount " +
              std::to_string(NodeCount()));
    }
  }

  int NodeCount() const {
    // The fallback of 4 is the value LoadMainConfig itself puts in for a bad count, so the later
    // checks measure against a plausible size even without MAIN.CFG.
    return mainLoaded_ ? records::Get(s_.MainConfig, records::mainconfig::NodeCount) : 4;
  }

  void CheckChannelFile(int node) {
    const std::string subject = "channels.cfg";
    // A missing file stops a visit on a numbered node, but a check for node 0 or for no particular
    // node can pass with a warning.
    const CheckLevel missing = node > 0 ? CheckLevel::Fail : CheckLevel::Warn;
    const Records seen =
        OpenRecords(subject, subject, records::ChannelRecord::Size, platform::OpenMode::ReadOnly,
                    missing, "every node but 0 reads its record there");
    if (!seen.Opened) return;
    const std::string whole = Plural(seen.Count, "record", "records");
    if (WarnLeftover(subject, seen, whole)) return;
    // Node n has record n here, and node 0 has none. With 3 records and a NodeCount of 5, nodes 4
    // to 5 are reported as lacking one.
    if (seen.Count < NodeCount()) {
      Add(CheckLevel::Warn, subject, seen.Host,
          whole + ": nodes " + std::to_string(seen.Count + 1) + " to " +
              std::to_string(NodeCount()) + " have none");
      return;
    }
    Add(CheckLevel::Ok, subject, seen.Host, whole);
  }

  void CheckUserFile() {
    // DataDir is either empty or ends in a backslash, so the name can be appended directly.
    const std::string path = s_.DataDir + "userfile.dat";
    const Records seen =
        OpenRecords(path, path, records::CallerRecord::Size, platform::OpenMode::ReadWrite);
    if (!seen.Opened) return;
    const std::string whole = Plural(seen.Count, "record", "records");
    if (WarnLeftover(path, seen, whole)) return;
    if (seen.Count == 0) {
      Add(CheckLevel::Warn, path, seen.Host, "no caller record: every visit ends at once");
    } else if (seen.Count > kMostCallers) {
      Add(CheckLevel::Warn, path, seen.Host, whole + ": callers past record 32767 are not served");
    } else {
      Add(CheckLevel::Ok, path, seen.Host, whole);
    }
  }

  void CheckNodeFile(int node) {
    const std::string path = s_.NodeDir + "control.dat";
    const Records seen =
        OpenRecords(path, path, records::NodeRecord::Size, platform::OpenMode::ReadWrite);
    if (!seen.Opened) return;
    // One more than NodeCount, because node 0 has a record as well: node n is record n + 1, unlike
    // in channels.cfg.
    const int64_t needed = NodeCount() + 1;
    const std::string whole = Plural(seen.Count, "record", "records");
    // Both values are tested so that a file of a few stray bytes is not taken for an empty one; it
    // has no whole record and fails in the next branch.
    if (seen.Count == 0 && seen.Leftover == 0) {
      Add(CheckLevel::Warn, path, seen.Host,
          "empty: the door writes " + std::to_string(needed) +
              " blank node records at its first start");
    } else if (seen.Count < needed) {
      Add(CheckLevel::Fail, path, seen.Host,
          whole + ", NodeCount " + std::to_string(NodeCount()) + " needs " +
              std::to_string(needed) +
              ": the door would write the file anew and every node's "
              "record would be lost");
    } else if (node > 0 && seen.Count < node + 1) {
      // Reached when the file suits NodeCount but the node asked for lies beyond it: 5 records are
      // enough for a NodeCount of 4, while node 7 would need record 8.
      Add(CheckLevel::Fail, path, seen.Host,
          whole + ": none for node " + std::to_string(node) + " (record " +
              std::to_string(node + 1) + ")");
    } else if (!WarnLeftover(path, seen, whole)) {
      // WarnLeftover in the condition above has already added its warning if it returned true, so
      // this Ok stands for a file without a remainder.
      Add(CheckLevel::Ok, path, seen.Host,
          whole + " (nodes 0 to " + std::to_string(seen.Count - 1) + ")");
    }
  }

  void CheckDownloads() {
    const std::string subject = "download.cfg";
    const Records seen =
        OpenRecords(subject, subject, records::ProtocolRecord::Size, platform::OpenMode::ReadOnly,
                    CheckLevel::Fail, "the door makes it empty and offers no protocol");
    if (!seen.Opened) return;
    const std::string whole = Plural(seen.Count, "protocol", "protocols");
    if (seen.Count == 0) {
      Add(CheckLevel::Fail, subject, seen.Host, "no protocol: callers cannot download");
      return;
    }
    if (!WarnLeftover(subject, seen, whole)) {
      if (seen.Count > kMostProtocols) {
        Add(CheckLevel::Warn, subject, seen.Host, whole + ": only the first 20 are offered");
      } else {
        Add(CheckLevel::Ok, subject, seen.Host, whole);
      }
    }
    try {
      // Programs are looked up just for the protocols that are offered: of 23 records the first 20
      // are read. A short last record does not stop this step.
      CheckProtocolPrograms(subject, ReadDownloads(std::min(seen.Count, kMostProtocols)));
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, subject, e.HostPath, e.Reason);
    }
  }

  // The count must not exceed the whole records in the file. A file that cannot be opened again
  // raises a FileError, which CheckDownloads turns into a finding.
  std::vector<records::ProtocolRecord> ReadDownloads(int64_t count) {
    std::vector<records::ProtocolRecord> protocols(static_cast<std::size_t>(count));
    auto file = s_.host.Files->OpenRecords("download.cfg", platform::OpenMode::ReadOnly);
    for (int64_t n = 1; n <= count; ++n) {
      // Records are numbered from 1 and the vector from 0.
      file->ReadRecord(n, protocols[static_cast<std::size_t>(n - 1)].Bytes);
    }
    return protocols;
  }

  // The program word of each offered protocol, found as the command interpreter would.
  void CheckProtocolPrograms(const std::string& source,
                             const std::vector<records::ProtocolRecord>& protocols) {
    // Program words already looked up. Several protocols often share one program, and it is then
    // reported once, under the first protocol that names it.
    std::set<std::string> looked;
    for (const records::ProtocolRecord& record : protocols) {
      namespace f = records::protocol;
      const std::string key = records::GetText(record, f::Key);
      std::string command = records::GetText(record, f::Command);
      const std::string subject = source + " protocol " + key;
      if (command.find_first_not_of(" \t") == std::string::npos) {
        Add(CheckLevel::Fail, subject, "", "no command line: it would start the sysop's shell");
        continue;
      }
      // Expansion comes before the split, because a placeholder may be part of the program word.
      // "FILE" stands in for the name of a real file.
      ExpandCommandLine(s_, command, "FILE");
      const std::string word = ProgramWord(command);
      // Skips a line made up of redirections alone, and a word whose insertion shows it was seen
      // before.
      if (word.empty() || !looked.insert(word).second) continue;
      CheckProgram(subject + " program " + word, word);
    }
  }

  std::optional<std::string> CheckProgram(const std::string& subject, const std::string& word) {
    // The path is handed back as well as reported, so that CheckTapeProgram can keep it for the
    // volume checks.
    std::optional<std::string> found = probe_.FindProgram(word);
    if (found) {
      Add(CheckLevel::Ok, subject, *found, "found");
    } else {
      Add(CheckLevel::Fail, subject, "", word + " is not on the door's PATH");
    }
    return found;
  }

  // ---- The door's own files, the same in both ways of starting

  void CheckDoorFiles() {
    // Each loader is tried even if the other fails, so one run can report on both files; the
    // checks below run only where their input was loaded.
    const bool system = LoadDoorFile("QUORL1.CFG", LoadSystemConfig);
    const bool volumes = LoadDoorFile("QUORL2.CFG", LoadVolumeConfig);
    if (volumes) CheckVolumeCount();
    // Compares settings from the two files, so both must be in s_. Ok is not reported, since
    // QUORL1.CFG has had its Ok finding from the first load.
    if (system && volumes) LoadDoorFile("QUORL1.CFG", CheckRestoreDirAgainstLists, false);
    if (system) CheckRestoreDirectory();
    // Must come before CheckVolumes, which reads tape_ to decide whether the volumes can be asked
    // about.
    CheckTapeProgram();
    if (volumes) CheckVolumes();
  }

  // Runs a loader as the start-up does; its error box, if it shows one, is the finding.
  bool LoadDoorFile(const std::string& file, void (*load)(DoorState&), bool reportOk = true) {
    // Cleared first, or a box left by an earlier loader could be taken for this one's reason.
    console_.Output.clear();
    std::string reason;
    try {
      load(s_);
      if (reportOk) Add(CheckLevel::Ok, file, HostOf(file), LoadedText(file));
      return true;
    } catch (const VisitEnd&) {
      // A loader that shows an error box ends the visit by throwing VisitEnd. Caught here, it ends
      // this one check, and the reason is taken from the captured box.
      reason = BoxMessage(console_.Output);
    } catch (const platform::FileError& e) {
      reason = e.Reason;
    } catch (const std::exception& e) {
      reason = e.what();
    }
    Add(CheckLevel::Fail, file, HostOf(file), reason);
    return false;
  }

  std::string LoadedText(const std::string& file) const {
    if (file == "QUORL1.CFG") return "RestoreDir " + s_.RestoreDir + ", TapeType 1";
    return Plural(s_.VolumeCount, "volume", "volumes");
  }

  // VolumeCount against the lines that follow it: five for each volume.
  void CheckVolumeCount() {
    const std::string file = "QUORL2.CFG";
    std::unique_ptr<platform::TextReader> reader = s_.host.Files->OpenText(file);
    if (reader == nullptr) return;
    std::string line;
    bool endOfFile = false;
    int64_t values = 0;
    // Passes over the first two values, up to and including VolumeCount, so that counting starts
    // at the first volume's lines.
    for (int skipped = 0; skipped < 2; ++skipped) ReadConfigLine(*reader, line, endOfFile);
    for (;;) {
      ReadConfigLine(*reader, line, endOfFile);
      if (endOfFile) break;
      // Blank lines are left out of the count.
      if (!line.empty()) ++values;
    }
    const int64_t count = s_.VolumeCount;
    const std::string counted = "VolumeCount " + std::to_string(count) + ", ";
    // The remainder is named too: 12 lines read as "2 volumes and 2 lines".
    const std::string following =
        Plural(values / 5, "volume", "volumes") +
        (values % 5 != 0 ? " and " + Plural(values % 5, "line", "lines") : std::string());
    // With a VolumeCount of 3, 15 lines are needed, so 12 fail. Surplus lines below are a warning,
    // since the volumes that are counted still load in full.
    if (values < 5 * count) {
      Add(CheckLevel::Fail, file, HostOf(file),
          counted + "but the lines of only " + following +
              " follow: the volume table shows empty rows");
    } else if (values > 5 * count) {
      Add(CheckLevel::Warn, file, HostOf(file),
          counted + "but the lines of " + following + " follow: the rest are not read");
    }
  }

  void CheckRestoreDirectory() {
    CheckDirectory("QUORL1.CFG RestoreDir " + s_.RestoreDir, s_.RestoreDir, true);
  }

  void CheckTapeProgram() { tape_ = CheckProgram("PATH TAPE", "TAPE"); }

  void CheckVolumes() {
    // Starts false when TAPE was not found, and turns false for good once the tape software proves
    // unable to check. The list files of the remaining volumes are still examined.
    bool tapeChecks = tape_.has_value();
    for (std::size_t k = 0; k < s_.Volumes.size(); ++k) {
      const TapeVolume& volume = s_.Volumes[k];
      const std::string prefix = "QUORL2.CFG volume " + std::to_string(k + 1);
      CheckListFile(prefix + " list file" +
                        (volume.VolumeListFile.empty() ? "" : " " + volume.VolumeListFile),
                    volume.VolumeListFile);
      if (volume.VolumeId.empty()) {
        Add(CheckLevel::Fail, prefix, "", "no volume id");
        continue;
      }
      // May take up to kVolumeCheckSeconds for each volume, one after the other: ten volumes that
      // do not answer can hold the check for 20 minutes.
      if (tapeChecks) tapeChecks = CheckVolumeId(volume.VolumeId);
    }
  }

  void CheckListFile(const std::string& subject, const std::string& path) {
    if (path.empty()) {
      Add(CheckLevel::Fail, subject, "", "no list file named");
      return;
    }
    if (std::string problem = DriveProblem(path); !problem.empty()) {
      Add(CheckLevel::Fail, subject, "", problem);
      return;
    }
    const platform::ResolvedPath resolved = s_.host.Files->Resolve(path);
    // A size of 0 or less cannot tell empty from unreadable, so the path status is tested first
    // for the more exact reasons.
    const int32_t size = s_.host.Files->FileSize(path);
    if (resolved.Status == platform::PathStatus::PathNotFound) {
      Add(CheckLevel::Fail, subject, resolved.Host, "path not found");
    } else if (resolved.Status == platform::PathStatus::FileNotFound) {
      Add(CheckLevel::Fail, subject, resolved.Host, "file not found");
    } else if (size <= 0) {
      Add(CheckLevel::Warn, subject, resolved.Host, "empty or unreadable: the list shows nothing");
    } else {
      Add(CheckLevel::Ok, subject, resolved.Host, Plural(size, "byte", "bytes"));
    }
  }

  // TAPE CHECK /v=ID opens the volume and restores nothing. Tape software without the
  // command says so once, and is not asked again. False once it cannot check.
  bool CheckVolumeId(const std::string& id) {
    const std::string command = "TAPE CHECK /v=" + id;
    const platform::ProgramVerdict verdict = probe_.AskProgram(command, kVolumeCheckSeconds);
    // Exit code 2 is read as the tape software not knowing the command; a volume that fails to
    // open must therefore be reported with another code.
    if (!verdict.Started || verdict.ExitCode == 2) {
      Add(CheckLevel::Warn, "TAPE CHECK", tape_.value_or(""), "tape software cannot check volumes");
      return false;
    }
    // Tested ahead of the exit code, so that a program that gave no answer cannot count as having
    // opened the volume.
    if (verdict.TimedOut) {
      // Dereferencing tape_ relies on CheckVolumes calling this function only while tape_ holds a
      // path.
      Add(CheckLevel::Fail, command, *tape_,
          "no answer within " + std::to_string(kVolumeCheckSeconds) + " seconds");
    } else if (verdict.ExitCode == 0) {
      Add(CheckLevel::Ok, command, *tape_, "the volume opens");
    } else {
      Add(CheckLevel::Fail, command, *tape_,
          verdict.ErrorLine.empty() ? "exit " + std::to_string(verdict.ExitCode)
                                    : verdict.ErrorLine);
    }
    // True even after a failure: one bad volume says nothing about the next, which is still asked.
    return true;
  }

  // ---- The node

  void CheckNodeLine(int node) {
    const std::string subject = "channels.cfg node " + std::to_string(node);
    // ReadChannelRecord takes its node from the state, so the number must be set first.
    s_.NodeNumber = static_cast<int16_t>(node);
    try {
      ReadChannelRecord(s_);
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, subject, e.HostPath, e.Reason);
      return;
    }
    const int port = s_.ComPort;
    // Reading the record and reaching the line are separate findings, so a good record stays Ok
    // even if its port then fails.
    Add(CheckLevel::Ok, subject, HostOf("channels.cfg"), "COM" + std::to_string(port));
    const std::string line = "node " + std::to_string(node) + " line COM" + std::to_string(port);
    if (port < 1 || port > 64) {
      Add(CheckLevel::Fail, line, "",
          "port " + std::to_string(port) + " has no host line (1 to 64)");
      return;
    }
    ReportLine(line, probe_.ProbeLine(port), "");
  }

  // A line's probe as a finding. opened: the reason when a line not named by a setting
  // (a drop file's descriptor) is open.
  void ReportLine(const std::string& subject, const platform::LineProbe& probe,
                  const std::string& opened) {
    // Empty when no variable names the line, as with a drop file's descriptor. Then "named" adds
    // no prefix, and an open line gets the text in "opened" as its reason.
    const std::string setting =
        probe.Variable.empty() ? std::string() : probe.Variable + "=" + probe.Value;
    const std::string named = setting.empty() ? std::string() : setting + ": ";
    // A value such as /dev/ttyS0 is a host path and is shown as one. Any other value appears just
    // within the setting.
    const std::string host = probe.Value.starts_with("/") ? probe.Value : std::string();
    switch (probe.Outcome) {
      case platform::LineProbe::Result::Opens:
        Add(CheckLevel::Ok, subject, host, setting.empty() ? opened : setting + " opens");
        return;
      case platform::LineProbe::Result::NotSet:
        Add(CheckLevel::Fail, subject, "", probe.Reason);
        return;
      case platform::LineProbe::Result::Inherited:
        // A warning and not a failure, because the descriptor is handed over when the BBS starts
        // the door and may well be absent during a check.
        Add(CheckLevel::Warn, subject, "", named + probe.Reason);
        return;
      case platform::LineProbe::Result::Fails:
        Add(CheckLevel::Fail, subject, host, named + probe.Reason);
        return;
      case platform::LineProbe::Result::StandardIo:
        Add(CheckLevel::Ok, subject, "",
            "the door's standard input and output, as the BBS hands them over (here " +
                probe.Reason + ")");
        return;
    }
  }

  void CheckLockDirectory() {
    std::string problem;
    // Two results come back: the directory, and a problem that may be set even if a directory was
    // found. RestoreDir is read from QUORL1.CFG, so this has to run after CheckDoorFiles.
    const std::string directory = probe_.LockDirectory(s_.RestoreDir, problem);
    // No directory is a failure, a directory with a problem is a warning about a second choice,
    // and a directory alone is Ok.
    if (directory.empty()) {
      // A private directory per visit: the nodes would not take turns at a file name.
      Add(CheckLevel::Fail, "lock directory", directory, problem);
    } else if (!problem.empty()) {
      Add(CheckLevel::Warn, "lock directory", directory, "used, since " + problem);
    } else {
      Add(CheckLevel::Ok, "lock directory", directory, "writable");
    }
  }

  // ---- A drop-file site

  // The drop file found and read by start-up's own reader, so a bad line gets the reason
  // a visit would end with.
  std::optional<DropSite> CheckDropFile() {
    try {
      DropSite site = ReadDropSite(s_);
      const DropFacts& facts = site.Facts;
      // Stored so that whatever later takes its node from the state works for the drop file's node
      // and not for node 0.
      s_.NodeNumber = static_cast<int16_t>(site.Node);
      Add(CheckLevel::Ok, "drop file " + site.Path, HostOf(site.Path),
          std::string(DropKindName(facts.Kind)) + " for node " + std::to_string(site.Node) +
              ", caller " + (facts.CallerName.empty() ? "(no name)" : facts.CallerName));
      return site;
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, "drop file " + e.DosPath, e.HostPath, e.Reason);
    }
    return std::nullopt;
  }

  static const char* DropKindName(DropKind kind) {
    switch (kind) {
      case DropKind::Door32:
        return "DOOR32.SYS";
      case DropKind::DoorSys:
        return "DOOR.SYS";
      case DropKind::DorInfo:
        return "DORINFOn.DEF";
      case DropKind::ChainTxt:
        return "CHAIN.TXT";
    }
    // The switch has no default label, so a compiler can warn when a new kind is added without a
    // name; this line covers a value outside the enumeration.
    return "drop file";
  }

  // The line the drop file names, routed as the visit routes it. A descriptor that is not
  // open here is a warning: the BBS hands it over only when it starts the door for a call.
  void CheckDropLine(const DropSite& site) {
    const DropFacts& facts = site.Facts;
    const std::string node = "node " + std::to_string(site.Node) + " line";
    // Each kind of line passes the probe just the number it needs: a descriptor with port 0, or a
    // port with descriptor -1.
    switch (facts.Line) {
      case DropLine::Local:
        Add(CheckLevel::Ok, node, "", "none: a local visit on the sysop's console");
        return;
      case DropLine::Terminal:
      case DropLine::Telnet: {
        const bool socket = facts.Line == DropLine::Telnet;
        const platform::DropLineSource source =
            socket ? platform::DropLineSource::TelnetSocket : platform::DropLineSource::Terminal;
        ReportLine(node + " descriptor " + std::to_string(facts.Descriptor),
                   probe_.ProbeDropLine(source, facts.Descriptor, 0),
                   socket ? "open, a socket" : "open, a terminal");
        return;
      }
      case DropLine::ComPort:
        ReportLine(node + " COM" + std::to_string(facts.ComPort),
                   probe_.ProbeDropLine(platform::DropLineSource::ComPort, -1, facts.ComPort), "");
        return;
    }
  }

  // quorl.conf read by start-up's own reader; its settings then go where start-up puts
  // them, for the checks that follow.
  bool CheckConfFile() {
    bool named = false;
    const std::string path = DropConfPath(s_, named);
    try {
      const DoorConf conf = ReadDropConf(s_);
      // Must precede the return, because the text, log and protocol checks read TextDir,
      // ActivityLogPath and Protocols from s_.
      ApplyDropConf(s_, conf);
      // A missing file passes as "every setting has its default" only when DropConfPath left named
      // false. A failure to read arrives as a FileError instead.
      if (!named && s_.host.Files->Resolve(path).Status != platform::PathStatus::Found) {
        Add(CheckLevel::Ok, path, HostOf(path), "none: every setting has its default");
      } else {
        Add(CheckLevel::Ok, path, HostOf(path),
            Plural(static_cast<int64_t>(conf.Protocols.size()), "protocol", "protocols"));
      }
      return true;
    } catch (const platform::FileError& e) {
      Add(CheckLevel::Fail, path, e.HostPath, e.Reason);
    }
    return false;
  }

  // text-dir and the screens a visit shows from it.
  void CheckTextDirectory() {
    const std::string subject =
        "quorl.conf text-dir " + (s_.TextDir.empty() ? "(the door's directory)" : s_.TextDir);
    // If the directory itself fails, looking for screens in it would just repeat the same fault.
    if (!CheckDirectory(subject, s_.TextDir, false)) return;
    CheckHelpScreen(subject + " quorlhlp");
    const std::string storm = s_.TextDir + "STORM.TXT";
    if (ScreenThere(storm)) {
      Add(CheckLevel::Ok, subject + " STORM.TXT", HostOf(storm), "found");
    } else {
      Add(CheckLevel::Warn, subject + " STORM.TXT", HostOf(storm),
          "not found or empty: the sysop's screen key shows nothing");
    }
  }

  // A screen is shown only when it holds something.
  bool ScreenThere(const std::string& path) { return s_.host.Files->FileSize(path) > 0; }

  // quorlhlp as the visit chooses it: its colour-code form, else the ANSI form for callers
  // with graphics and the plain one for the others.
  void CheckHelpScreen(const std::string& subject) {
    const std::string base = s_.TextDir + "quorlhlp";
    const std::string host = HostOf(s_.TextDir);
    const bool ansi = ScreenThere(base + ".ANS");
    const bool plain = ScreenThere(base + ".ASC");
    // The .MNU form serves callers with and without graphics, so when it is there the other two do
    // not matter.
    if (ScreenThere(base + ".MNU")) {
      Add(CheckLevel::Ok, subject, HostOf(base + ".MNU"), "quorlhlp.MNU");
    } else if (ansi && plain) {
      Add(CheckLevel::Ok, subject, host, "quorlhlp.ANS and quorlhlp.ASC");
    } else if (ansi || plain) {
      // The message names the form that is missing and who needs it: with only quorlhlp.ANS there,
      // quorlhlp.ASC is named and callers without ANSI see nothing.
      Add(CheckLevel::Warn, subject, host,
          std::string("no quorlhlp.MNU and no ") + (ansi ? "quorlhlp.ASC" : "quorlhlp.ANS") +
              ": callers " + (ansi ? "without" : "with") + " ANSI see no help screen");
    } else {
      Add(CheckLevel::Warn, subject, host,
          "none of quorlhlp.MNU, quorlhlp.ANS, quorlhlp.ASC: the help screen is empty");
    }
  }

  // The activity log is appended to, so its directory takes new files.
  void CheckLogDirectory() {
    // No log configured is a valid choice and leaves no finding.
    if (s_.ActivityLogPath.empty()) return;
    const std::string subject = "quorl.conf log " + s_.ActivityLogPath;
    if (std::string problem = DriveProblem(s_.ActivityLogPath); !problem.empty()) {
      Add(CheckLevel::Fail, subject, "", problem);
      return;
    }
    const std::string host = HostOf(s_.ActivityLogPath);
    const std::size_t slash = host.find_last_of('/');
    // "/var/log/door.log" gives "/var/log", "/door.log" gives "/" and "door.log" gives ".".
    // Without the middle case the root would come out as an empty string.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : host.substr(0, slash);
    const std::string problem = probe_.DirectoryProblem(directory);
    if (problem.empty()) {
      Add(CheckLevel::Ok, subject, host, "its directory is writable");
    } else {
      Add(CheckLevel::Fail, subject, host, "its directory " + directory + ": " + problem);
    }
  }

  platform::ConfigProbe& probe_;
  // Declared before s_, which points to it: members are destroyed in reverse order, so the console
  // outlives the state.
  BoxConsole console_;
  DoorState s_;
  bool mainLoaded_ = false;
  std::optional<std::string> tape_;  // the host path of TAPE
  std::vector<CheckFinding> findings_;
};

}  // namespace

std::vector<CheckFinding> CheckConfiguration(const Host& host, platform::ConfigProbe& probe,
                                             int node) {
  // A new Checker for each call, so nothing loaded for one configuration carries over into the
  // next.
  return Checker(host, probe).Run(node);
}

std::vector<CheckFinding> CheckDropFileConfiguration(const Host& host, platform::ConfigProbe& probe,
                                                     const std::string& dropFile, int node) {
  return Checker(host, probe).RunDropFile(dropFile, node);
}

std::string FindingText(const CheckFinding& finding) {
  std::string text;
  switch (finding.Level) {
    case CheckLevel::Ok:
      // Padded to four characters like the other two words, so that the subjects line up in a
      // column.
      text = "ok  ";
      break;
    case CheckLevel::Warn:
      text = "warn";
      break;
    case CheckLevel::Fail:
      text = "FAIL";
      break;
  }
  text += " " + finding.Subject;
  if (!finding.HostPath.empty()) text += " (host path " + finding.HostPath + ")";
  // A complete line reads, for example, "FAIL TAPE CHECK /v=VOL01 (host path /opt/bin/TAPE): exit
  // 3".
  return text + ": " + finding.Reason;
}

std::string CheckSummary(const std::vector<CheckFinding>& findings) {
  auto count = [&findings](CheckLevel level) {
    return std::to_string(
        std::count_if(findings.begin(), findings.end(),
                      [level](const CheckFinding& f) { return f.Level == level; }));
  };
  // The result reads like "12 ok, 1 warn, 0 FAIL"; a level without findings is still listed, with
  // 0.
  return count(CheckLevel::Ok) + " ok, " + count(CheckLevel::Warn) + " warn, " +
         count(CheckLevel::Fail) + " FAIL";
}

int CheckExitCode(const std::vector<CheckFinding>& findings) {
  // Warnings do not affect the code: one Fail gives 1, while a list with none, even an empty one,
  // gives 0.
  return std::any_of(findings.begin(), findings.end(),
                     [](const CheckFinding& f) { return f.Level == CheckLevel::Fail; })
             ? 1
             : 0;
}

}  // namespace quorl
