#pragma once
// The part every quorl --check test site shares: a tree of its own on disk read through
// the door's real file system (drive letters from QUORL_DRIVE_x), a pseudo-terminal as
// COM1 (QUORL_COM1), the host's real config probe with the tree's bin/ as its PATH and its
// lock places under the tree, a snapshot of the tree to show that a check wrote nothing,
// and the one way a table of broken configurations is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/config_check.h"
#include "platform/posix/check/posix_config_probe.h"
#include "platform/posix/posix_files.h"
#include "support/fakes.h"

namespace quorl::testing {

class CheckSite {
 public:
  CheckSite();
  ~CheckSite();
  CheckSite(const CheckSite&) = delete;
  CheckSite& operator=(const CheckSite&) = delete;

  std::filesystem::path At(const std::string& relative) const { return Dir.Path() / relative; }
  void Write(const std::string& relative, const std::string& bytes) const {
    Dir.Write(relative, bytes);
  }
  // A script the owner may run.
  void Program(const std::string& relative, const std::string& script) const;
  void Remove(const std::string& relative) const { std::filesystem::remove_all(At(relative)); }

  using Checker = std::function<std::vector<CheckFinding>(const Host&, platform::ConfigProbe&)>;
  // Runs a check on the site with the host's probe.
  std::vector<CheckFinding> RunCheck(const Checker& check);

  // Every file of the tree with its contents, and every directory.
  std::map<std::string, std::string> Snapshot() const;

  // An expected line with "@" put for the tree's host path and "#" for COM1's.
  std::string Placed(std::string line) const;

  std::string LinePath;  // the pseudo-terminal behind COM1
  TempDir Dir;
  FakeEnvironment Environment;
  platform::PosixFileSystem Files;

 private:
  void OpenLine();
  int master_ = -1;
};

// The findings as the check prints them, a line each.
std::string Lines(const std::vector<CheckFinding>& findings);

// One broken configuration of a Site (a CheckSite with a Check()): what is changed from the
// good site, one line the check must print whole (see Placed), and its exit code.
template <typename Site>
struct BrokenSite {
  const char* Name;
  std::function<void(Site&)> Change;
  std::string Line;
  int ExitCode;

  friend std::ostream& operator<<(std::ostream& out, const BrokenSite& c) { return out << c.Name; }
};

// A good Site, changed as the case says and checked: the case's line is among the
// findings, the exit code is the case's, and the check wrote nothing.
template <typename Site>
void ExpectBrokenSite(const BrokenSite<Site>& c) {
  Site f;
  c.Change(f);
  const auto before = f.Snapshot();
  const std::vector<CheckFinding> findings = f.Check();

  const std::string line = f.Placed(c.Line) + "\n";
  const std::string all = Lines(findings);
  EXPECT_NE(all.find(line), std::string::npos) << "no line\n" << line << "in\n" << all;
  EXPECT_EQ(CheckExitCode(findings), c.ExitCode) << all;
  EXPECT_EQ(f.Snapshot(), before) << "the check wrote something";
}

}  // namespace quorl::testing
