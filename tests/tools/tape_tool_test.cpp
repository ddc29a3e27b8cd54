// The reference TAPE program, run as the built binary over volumes that the test makes
// with libarchive's writer (tar, compressed tar, zip, ISO 9660) or as a directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "tape_support.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
using tape::ExpectOneLineFailure;
using tape::File;
using tape::Format;
using tape::Outcome;
using tape::WriteArchive;

// The Restore below hides the fixture's own. The second argument is the whole switch word here, so
// passing just a volume id, as the other tests do, would hand the program a bare "V" and no /v=
// switch.
class TapeToolTest : public tape::TapeFixture {
 protected:
  // These tests give the switches whole, the volume among them, and at times another
  // restore directory.
  Outcome Restore(const std::string& member, const std::string& switches,
                  const std::string& restoreDir = "C:\\RESTORE\\") {
    return Tape({"RESTORE", member, restoreDir, switches});
  }
};

// ---------------------------------------------------------------------------------------
// Restoring from each kind of volume

struct VolumeCase {
  const char* Name;
  const char* VolumeFile;  // in the library; a directory volume when Directory is set
  bool Directory;
  // Not used for a directory volume, though the table still has to fill it in.
  Format Kind;
  std::vector<File> Members;
  const char* Argument;  // <volume path><file name>
  const char* Switches;
  // The last part of Argument in the caller's spelling, which may differ in case from the stored
  // name.
  const char* RestoredName;
  std::string Expected;
};

// gtest prints the parameter through this operator, so a failure shows the case by its name.
std::ostream& operator<<(std::ostream& os, const VolumeCase& c) {
  return os << c.Name;
}

class RestoreTest : public TapeToolTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(RestoreTest, MemberArrivesUnderTheCallersName) {
  const VolumeCase& c = GetParam();
  if (c.Directory) {
    // Only Path and Data are used here, so a link or a folder among the members of a directory
    // volume would turn into an empty regular file.
    for (const File& m : c.Members) {
      Dir.Write("library/" + std::string(c.VolumeFile) + "/" + m.Path, m.Data);
    }
  } else {
    WriteArchive(Library() / c.VolumeFile, c.Kind, c.Members);
  }

  const Outcome outcome = Restore(c.Argument, c.Switches);

  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  // A good restore has to be silent on standard error too, so a warning fails the test even with
  // exit code 0.
  EXPECT_EQ(outcome.Err, "");
  // Comparing the whole listing shows that no temporary file stays beside the restored one.
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{c.RestoredName});
  EXPECT_EQ(Restored(c.RestoredName), c.Expected);
}

// 307,200 bytes, used both as the stored data and as the expected result of the TarXz case.
const std::string kBig(300 * 1024, 'x');

