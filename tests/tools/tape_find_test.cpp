// TAPE FIND: DOS patterns over every volume of the library or one, through the index
// kept in the cache directory, which LIST shares and which is a cache only.
#include <sys/stat.h>

#include "tape_support.h"

namespace quorl::testing::tape {
namespace {

// Builds a small library with one volume of each kind, a plain tar, a zstd tar and a directory,
// and runs FIND and LIST over it. Googletest constructs the fixture anew for each test, so a test
// may rewrite a volume or delete the cache without upsetting the next. Results are compared as
// whole lines with the date cut off, while the count of index files shows what a run left in the
// cache directory.
class FindTest : public TapeFixture {
 protected:
  FindTest() {
    // The lengths of these contents are the sizes the cases expect: 1234 for DOOM.ZIP, 2 for "d2",
    // 5 for "lower". Doom.txt is in mixed case to show that matching ignores case while the
    // printed path keeps it.
    WriteArchive(Library() / "VOL1.tar", Format::Tar,
                 {{"GAMES/DOOM.ZIP", std::string(1234, 'd')},
                  {"GAMES/DOOM2.ZIP", "d2"},
                  {"DOCS/README.TXT", "r"},
                  {"Doom.txt", "lower"}});
    WriteArchive(Library() / "Vol2.tar.zst", Format::TarZstd,
                 {{"ARCHIVE/OLD/DOOM.ZIP", "old"}, {"A.B", "ab"}});
    Dir.Write("library/VOL3/games/quake.zip", "q");
    // A plain file beside the volumes must be passed over silently: the pattern cases expect
    // nothing on standard error.
    Dir.Write("library/NOTES.TXT", "not a volume\n");
  }

  // The lines of FIND's output without the date column.
  static std::vector<std::string> WithoutDates(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Every line must end in a line break, since the step to the next line starts from the one
    // found.
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      // The date follows the last tab, so "VOL1\t\\GAMES\\DOOM2.ZIP\t2\t<date>" keeps its first
      // three columns. A line with no tab, as LIST prints, stays whole because rfind then gives
      // npos.
      lines.push_back(line.substr(0, line.rfind('\t')));
      start = end + 1;
    }
    return lines;
  }

  std::size_t IndexFiles() const {
    std::size_t count = 0;
    // directory_iterator throws on a missing directory, so a cache not yet made counts as empty.
    if (!fs::exists(Cache())) return 0;
    for (const auto& entry : fs::directory_iterator(Cache())) {
      count += entry.path().extension() == ".idx";
    }
    return count;
  }
};

struct PatternCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::vector<std::string> Lines;  // id, path, size
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.Name;
}

