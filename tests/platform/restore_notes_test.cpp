// The node's restore note on the host: written privately, read back only when it is the
// door's own, never written through a link someone planted in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_restore_notes.h"
#include "support/case_name.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
using platform::PosixRestoreNotes;

constexpr const char* kRestoreDir = "C:\\RESTORE\\";

class RestoreNotesTest : public ::testing::Test {
 protected:
  RestoreNotesTest()
      : files_(Dir.Path().string(), [this](char drive) -> std::optional<std::string> {
          // Only C has a host directory. Any other drive gives nullopt, which is how the D: path
          // in a later test comes to have no place for a note.
          if (drive == 'C') return (Dir.Path() / "cdrive").string();
          return std::nullopt;
        }) {
    fs::create_directories(Dir.Path() / "cdrive/RESTORE");
  }

  // Host path of the note that Note() reaches through the DOS path, so a test can inspect or plant
  // the file without going through the file system under test.
  fs::path NotePath(int node) const {
    return Dir.Path() / "cdrive/RESTORE" / PosixRestoreNotes::NoteName(node);
  }

  // Members are built in this order and destroyed in reverse: files_ needs Dir for its root, and
  // Notes is built from files_.
  TempDir Dir;
  platform::PosixFileSystem files_;
  PosixRestoreNotes Notes{files_};
};

TEST_F(RestoreNotesTest, IsWrittenForTheOwnerAloneReadBackAndCleared) {
  ASSERT_TRUE(Notes.Note(kRestoreDir, 3, "FILE.BIN"));
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(lstat(NotePath(3).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Dir.Read("cdrive/RESTORE/.quorl-node3.restoring"), "FILE.BIN\n");
  EXPECT_EQ(Notes.Noted(kRestoreDir, 3), std::optional<std::string>("FILE.BIN"));
  EXPECT_EQ(Notes.Noted(kRestoreDir, 4), std::nullopt) << "each node has its own";
  // A second note for the same node replaces the first instead of adding a line to it.
  ASSERT_TRUE(Notes.Note(kRestoreDir, 3, "OTHER.TXT"));
  EXPECT_EQ(Notes.Noted(kRestoreDir, 3), std::optional<std::string>("OTHER.TXT"));
  Notes.Clear(kRestoreDir, 3);
  EXPECT_FALSE(fs::exists(NotePath(3)));
  EXPECT_EQ(Notes.Noted(kRestoreDir, 3), std::nullopt);
  Notes.Clear(kRestoreDir, 3);  // nothing to clear is no error
}

TEST_F(RestoreNotesTest, ADirectoryThatIsNotThereTakesNoNote) {
  EXPECT_FALSE(Notes.Note("C:\\NOWHERE\\", 1, "FILE.BIN"));
  EXPECT_FALSE(Notes.Note("D:\\RESTORE\\", 1, "FILE.BIN"));
  EXPECT_EQ(Notes.Noted("C:\\NOWHERE\\", 1), std::nullopt);
}

// A link put where the note goes is replaced, not written through.
TEST_F(RestoreNotesTest, ALinkInItsPlaceIsNotFollowed) {
  Dir.Write("userfile.dat", "the BBS's callers");
  fs::create_symlink(Dir.Path() / "userfile.dat", NotePath(1));
  ASSERT_TRUE(Notes.Note(kRestoreDir, 1, "FILE.BIN"));
  // The target must keep its bytes, and the link itself must be gone, since the note is now a file
  // of its own.
  EXPECT_EQ(Dir.Read("userfile.dat"), "the BBS's callers");
  EXPECT_FALSE(fs::is_symlink(NotePath(1)));
  EXPECT_EQ(Notes.Noted(kRestoreDir, 1), std::optional<std::string>("FILE.BIN"));
}

// Notes the door could not have written are not read: their name would be deleted.
struct ForeignCase {
  const char* Name;
  // Puts the foreign entry at the note's path; dir is there for cases that need a second file.
  std::function<void(const fs::path& note, const TempDir& dir)> Make;
};

std::ostream& operator<<(std::ostream& os, const ForeignCase& c) {
  return os << c.Name;
}

class ForeignNote : public RestoreNotesTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignNote, IsNotRead) {
  GetParam().Make(NotePath(1), Dir);
  EXPECT_EQ(Notes.Noted(kRestoreDir, 1), std::nullopt);
}

// Opening a fifo for reading normally waits for a writer, so a reader that did not guard against
// it would hang this test rather than fail it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForeignNote,
    ::testing::Values(ForeignCase{"ALink",
                                  [](const fs::path& note, const TempDir& dir) {
                                    // The target holds a well-formed note, so its contents give no
                                    // ground for refusing it; the link does.
                                    dir.Write("elsewhere", "USERFILE.DAT\n");
                                    fs::create_symlink(dir.Path() / "elsewhere", note);
                                  }},
                      ForeignCase{"WritableByOthers",
                                  [](const fs::path& note, const TempDir&) {
                                    std::ofstream(note) << "FILE.BIN\n";
                                    // chmod sets the exact mode whatever the umask took away at
                                    // creation. The text is a valid note, which leaves the mode as
                                    // the ground for refusal.
                                    chmod(note.c_str(), 0666);
                                  }},
                      ForeignCase{"WritableByTheGroup",
                                  [](const fs::path& note, const TempDir&) {
                                    std::ofstream(note) << "FILE.BIN\n";
                                    // In 0620 the group's write bit is the only one set beyond the
                                    // owner's, so this case fails if just the bits for others are
                                    // checked.
                                    chmod(note.c_str(), 0620);
                                  }},
                      ForeignCase{
                          "AFifoThatWouldBlock",
                          [](const fs::path& note, const TempDir&) { mkfifo(note.c_str(), 0600); }},
                      ForeignCase{"ADirectory", [](const fs::path& note,
                                                   const TempDir&) { fs::create_directory(note); }},
                      ForeignCase{"TooLong",
                                  [](const fs::path& note, const TempDir&) {
                                    std::ofstream(note)
                                        << std::string(PosixRestoreNotes::kMaxBytes + 1, 'A');
                                    // Owner-only mode, so that the permissions cannot be what gets
                                    // this note refused.
                                    chmod(note.c_str(), 0600);
                                  }}),
    CaseName());

}  // namespace
}  // namespace quorl::testing
