#pragma once
// The demonstration BBS that mkdemo makes, in a temporary directory, for the end-to-end
// tests of the real program: where the programs are, the tree, the environment the door
// runs in, and a picture of the tree's files to tell whether the door changed any.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace quorl::testing {

class DemoBbs {
 public:
  // The door ($QUORL_BINARY), and the bin/ directory of the build ($QUORL_BUILD_DIR)
  // that holds TAPE and mkdemo; without the variables, those of the build this test
  // program belongs to.
  static std::string DoorBinary();
  static std::filesystem::path BinDir();

  // Runs mkdemo into Root(); "" on success, else what went wrong.
  std::string Make();

  const std::filesystem::path& Root() const { return root_; }
  // A directory beside the tree for the test's own files (tmux state).
  std::filesystem::path Scratch() const { return dir_.Path() / "scratch"; }

  // The settings the door runs with ("NAME=value"): drive C is the tree, the tape library
  // its TAPES directory, TAPE first on PATH, and the console character set.
  std::vector<std::string> DoorSettings(const std::string& charset = "utf8") const;

  // Every file of the tree with its contents.
  std::map<std::string, std::string> Snapshot() const;
  // The names of the files in a directory of the tree.
  std::vector<std::string> FilesIn(const std::string& relative) const;

  void WriteFile(const std::string& relative, const std::string& bytes) const;
  void RemoveFile(const std::string& relative) const;

 private:
  TempDir dir_;
  std::filesystem::path root_ = dir_.Path() / "bbs";
};

}  // namespace quorl::testing
