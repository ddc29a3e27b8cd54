// The index TAPE keeps per volume in its cache directory is a cache only: a damaged one is
// refused and rebuilt, never followed, and a cache directory that another user could
// write to is not used at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/case_name.h"
#include "tape_support.h"

namespace quorl::testing::tape {
namespace {

// An index file's layout, as far as the damage below needs it: the header ends at the
// fifth line break, padded to 8 bytes; then sizes, dates, and count + 1 starts.
struct IndexLayout {
  explicit IndexLayout(const std::string& bytes) {
    std::size_t at = 0;
    for (int line = 0; line < 5; ++line) {
      const std::size_t end = bytes.find('\n', at);
      if (line == 3) Count = std::stoull(bytes.substr(at, end - at));
      at = end + 1;
    }
    Arrays = (at + 7) / 8 * 8;
    Names = Arrays + (3 * Count + 1) * 8;
  }
  std::size_t Start(std::size_t i) const { return Arrays + 16 * Count + 8 * i; }
  std::size_t Count = 0;
  std::size_t Arrays = 0;
  std::size_t Names = 0;  // the paths, then the same in upper case
};

void PutUint64(std::string& bytes, std::size_t at, std::uint64_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

struct DamageCase {
  const char* Name;
  void (*Damage)(std::string& bytes, const IndexLayout& layout);
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) {
  return os << c.Name;
}

class IndexTest : public TapeFixture {
 protected:
  IndexTest() {
    WriteArchive(Library() / "VOL1.tar", Format::Tar,
                 {{"GAMES/DOOM.ZIP", "doom"},
                  {"GAMES/QUAKE.ZIP", "quake"},
                  {"DOCS/README.TXT", "r"},
                  {"TOP.TXT", "t"}});
  }

  fs::path IndexFile() const {
    for (const auto& entry : fs::directory_iterator(Cache())) {
      if (entry.path().extension() == ".idx") return entry.path();
    }
    ADD_FAILURE() << "no index in " << Cache();
    return {};
  }

  static std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The volume's listing, made once so that the cache holds a sound index.
  std::string SoundListing() {
    const Outcome list = Tape({"LIST", "/v=VOL1"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_EQ(list.Out, "GAMES\\DOOM.ZIP\r\nGAMES\\QUAKE.ZIP\r\nDOCS\\README.TXT\r\nTOP.TXT\r\n");
    return list.Out;
  }

  // An index that reads soundly but names other files: "TOP.TXT" becomes "BAD.TXT".
  void PlantLyingIndex() {
    std::string bytes = ReadBytes(IndexFile());
    for (const char* from : {"TOP.TXT", "TOP.TXT"}) {
      const std::size_t at = bytes.rfind(from);
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 3, "BAD");
    }
    WriteBytes(IndexFile(), bytes);
  }
};

class DamagedIndex : public IndexTest, public ::testing::WithParamInterface<DamageCase> {};

// The same listing, the same search, and a sound index again afterwards.
TEST_P(DamagedIndex, IsRebuiltAndChangesNoResult) {
  const std::string listing = SoundListing();
  const std::string sound = ReadBytes(IndexFile());
  std::string damaged = sound;
  GetParam().Damage(damaged, IndexLayout(sound));
  ASSERT_NE(damaged, sound);

  for (const char* command : {"LIST", "FIND", "RESTORE"}) {
    SCOPED_TRACE(command);
    WriteBytes(IndexFile(), damaged);
    Outcome outcome;
    if (std::string(command) == "LIST") {
      outcome = Tape({"LIST", "/v=VOL1"});
      EXPECT_EQ(outcome.Out, listing);
    } else if (std::string(command) == "FIND") {
      outcome = Tape({"FIND", "*.ZIP", "/v=VOL1"});
      EXPECT_NE(outcome.Out.find("VOL1\t\\GAMES\\QUAKE.ZIP\t5\t"), std::string::npos)
          << outcome.Out;
    } else {
      outcome = Restore("\\GAMES\\QUAKE.ZIP", "VOL1");
      EXPECT_EQ(Restored("QUAKE.ZIP"), "quake");
    }
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Err, "");
    EXPECT_EQ(ReadBytes(IndexFile()), sound) << "the index is written anew";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedIndex,
    ::testing::Values(
        DamageCase{"MiddleStartFarBeyondTheNames",
                   [](std::string& b, const IndexLayout& l) {
                     PutUint64(b, l.Start(2), std::uint64_t{1} << 40);
                   }},
        DamageCase{"StartsThatFallBack",
                   [](std::string& b, const IndexLayout& l) { PutUint64(b, l.Start(2), 3); }},
        DamageCase{"StartInsideAName",
                   [](std::string& b, const IndexLayout& l) { PutUint64(b, l.Start(1), 5); }},
        DamageCase{"LastStartBeyondTheNames",
                   [](std::string& b, const IndexLayout& l) {
                     PutUint64(b, l.Start(l.Count), ~std::uint64_t{0});
                   }},
        DamageCase{"HugeCount",
                   [](std::string& b, const IndexLayout&) {
                     const std::size_t at = b.find("\n4\n");
                     b.replace(at, 3, "\n18446744073709551615\n");
                   }},
        DamageCase{
            "CountWithASign",
            [](std::string& b, const IndexLayout&) { b.replace(b.find("\n4\n"), 3, "\n+4\n"); }},
        DamageCase{"UpperCaseCopyDiffers",
                   [](std::string& b, const IndexLayout&) { b[b.size() - 3] = 'x'; }},
        DamageCase{"LineBreakInsideAPath",
                   [](std::string& b, const IndexLayout& l) {
                     b[l.Names + 2] = '\n';
                     b[b.size() / 2 + l.Names / 2 + 2] = '\n';
                   }},
        DamageCase{"CutShort", [](std::string& b, const IndexLayout&) { b.resize(b.size() - 9); }},
        DamageCase{"HeaderOnly", [](std::string& b, const IndexLayout& l) { b.resize(l.Arrays); }}),
    CaseName());

struct UntrustedCase {
  const char* Name;
  mode_t DirectoryMode;
  mode_t FileMode;
  bool OtherOwner;  // needs root
};

std::ostream& operator<<(std::ostream& os, const UntrustedCase& c) {
  return os << c.Name;
}

class UntrustedCache : public IndexTest, public ::testing::WithParamInterface<UntrustedCase> {};

// An index another user could have written is never read: the volume's own names are
// listed, the sysop is told once on standard error, and the directory gets no index.
TEST_P(UntrustedCache, IsNotReadAndTheVolumeIsListedAfresh) {
  const UntrustedCase& c = GetParam();
  if (c.OtherOwner && geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  const std::string listing = SoundListing();
  PlantLyingIndex();
  const fs::path index = IndexFile();
  ASSERT_EQ(chmod(index.c_str(), c.FileMode), 0);
  ASSERT_EQ(chmod(Cache().c_str(), c.DirectoryMode), 0);
  if (c.OtherOwner) {
    ASSERT_EQ(chown(Cache().c_str(), 65534, 65534), 0);
  }
  const auto before = fs::last_write_time(index);

  const Outcome outcome = Tape({"LIST", "/v=VOL1"});

  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, listing);
  if (c.FileMode == 0600) {
    EXPECT_NE(outcome.Err.find("cache directory " + Cache().string()), std::string::npos)
        << outcome.Err;
    EXPECT_EQ(fs::last_write_time(index), before) << "nothing is written there";
  }
  EXPECT_EQ(std::count(outcome.Err.begin(), outcome.Err.end(), '\n'), c.FileMode == 0600);
}

INSTANTIATE_TEST_SUITE_P(
    Caches, UntrustedCache,
    ::testing::Values(UntrustedCase{"WritableByAll", 0777, 0600, false},
                      UntrustedCase{"WritableByTheGroup", 0770, 0600, false},
                      UntrustedCase{"StickyButWritableByAll", 01777, 0600, false},
                      UntrustedCase{"OwnedByAnotherUser", 0700, 0600, true},
                      UntrustedCase{"IndexFileWritableByAll", 0700, 0666, false}),
    CaseName());

// A cache directory that is a symbolic link may lead anywhere; it is not followed.
TEST_F(IndexTest, ACacheDirectoryThatIsASymbolicLinkIsNotUsed) {
  fs::create_directories(Dir.Path() / "elsewhere");
  fs::create_symlink(Dir.Path() / "elsewhere", Dir.Path() / "linked");
  Environment["QUORL_TAPE_CACHE"] = (Dir.Path() / "linked").string();
  const Outcome outcome = Tape({"LIST", "/v=VOL1"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_NE(outcome.Err.find("not used"), std::string::npos) << outcome.Err;
  EXPECT_TRUE(fs::is_empty(Dir.Path() / "elsewhere"));
}

// A missing cache directory is made private to the user.
TEST_F(IndexTest, TheCacheDirectoryIsMadePrivate) {
  Environment["QUORL_TAPE_CACHE"] = (Dir.Path() / "new" / "cache").string();
  ASSERT_EQ(Tape({"LIST", "/v=VOL1"}).ExitCode, 0);
  struct stat info {};
  ASSERT_EQ(stat((Dir.Path() / "new" / "cache").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(Dir.Path() / "new" / "cache")) {
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
}

}  // namespace
}  // namespace quorl::testing::tape
