/*
 * Locates the built programs, has mkdemo create a BBS in a temporary directory, and gives tests
 * access to the files in it. Environment variables decide where the programs are, with the running
 * test program's own location as the fallback. Make has to succeed before the methods that read or
 * change the tree are used, because it is what fills root_.
 */
#include "support/demo_bbs.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/process.h"

namespace quorl::testing {

namespace fs = std::filesystem;

namespace {

// The build directory: $QUORL_BUILD_DIR, else the one this test program was built in
// (tests/<program> in it), for a test run by hand.
fs::path BuildDir() {
  const std::string build = EnvironmentValue("QUORL_BUILD_DIR");
  if (!build.empty()) return build;
  // Going up two levels turns /build/tests/prog into /build. If the link cannot be read the result
  // is empty, and the paths built on it become relative.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path().parent_path();
}

}  // namespace

std::string DemoBbs::DoorBinary() {
  const std::string binary = EnvironmentValue("QUORL_BINARY");
  return binary.empty() ? (BuildDir() / "quorl").string() : binary;
}

fs::path DemoBbs::BinDir() {
  return BuildDir() / "bin";
}

std::string DemoBbs::Make() {
  // A door that is missing or not executable is reported here, before any time goes into making
  // the tree.
  if (access(DoorBinary().c_str(), X_OK) != 0) return "no door program at " + DoorBinary();
  const ProgramResult made =
      RunProgram({(BinDir() / "mkdemo").string(), root_.string()}, {}, ChildEnvironment({}), 60);
  if (made.ExitCode != 0) {
    return "mkdemo failed (" + std::to_string(made.ExitCode) + "): " + made.Err;
  }
  // Scratch lies beside root_, not in it, so the test's own files do not turn up in Snapshot.
  fs::create_directories(Scratch());
  return "";
}

std::vector<std::string> DemoBbs::DoorSettings(const std::string& charset) const {
  return {
      "PATH=" + BinDir().string() + ":/usr/local/bin:/usr/bin:/bin",
      "HOME=" + dir_.Path().string(),
      "LANG=C.UTF-8",
      "QUORL_DRIVE_C=" + root_.string(),
      "QUORL_TAPE_LIBRARY=" + (root_ / "TAPES").string(),
      "QUORL_CONSOLE_CHARSET=" + charset,
  };
}

// Only regular files are kept, so an empty directory added or removed makes no difference to the
// result.
std::map<std::string, std::string> DemoBbs::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root_).string()] = bytes.str();
  }
  return files;
}

// Directory iteration has no fixed order, so the names are sorted to compare reliably.
// Subdirectories are listed too.
std::vector<std::string> DemoBbs::FilesIn(const std::string& relative) const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_ / relative)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the whole contents of an existing file. The directory must already exist, as opening a
// stream does not create one.
void DemoBbs::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(root_ / relative, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void DemoBbs::RemoveFile(const std::string& relative) const {
  fs::remove(root_ / relative);
}

}  // namespace quorl::testing