// Several cases depend on how their members are laid out. AppendedTarGivesNewest has F.TXT twice
// and expects the later one. ExactCaseWins puts the wrong spelling first, so taking the first
// match that ignores case would fail. HardLink asks for an entry that holds no data of its own and
// expects that of ORIG.TXT. The TarBz2 argument has no leading backslash, and Tar, Zip and
// MemberStoredWithLeadingSlash store names with "./" or "/" in front, all of which must lead to
// the same member.
INSTANTIATE_TEST_SUITE_P(
    Volumes, RestoreTest,
    ::testing::Values(
        VolumeCase{"Tar",
                   "VOL1.tar",
                   false,
                   Format::Tar,
                   {{"./DOCS/README.TXT", "read me\n"}, {"./DOCS/OTHER.TXT", "other\n"}},
                   "\\DOCS\\README.TXT",
                   "/o/p/v=VOL1",
                   "README.TXT",
                   "read me\n"},
        VolumeCase{"TarGzIgnoresCase",
                   "vol1.tar.gz",
                   false,
                   Format::TarGz,
                   {{"docs/readme.txt", "gz data"}},
                   "\\DOCS\\ReadMe.Txt",
                   "/o/p/v=VOL1",
                   "ReadMe.Txt",
                   "gz data"},
        VolumeCase{"Tgz",
                   "Vol2.TGZ",
                   false,
                   Format::TarGz,
                   {{"a.txt", "tgz"}},
                   "\\A.TXT",
                   "/o/p/v=vol2",
                   "A.TXT",
                   "tgz"},
        VolumeCase{"TarBz2",
                   "VOL3.tar.bz2",
                   false,
                   Format::TarBz2,
                   {{"B.DAT", "bz2"}},
                   "B.DAT",
                   "/o/p/v=VOL3",
                   "B.DAT",
                   "bz2"},
        VolumeCase{"TarXz",
                   "VOL4.tar.xz",
                   false,
                   Format::TarXz,
                   {{"dir/C.DAT", kBig}},
                   "dir\\C.DAT",
                   "/o/p/v=VOL4",
                   "C.DAT",
                   kBig},
        VolumeCase{"Zip",
                   "VOL5.zip",
                   false,
                   Format::Zip,
                   {{"/TOP.TXT", "zip top"}, {"SUB/IN.TXT", "zip sub"}},
                   "\\SUB\\IN.TXT",
                   "/o/p/v=VOL5",
                   "IN.TXT",
                   "zip sub"},
        VolumeCase{"Iso",
                   "VOL6.iso",
                   false,
                   Format::Iso,
                   {{"docs/manual.txt", "iso manual"}, {"readme", "iso readme"}},
                   "\\DOCS\\MANUAL.TXT",
                   "/o/p/v=VOL6",
                   "MANUAL.TXT",
                   "iso manual"},
        VolumeCase{"Directory",
                   "Vol7",
                   true,
                   Format::Tar,
                   {{"Docs/ReadMe.txt", "from dir"}},
                   "\\DOCS\\README.TXT",
                   "/o/p/v=VOL7",
                   "README.TXT",
                   "from dir"},
        VolumeCase{"AppendedTarGivesNewest",
                   "VOL8.tar",
                   false,
                   Format::Tar,
                   {{"F.TXT", "first"}, {"G.TXT", "g"}, {"F.TXT", "second"}},
                   "\\F.TXT",
                   "/o/p/v=VOL8",
                   "F.TXT",
                   "second"},
        VolumeCase{"ExactCaseWins",
                   "VOL9.tar",
                   false,
                   Format::Tar,
                   {{"Mixed.TXT", "wrong"}, {"MIXED.TXT", "right"}},
                   "\\MIXED.TXT",
                   "/o/p/v=VOL9",
                   "MIXED.TXT",
                   "right"},
        VolumeCase{"HardLink",
                   "VOLA.tar",
                   false,
                   Format::Tar,
                   {{"ORIG.TXT", "linked data"}, File::HardLink("LINK.TXT", "ORIG.TXT")},
                   "\\LINK.TXT",
                   "/o/p/v=VOLA",
                   "LINK.TXT",
                   "linked data"},
        VolumeCase{"SwitchesApartAndInAnyOrder",
                   "VOLB.tar",
                   false,
                   Format::Tar,
                   {{"S.TXT", "s"}},
                   "\\S.TXT",
                   "/V=volb/P/O",
                   "S.TXT",
                   "s"},
        VolumeCase{"MemberStoredWithLeadingSlash",
                   "VOLD.tar",
                   false,
                   Format::Tar,
                   {{"/DOCS/ABS.TXT", "stored absolute"}, {"/TOP.TXT", "top"}},
                   "\\DOCS\\ABS.TXT",
                   "/o/p/v=VOLD",
                   "ABS.TXT",
                   "stored absolute"},
        VolumeCase{"EmptyMember",
                   "VOLC.tar",
                   false,
                   Format::Tar,
                   {{"E.TXT", ""}},
                   "\\E.TXT",
                   "/o/p/v=VOLC",
                   "E.TXT",
                   ""}),
    CaseName());

TEST_F(TapeToolTest, RestoreDirWithoutTrailingBackslash) {
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.TXT", "x"}});
  // The directory is also given in lower case while the one on disk is RESTORE, so the lookup has
  // to ignore case as well as do without the backslash.
  const Outcome outcome = Restore("\\X.TXT", "/o/p/v=V", "C:\\restore");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("X.TXT"), "x");
}

