// The restore turns' lock files: which directory holds them, which directories are
// refused (a link, another user's, one writable by others) and what is used instead, lock
// files that follow no link and are never writable by others, and their removal when a
// turn ends without a waiting node ever holding the lock of a removed file.
#include "platform/posix/posix_name_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
using platform::NameLock;
using platform::PosixNameLocks;

constexpr uid_t kNobody = 65534;

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  if (!fs::is_directory(directory) || fs::is_symlink(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A BBS tree with its restore directory, and the system's lock places inside the test's
// own directory.
class NameLockTest : public ::testing::Test {
 protected:
  NameLockTest() {
    fs::create_directories(Bbs() / "RESTORE");
    fs::create_directories(Dir.Path() / "run");
    fs::create_directories(Dir.Path() / "tmp");
  }

  fs::path Bbs() const { return Dir.Path() / "bbs"; }
  fs::path Restore() const { return Bbs() / "RESTORE"; }
  fs::path Beside() const { return Bbs() / ".quorl-locks"; }
  fs::path System() const { return Dir.Path() / "run" / "quorl"; }

  // One node: its own lock state, reporting into Reports.
  std::unique_ptr<PosixNameLocks> Node() {
    auto node = std::make_unique<PosixNameLocks>(
        PosixNameLocks::Places{(Dir.Path() / "run").string(), (Dir.Path() / "tmp").string()});
    node->SetReport([this](const std::string& line) { Reports.push_back(line); });
    return node;
  }

  std::unique_ptr<NameLock> Lock(PosixNameLocks& node, const std::string& name = "README.TXT") {
    return node.TryLock(Restore().string(), name);
  }

  TempDir Dir;
  std::vector<std::string> Reports;
};

TEST_F(NameLockTest, LocksLiveBesideTheRestoreDirectoryAndGoWithTheirTurn) {
  auto first = Node();
  auto second = Node();
  auto held = Lock(*first);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(first->DirectoryFor(Restore().string()), Beside().string());
  EXPECT_EQ(ModeOf(Beside()), 0700u) << "a missing lock directory is made private";
  const std::vector<std::string> files = Names(Beside());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ModeOf(Beside() / files[0]) & 0077u, 0u) << "no one else may open the lock file";
  EXPECT_TRUE(Names(Restore()).empty()) << "nothing is added to the restore directory";

  EXPECT_EQ(Lock(*second), nullptr) << "the other node waits its turn";
  EXPECT_NE(Lock(*second, "OTHER.TXT"), nullptr) << "another name is free";
  held.reset();
  EXPECT_TRUE(Names(Beside()).empty()) << "the lock file goes with the turn";
  EXPECT_NE(Lock(*second), nullptr);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(NameLockTest, ADirectoryOfTheBbsGroupGetsLockFilesTheGroupCanRead) {
  fs::create_directory(Beside());
  chmod(Beside().c_str(), 02770);
  auto node = Node();
  auto held = Lock(*node);
  ASSERT_NE(held, nullptr);
  const std::vector<std::string> files = Names(Beside());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ModeOf(Beside() / files[0]) & 0027u, 0u) << "never writable by the group or others";
  EXPECT_TRUE(Reports.empty());
}

// What a local user can make of a lock directory before the door comes.
struct HostileDirectoryCase {
  const char* Name;
  std::function<void(const fs::path& directory, const fs::path& elsewhere)> Make;
  const char* Why;
  bool NeedsRoot;
};

std::ostream& operator<<(std::ostream& out, const HostileDirectoryCase& c) {
  return out << c.Name;
}

class HostileLockDirectory : public NameLockTest,
                             public ::testing::WithParamInterface<HostileDirectoryCase> {};

// Refused, reported once, and the locks taken all the same in a directory of the door's
// own: the refused directory (or what it leads to) gets nothing.
TEST_P(HostileLockDirectory, IsRefusedReportedOnceAndTheTurnsGoOnElsewhere) {
  const HostileDirectoryCase& c = GetParam();
  if (c.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  const fs::path elsewhere = Dir.Path() / "attacker";
  fs::create_directories(elsewhere);
  c.Make(Beside(), elsewhere);

  auto first = Node();
  auto second = Node();
  auto held = Lock(*first);
  ASSERT_NE(held, nullptr) << "a refused directory never leaves the name unguarded";
  EXPECT_EQ(Lock(*second), nullptr) << "both nodes meet in the directory used instead";
  auto again = Lock(*first, "OTHER.TXT");
  EXPECT_NE(again, nullptr);

  const std::string used = first->DirectoryFor(Restore().string());
  EXPECT_EQ(used, System().string());
  EXPECT_TRUE(Names(elsewhere).empty()) << "nothing is put where the link leads";
  if (!fs::is_symlink(Beside())) {
    EXPECT_TRUE(Names(Beside()).empty());
  }
  // Once for each node, whatever the number of locks taken.
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_NE(Reports[0].find(Beside().string() + " " + c.Why), std::string::npos) << Reports[0];
  EXPECT_NE(Reports[0].find("kept in " + used), std::string::npos) << Reports[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileLockDirectory,
    ::testing::Values(HostileDirectoryCase{"SymbolicLink",
                                           [](const fs::path& d, const fs::path& elsewhere) {
                                             fs::create_directory_symlink(elsewhere, d);
                                           },
                                           "is a symbolic link", false},
                      HostileDirectoryCase{"DanglingLink",
                                           [](const fs::path& d, const fs::path& elsewhere) {
                                             fs::create_directory_symlink(elsewhere / "none", d);
                                           },
                                           "is a symbolic link", false},
                      HostileDirectoryCase{"WritableByOthers",
                                           [](const fs::path& d, const fs::path&) {
                                             fs::create_directory(d);
                                             chmod(d.c_str(), 0777);
                                           },
                                           "is writable by others", false},
                      HostileDirectoryCase{"StickyAndWritableByAll",
                                           [](const fs::path& d, const fs::path&) {
                                             fs::create_directory(d);
                                             chmod(d.c_str(), 01777);
                                           },
                                           "is writable by others", false},
                      HostileDirectoryCase{"AnotherUsers",
                                           [](const fs::path& d, const fs::path&) {
                                             fs::create_directory(d);
                                             chmod(d.c_str(), 0755);
                                             ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
                                           },
                                           "belongs to another user", true},
                      HostileDirectoryCase{
                          "NotADirectory",
                          [](const fs::path& d, const fs::path&) { WriteFile(d, ""); },
                          "is not a directory", false}),
    [](const ::testing::TestParamInfo<HostileDirectoryCase>& p) {
      return std::string(p.param.Name);
    });

// Every shared place refused: a new private directory, never no lock at all.
TEST_F(NameLockTest, WithEveryPlaceRefusedAPrivateDirectoryIsMade) {
  for (const fs::path& d :
       {Beside(), System(), fs::path(System().string() + "-" + std::to_string(geteuid()))}) {
    fs::create_directory(d);
    chmod(d.c_str(), 0777);
  }
  auto node = Node();
  auto held = Lock(*node);
  ASSERT_NE(held, nullptr);
  const fs::path used = node->DirectoryFor(Restore().string());
  EXPECT_EQ(used.parent_path(), Dir.Path() / "tmp");
  EXPECT_EQ(ModeOf(used), 0700u);
  EXPECT_EQ(Reports.size(), 3u);
}

// A link planted under a lock file's name in a lock directory the door trusts (by a
// member of the BBS's group): never followed, the BBS file it names keeps its mode and
// bytes, a dangling one creates nothing, and the name counts as taken.
TEST_F(NameLockTest, ALinkInPlaceOfALockFileIsNeverFollowed) {
  auto node = Node();
  auto held = Lock(*node);  // shows the lock file's name
  const std::vector<std::string> names = Names(Beside());
  ASSERT_EQ(names.size(), 1u);
  const std::string lockName = names[0];
  held.reset();

  const fs::path userfile = Bbs() / "userfile.dat";
  WriteFile(userfile, "caller records");
  chmod(userfile.c_str(), 0600);
  fs::create_symlink(userfile, Beside() / lockName);
  EXPECT_EQ(Lock(*node), nullptr);
  EXPECT_EQ(ModeOf(userfile), 0600u);
  EXPECT_EQ(Dir.Read("bbs/userfile.dat"), "caller records");

  fs::remove(Beside() / lockName);
  fs::create_symlink(Bbs() / "planted.dat", Beside() / lockName);
  EXPECT_EQ(Lock(*node), nullptr);
  EXPECT_FALSE(fs::exists(Bbs() / "planted.dat"));
  ASSERT_FALSE(Reports.empty());
  EXPECT_NE(Reports[0].find(lockName), std::string::npos) << Reports[0];
}

// A node that opened the lock file just before its holder's turn ended gets the lock of
// a removed file; it must see that and take the name's new file, so a third node is
// still kept out.
TEST_F(NameLockTest, ANodeThatOpenedARemovedLockFileOpensTheNameAgain) {
  auto first = Node();
  auto second = Node();
  auto third = Node();
  std::unique_ptr<NameLock> held = Lock(*first);
  ASSERT_NE(held, nullptr);
  bool once = false;
  second->SetBetweenOpenAndLock([&] {
    if (!once) held.reset();  // the first node's turn ends here
    once = true;
  });
  auto secondsTurn = Lock(*second);
  ASSERT_NE(secondsTurn, nullptr);
  EXPECT_EQ(Lock(*third), nullptr) << "two nodes had the same turn";
  EXPECT_EQ(Names(Beside()).size(), 1u);
}

// Many nodes taking turns at one name at once: never two in a turn, no file left.
TEST_F(NameLockTest, ManyNodesNeverShareATurn) {
  constexpr int kNodes = 6;
  constexpr int kTurns = 150;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> turns{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kNodes; ++n) {
    threads.emplace_back([&] {
      auto node = Node();
      for (int t = 0; t < kTurns;) {
        auto lock = Lock(*node);
        if (lock == nullptr) {
          std::this_thread::yield();
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        ++turns;
        ++t;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(turns.load(), kNodes * kTurns);
  EXPECT_TRUE(Names(Beside()).empty());
}

TEST_F(NameLockTest, AFixedDirectoryHoldsEveryLockAndIsCheckedToo) {
  const fs::path fixed = Dir.Path() / "locks";
  auto node = Node();
  node->SetDirectory(fixed.string());
  auto held = Lock(*node);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(node->DirectoryFor(Restore().string()), fixed.string());
  EXPECT_EQ(ModeOf(fixed), 0700u);
  EXPECT_FALSE(fs::exists(Beside()));

  const fs::path open = Dir.Path() / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  auto other = Node();
  other->SetDirectory(open.string());
  auto otherHeld = other->TryLock((Dir.Path() / "elsewhere").string(), "A.TXT");
  ASSERT_NE(otherHeld, nullptr);
  EXPECT_TRUE(Names(open).empty());
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("is writable by others"), std::string::npos) << Reports[0];
}

}  // namespace
}  // namespace quorl::testing