// FindTest already brings in googletest's Test, so only the parameter interface is added;
// TestWithParam would add a second Test base.
class FindPatterns : public FindTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(FindPatterns, PrintVolumePathAndSizeOfEachMatch) {
  std::vector<std::string> arguments{"FIND"};
  for (const std::string& a : GetParam().Arguments) arguments.push_back(a);
  const Outcome outcome = Tape(arguments);
  EXPECT_EQ(outcome.Err, "");
  // No match gives exit code 1 with nothing on standard error, so a script can tell it from a
  // failure.
  EXPECT_EQ(outcome.ExitCode, GetParam().Lines.empty() ? 1 : 0);
  EXPECT_EQ(WithoutDates(outcome.Out), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FindPatterns,
    ::testing::Values(
        PatternCase{"NameInAnyCaseAcrossVolumes",
                    {"doom.zip"},
                    {"VOL1\t\\GAMES\\DOOM.ZIP\t1234", "Vol2\t\\ARCHIVE\\OLD\\DOOM.ZIP\t3"}},
        PatternCase{"StarAndQuestionMark",
                    {"D??M*.*"},
                    {"VOL1\t\\GAMES\\DOOM.ZIP\t1234", "VOL1\t\\GAMES\\DOOM2.ZIP\t2",
                     "VOL1\t\\Doom.txt\t5", "Vol2\t\\ARCHIVE\\OLD\\DOOM.ZIP\t3"}},
        PatternCase{"NameOnlyNotTheDirectories", {"GAMES*"}, {}},
        PatternCase{"WholePathWithBackslash",
                    {"\\GAMES\\*"},
                    {"VOL1\t\\GAMES\\DOOM.ZIP\t1234", "VOL1\t\\GAMES\\DOOM2.ZIP\t2",
                     "VOL3\t\\games\\quake.zip\t1"}},
        PatternCase{"WholePathWithSlash", {"*/old/*"}, {"Vol2\t\\ARCHIVE\\OLD\\DOOM.ZIP\t3"}},
        PatternCase{"OneVolume", {"DOOM.ZIP", "/v=vol2"}, {"Vol2\t\\ARCHIVE\\OLD\\DOOM.ZIP\t3"}},
        PatternCase{"DirectoryVolume", {"*.zip", "/V=VOL3"}, {"VOL3\t\\games\\quake.zip\t1"}},
        PatternCase{"NothingMatches", {"NOSUCH*"}, {}}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(FindTest, TheDateIsTheMembersLocalTime) {
  const Outcome outcome = Tape({"FIND", "README.TXT"});
  ASSERT_EQ(outcome.ExitCode, 0) << outcome.Err;
  // This must equal the time the archive's members carry. It is 2001-09-09 01:46 in UTC, and going
  // through localtime_r keeps the expected text right in any time zone.
  const time_t t = 1'000'000'000;
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  EXPECT_EQ(outcome.Out, "VOL1\t\\DOCS\\README.TXT\t1\t" + std::string(date) + "\n");
}

// The index is a cache only: deleting it, or the volume changing, changes no result.
TEST_F(FindTest, TheIndexFollowsTheVolumeAndCanBeDeleted) {
  const Outcome first = Tape({"FIND", "*.ZIP"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(IndexFiles(), 2u) << "one per archive volume; a directory is read afresh";

  // Whole outputs are compared here, dates included, first with the index in place and then with
  // it gone.
  EXPECT_EQ(Tape({"FIND", "*.ZIP"}).Out, first.Out);
  fs::remove_all(Cache());
  EXPECT_EQ(Tape({"FIND", "*.ZIP"}).Out, first.Out);

  // The same path now holds other members, so an answer from the old index would still name
  // DOOM.ZIP.
  WriteArchive(Library() / "VOL1.tar", Format::Tar, {{"GAMES/HERETIC.ZIP", "h"}});
  const Outcome changed = Tape({"FIND", "*.ZIP", "/v=VOL1"});
  EXPECT_EQ(WithoutDates(changed.Out), std::vector<std::string>{"VOL1\t\\GAMES\\HERETIC.ZIP\t1"});
  // LIST ends its lines with CR LF and the split is at LF, which leaves the "\r"; its paths have
  // no leading backslash.
  EXPECT_EQ(WithoutDates(Tape({"LIST", "/v=VOL1"}).Out),
            std::vector<std::string>{"GAMES\\HERETIC.ZIP\r"});
}

// LIST and FIND share one index per volume, and a damaged index is rebuilt.
TEST_F(FindTest, ListSharesTheIndexAndADamagedOneIsRebuilt) {
  const Outcome list = Tape({"LIST", "/v=VOL1"});
  ASSERT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(IndexFiles(), 1u);
  Tape({"FIND", "*", "/v=VOL1"});
  // Still one file after FIND: it used LIST's index instead of adding its own.
  EXPECT_EQ(IndexFiles(), 1u);
  for (const auto& entry : fs::directory_iterator(Cache())) {
    // The file stays in place but lacks its last seven bytes, so its mere presence must not be
    // enough for LIST to rely on it.
    fs::resize_file(entry.path(), fs::file_size(entry.path()) - 7);
  }
  EXPECT_EQ(Tape({"LIST", "/v=VOL1"}).Out, list.Out);
}

// Without QUORL_TAPE_CACHE the index goes under $XDG_CACHE_HOME/quorl, else ~/.cache/quorl.
TEST_F(FindTest, TheCacheDefaultsToTheUsersCacheDirectory) {
  // The variables are taken away one at a time, in order of precedence, so that each run reaches
  // the next fallback.
  Environment.erase("QUORL_TAPE_CACHE");
  Environment["XDG_CACHE_HOME"] = (Dir.Path() / "xdg").string();
  ASSERT_EQ(Tape({"FIND", "*", "/v=VOL1"}).ExitCode, 0);
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "xdg" / "quorl"));
  Environment.erase("XDG_CACHE_HOME");
  ASSERT_EQ(Tape({"FIND", "*", "/v=VOL1"}).ExitCode, 0);
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "home" / ".cache" / "quorl"));
}

// A volume that cannot be read is named, and the others are still searched.
TEST_F(FindTest, AnUnreadableVolumeIsNamedAndTheRestSearched) {
  // The .tar name makes it count as a volume, though its content is plain text.
  Dir.Write("library/BAD.tar", "text, no archive\n");
  const Outcome outcome = Tape({"FIND", "quake.zip"});
  // One match is enough for exit code 0, even with an error reported for another volume.
  EXPECT_EQ(outcome.ExitCode, 0);
  EXPECT_NE(outcome.Err.find("BAD.tar is not a tar"), std::string::npos) << outcome.Err;
  EXPECT_EQ(WithoutDates(outcome.Out), std::vector<std::string>{"VOL3\t\\games\\quake.zip\t1"});
}

TEST_F(FindTest, FindWithoutAPatternIsAUsageError) {
  const Outcome outcome = Tape({"FIND"});
  ExpectOneLineFailure(outcome);
  // 2 keeps a wrong command line apart from 1, a search that found nothing.
  EXPECT_EQ(outcome.ExitCode, 2);
}

}  // namespace
}  // namespace quorl::testing::tape