TEST_F(TapeToolTest, SwitchesMayBeSeparateWordsAfterTheRestoreDir) {
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.TXT", "x"}});
  // The /o comes after the volume, so the id has to end with its word and the words that follow
  // must still be read as switches. The command is in lower case too.
  const Outcome outcome = Tape({"restore", "\\X.TXT", "C:\\RESTORE\\", "/p", "/v=V", "/o"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("X.TXT"), "x");
}

// A volume path of "/" puts a "/" before the caller's name, so a one-letter name looks
// like a switch; the first two words are the member and the restore dir all the same.
struct SwitchLikeCase {
  const char* Name;
  // Starts with a "/", which the test cuts off again to get the name of the restored file.
  const char* member;
};

void PrintTo(const SwitchLikeCase& c, std::ostream* os) {
  *os << c.Name;
}

class SwitchLikeMember : public TapeToolTest,
                         public ::testing::WithParamInterface<SwitchLikeCase> {};

TEST_P(SwitchLikeMember, IsRestoredAsAFile) {
  // Each member holds its own name, so the content shows which one was taken. The four are present
  // in all cases, and a mix-up gives wrong text instead of a missing file.
  WriteArchive(Library() / "V.tar", Format::Tar,
               {{"o", "file o"}, {"a", "file a"}, {"P", "file P"}, {"v", "file v"}});
  const std::string member = GetParam().member;
  const Outcome outcome = Restore(member, "/o/p/v=V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{member.substr(1)});
  // For "/P" this expects a file named P that holds "file P".
  EXPECT_EQ(Restored(member.substr(1)), "file " + member.substr(1));
}

// The names tell what each word would mean if it were read as a switch: overwrite, an unknown one,
// pause, and a volume switch that lacks its id.
INSTANTIATE_TEST_SUITE_P(OneLetterNames, SwitchLikeMember,
                         ::testing::Values(SwitchLikeCase{"Overwrite", "/o"},
                                           SwitchLikeCase{"NoSuchSwitch", "/a"},
                                           SwitchLikeCase{"Pause", "/P"},
                                           SwitchLikeCase{"VolumeWithoutId", "/v"}),
                         CaseName());

// DOS reads "README." as "README"; Linux does not, and the door looks for the name as it
// was typed, so the member is found without the dot and written with it.
struct TrailingDotCase {
  const char* Name;
  // Chooses between a directory volume and a tar with the same two members, because the two kinds
  // are searched in different ways but have to agree.
  bool directory;
  const char* argument;
  const char* restored;
};

void PrintTo(const TrailingDotCase& c, std::ostream* os) {
  *os << c.Name;
}

class TrailingDot : public TapeToolTest, public ::testing::WithParamInterface<TrailingDotCase> {};

TEST_P(TrailingDot, MatchesTheMemberWithoutItAndKeepsItInTheFileName) {
  const TrailingDotCase& c = GetParam();
  // Both branches store the names without a dot. The file README. with the dot therefore exists
  // nowhere before the restore.
  if (c.directory) {
    Dir.Write("library/V/DOCS/README", "no extension");
    Dir.Write("library/V/DOCS/a", "no extension");
  } else {
    WriteArchive(Library() / "V.tar", Format::Tar,
                 {{"DOCS/README", "no extension"}, {"DOCS/a", "no extension"}});
  }
  const Outcome outcome = Restore(c.argument, "/o/p/v=V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  // The dot has to be kept: the request \DOCS\README. finds DOCS/README and writes README. with
  // its dot.
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{c.restored});
  EXPECT_EQ(Restored(c.restored), "no extension");
}

// The lower-case pair asks for "a." where the member is stored as "a", so the name has to come out
// in lower case too, not only without a fault in the match.
INSTANTIATE_TEST_SUITE_P(
    Volumes, TrailingDot,
    ::testing::Values(TrailingDotCase{"Archive", false, "\\DOCS\\README.", "README."},
                      TrailingDotCase{"Directory", true, "\\DOCS\\README.", "README."},
                      TrailingDotCase{"LowerCaseArchive", false, "\\DOCS\\a.", "a."},
                      TrailingDotCase{"LowerCaseDirectory", true, "\\DOCS\\a.", "a."}),
    CaseName());

// Three dots less one are still no name, on a directory volume least of all.
TEST_F(TapeToolTest, ANameOfDotsIsRefused) {
  Dir.Write("library/V/DOCS/X.TXT", "x");
  // Lies beside the volume V, not in it. If "..." lost one dot and became "..", the second
  // argument would lead to this file.
  Dir.Write("library/SECRET.TXT", "secret");
  // Covers the dots as the last part, as a directory in the middle, and as the two-dot name
  // itself, which would become "." if it lost one.
  for (const char* argument : {"\\DOCS\\...", "\\...\\SECRET.TXT", "\\.."}) {
    SCOPED_TRACE(argument);
    ExpectOneLineFailure(Restore(argument, "/o/p/v=V"));
    EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------
// Directory volumes holding symbolic links

class LinkedDirectoryVolume : public TapeToolTest {
 protected:
  // Sets up a real file, a link to it, and three links that lead out of the volume. A relative
  // target counts from the directory of the link, so ../../outside from library/LNK is the
  // directory outside next to the library.
  LinkedDirectoryVolume() {
    Dir.Write("library/LNK/REAL.TXT", "real");
    Dir.Write("outside/s.txt", "outside the library");
    // The first argument is the target and the second the link that is made. The target stays as
    // the bare name REAL.TXT, which is found beside the link.
    fs::create_symlink("REAL.TXT", Library() / "LNK" / "ALIAS.TXT");
    fs::create_symlink("../../outside/s.txt", Library() / "LNK" / "LINK.TXT");
    // A link to a directory: the name asked for below it, s.txt, is a regular file, and only the
    // step through OUT leaves the volume.
    fs::create_symlink("../../outside", Library() / "LNK" / "OUT");
    // An absolute target leads to the same file as LINK.TXT, but no ".." in it gives that away.
    fs::create_symlink(Dir.Path() / "outside" / "s.txt", Library() / "LNK" / "ABS.TXT");
  }
};

TEST_F(LinkedDirectoryVolume, ListGivesEachNameOnceAndNothingOutside) {
  const Outcome outcome = Tape({"LIST", "/v=LNK"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  // LINK.TXT, ABS.TXT and whatever lies below OUT are missing from the list, so LIST shows only
  // what RESTORE would hand over.
  EXPECT_EQ(outcome.Out, "ALIAS.TXT\r\nREAL.TXT\r\n");
}

TEST_F(LinkedDirectoryVolume, ALinkInsideTheVolumeIsRestored) {
  const Outcome outcome = Restore("\\ALIAS.TXT", "/o/p/v=LNK");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"ALIAS.TXT"});
  // The content is that of REAL.TXT, so the link was followed and its target's data was restored
  // under the name of the link.
  EXPECT_EQ(Restored("ALIAS.TXT"), "real");
}

TEST_F(LinkedDirectoryVolume, ALinkLeadingOutsideIsRefused) {
  // "\link.txt" doesn't match the stored spelling, so it has to be refused on the search that
  // ignores case just as the exact name is.
  for (const char* argument : {"\\LINK.TXT", "\\link.txt", "\\OUT\\s.txt", "\\ABS.TXT"}) {
    SCOPED_TRACE(argument);
    ExpectOneLineFailure(Restore(argument, "/o/p/v=LNK"));
    EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------
// Overwriting

TEST_F(TapeToolTest, ExistingFileIsReplacedOnlyWithO) {
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.TXT", "new"}});
  Dir.Write("c/RESTORE/X.TXT", "old");

  // The only switch missing is /o. The two checks that follow show that the refusal came before
  // the old file was touched and that nothing was left beside it.
  ExpectOneLineFailure(Restore("\\X.TXT", "/p/v=V"));
  EXPECT_EQ(Restored("X.TXT"), "old");
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"X.TXT"});

  // Runs in the same directory as the refused attempt, so it also shows that the first try left
  // nothing in the way of a later one.
  const Outcome outcome = Restore("\\X.TXT", "/o/p/v=V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(Restored("X.TXT"), "new");
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"X.TXT"});
}

// ---------------------------------------------------------------------------------------
// Failures leave nothing behind

struct FailureCase {
  const char* Name;
  std::vector<std::string> Args;
  // The default lets all the other cases leave this field out.
  bool Unset = false;  // no QUORL_TAPE_LIBRARY
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.Name;
}

class FailureTest : public TapeToolTest, public ::testing::WithParamInterface<FailureCase> {};

// Sets up all the volumes for every case, so a case fails for the reason in its name and not
// because its volume is missing. Only the single line and the empty directory are checked here,
// not the wording.
TEST_P(FailureTest, ReasonIsOneLineAndRestoreDirStaysEmpty) {
  WriteArchive(Library() / "VOL1.tar", Format::Tar, {{"DOCS/README.TXT", "data"}});
  // 4,096 equal bytes under a .tar name: long enough to hold several tar blocks, but none with a
  // valid header.
  Dir.Write("library/BAD.tar", std::string(4096, 'z'));
  // A compressed tar cut off in the middle of its member's data.
  WriteArchive(Library() / "CUT.tar.gz", Format::TarGz, {{"BIG.DAT", tape::NoiseBytes(400'000)}});
  // Noise hardly shrinks, so about half of the 400,000 bytes are still there. The member is found
  // and its data begins to arrive before the end is missed.
  fs::resize_file(Library() / "CUT.tar.gz", fs::file_size(Library() / "CUT.tar.gz") / 2);
  // Gives the DirectoryIsNoFile case something that exists under the name asked for but is no
  // file, and gives ClimbingOut a directory volume to start from.
  fs::create_directories(Library() / "DIRVOL" / "sub");
  // Erasing is enough to unset it, as ProgramRun doesn't pass on a QUORL_ variable from the
  // caller's shell.
  if (GetParam().Unset) Environment.erase("QUORL_TAPE_LIBRARY");

  const Outcome outcome = Tape(GetParam().Args);

  ExpectOneLineFailure(outcome);
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
}

// Some cases come close to working. ClimbingOut asks for ..\VOL1.tar from DIRVOL, and that file
// does exist one level up in the library. WrongVolumePath asks for README.TXT at the top while the
// member lies in DOCS, so a match on the file name alone would wrongly succeed.
// SwitchesBeforeTheFile has all the right words, but the first two after the command are always
// read as the member and the restore directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        FailureCase{"MissingMember",
                    {"RESTORE", "\\DOCS\\NOPE.TXT", "C:\\RESTORE\\", "/o/p/v=VOL1"}},
        FailureCase{"WrongVolumePath", {"RESTORE", "\\README.TXT", "C:\\RESTORE\\", "/o/p/v=VOL1"}},
        FailureCase{"MissingVolume",
                    {"RESTORE", "\\DOCS\\README.TXT", "C:\\RESTORE\\", "/o/p/v=VOL2"}},
        FailureCase{"MissingRestoreDir",
                    {"RESTORE", "\\DOCS\\README.TXT", "C:\\NODIR\\", "/o/p/v=VOL1"}},
        FailureCase{"NoVolumeSwitch", {"RESTORE", "\\DOCS\\README.TXT", "C:\\RESTORE\\", "/o/p"}},
        FailureCase{"UnknownSwitch",
                    {"RESTORE", "\\DOCS\\README.TXT", "C:\\RESTORE\\", "/o/x/v=VOL1"}},
        FailureCase{
            "NoLibrary", {"RESTORE", "\\DOCS\\README.TXT", "C:\\RESTORE\\", "/o/p/v=VOL1"}, true},
        FailureCase{"ClimbingOut", {"RESTORE", "..\\VOL1.tar", "C:\\RESTORE\\", "/o/p/v=DIRVOL"}},
        FailureCase{"DirectoryIsNoFile", {"RESTORE", "\\SUB", "C:\\RESTORE\\", "/o/p/v=DIRVOL"}},
        FailureCase{"NotAnArchive", {"RESTORE", "\\X.TXT", "C:\\RESTORE\\", "/o/p/v=BAD"}},
        FailureCase{"CutOffArchive", {"RESTORE", "\\BIG.DAT", "C:\\RESTORE\\", "/o/p/v=CUT"}},
        FailureCase{"NoFileName", {"RESTORE", "\\DOCS\\", "C:\\RESTORE\\", "/o/p/v=VOL1"}},
        FailureCase{"SwitchesBeforeTheFile",
                    {"RESTORE", "/o/p/v=VOL1", "\\DOCS\\README.TXT", "C:\\RESTORE\\"}},
        FailureCase{"UnknownCommand", {"ERASE", "/v=VOL1"}}),
    CaseName());

// ---------------------------------------------------------------------------------------
// Listing

TEST_F(TapeToolTest, ListGivesRegularFilesInDosForm) {
  // The folder and the symbolic link must not be listed, the leading "./" has to go, and the
  // second README.TXT must not add a line. That leaves two lines from five entries.
  WriteArchive(Library() / "VOL1.tar", Format::Tar,
               {File::Folder("./DOCS"),
                {"./DOCS/README.TXT", "r"},
                {"./TOP.TXT", "t"},
                File::SymLink("./LINK", "TOP.TXT"),
                {"./DOCS/README.TXT", "newer"}});
  const Outcome outcome = Tape({"LIST", "/v=vol1"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "DOCS\\README.TXT\r\nTOP.TXT\r\n");
}

TEST_F(TapeToolTest, ListOfADirectoryVolumeIsSorted) {
  Dir.Write("library/VOL2/b.txt", "b");
  Dir.Write("library/VOL2/A/z.txt", "z");
  Dir.Write("library/VOL2/A.TXT", "a");
  const Outcome outcome = Tape({"LIST", "/V=Vol2"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  // A.TXT comes before A\z.txt because "." (0x2E) sorts below both "/" (0x2F) and "\" (0x5C). The
  // files are written in another order, and their names keep the case they have on disk.
  EXPECT_EQ(outcome.Out, "A.TXT\r\nA\\z.txt\r\nb.txt\r\n");
}

// A tar appended to again and again holds every name many times; each is listed once, in
// the order of its first entry.
TEST_F(TapeToolTest, ListOfManyEntriesGivesEachNameOnce) {
  std::vector<File> members;
  std::string expected;
  constexpr int kNames = 3000;
  // Three passes over 3,000 names make 9,000 entries.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < kNames; ++i) {
      // Number 8 becomes D1/F8.TXT, since 8 % 7 is 1. Names from one directory are thus spread
      // over the archive, and the first-entry order differs from a sorted one: D0\F7.TXT comes
      // after D6\F6.TXT.
      const std::string name = "D" + std::to_string(i % 7) + "/F" + std::to_string(i) + ".TXT";
      // The second pass stores the names with "./" in front, so they have to be brought to one
      // form before they are compared. Otherwise each would be listed twice.
      members.emplace_back(pass == 1 ? "./" + name : name, "x");
      // Only the first pass adds to the expected text, which fixes both the number of lines and
      // their order.
      if (pass == 0)
        expected += "D" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".TXT\r\n";
    }
  }
  WriteArchive(Library() / "MANY.tar", Format::Tar, members);
  const Outcome outcome = Tape({"LIST", "/v=MANY"});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, expected);
}

TEST_F(TapeToolTest, ListOfAMissingVolumeFails) {
  const Outcome outcome = Tape({"LIST", "/v=NOPE"});
  ExpectOneLineFailure(outcome);
  // Standard output stays empty on failure, so a caller that reads the list doesn't take part of
  // an error for a file name.
  EXPECT_EQ(outcome.Out, "");
}

}  // namespace
}  // namespace quorl::testing
