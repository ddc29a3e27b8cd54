/*
 * Gives a configuration check a real directory tree, a pseudo-terminal for COM1 and an environment
 * of its own, then runs it. RunCheck builds a new probe and Host for each call from the site's
 * current Files and Environment. Snapshot and Placed serve the comparison afterwards, one for the
 * tree's contents and the other for the expected text.
 */
#include "support/check_site.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorl::testing {

namespace fs = std::filesystem;

// Files is built from Dir and looks up drives in Environment, so both must stay declared before it
// in the class.
CheckSite::CheckSite()
    : Files(Dir.Path().string(),
            [this](char letter) { return Environment.Get(std::string("QUORL_DRIVE_") + letter); }) {
  OpenLine();
}

CheckSite::~CheckSite() {
  if (master_ >= 0) close(master_);
}

void CheckSite::Program(const std::string& relative, const std::string& script) const {
  Write(relative, script);
  fs::permissions(At(relative), fs::perms::owner_all);
}

std::vector<CheckFinding> CheckSite::RunCheck(const Checker& check) {
  platform::PosixConfigProbe probe(
      Files, [this](const std::string& name) { return Environment.Get(name); }, At("bin").string(),
      At("locks").string(),
      // The system's lock directories under the tree: the machine's own do not matter.
      platform::PosixNameLocks::Places{At("run-lock").string(), At("tmp").string()});
  Host host;
  host.Files = &Files;
  host.Environment = &Environment;
  return check(host, probe);
}

// Entries that are not regular files get a key ending in "/", so a new empty directory shows as a
// difference and cannot be taken for an empty file.
std::map<std::string, std::string> CheckSite::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Dir.Path())) {
    const std::string name = fs::relative(entry.path(), Dir.Path()).string();
    if (!entry.is_regular_file()) {
      files[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

// Each search starts again from the front, so a path put in must not contain the mark it replaces.
std::string CheckSite::Placed(std::string line) const {
  for (std::size_t at; (at = line.find('@')) != std::string::npos;) {
    line.replace(at, 1, Dir.Path().string());
  }
  for (std::size_t at; (at = line.find('#')) != std::string::npos;) {
    line.replace(at, 1, LinePath);
  }
  return line;
}

// The ASSERT macros return from the function they stand in, which a constructor does not allow, so
// this is a void method of its own.
void CheckSite::OpenLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master_, 0);
  ASSERT_EQ(grantpt(master_), 0);
  ASSERT_EQ(unlockpt(master_), 0);
  LinePath = ptsname(master_);
  Environment.Values["QUORL_COM1"] = LinePath;
}

std::string Lines(const std::vector<CheckFinding>& findings) {
  std::string text;
  for (const CheckFinding& finding : findings) text += FindingText(finding) + "\n";
  return text;
}

}  // namespace quorl::testing
