// The reference TAPE program: the volume kinds known by content, restores that are checked
// before they take their name and leave the restore directory as it was on any failure,
// and the program's face (help, unknown commands, errors that name what to fix).
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tape_support.h"

namespace quorl::testing::tape {
namespace {

// ---------------------------------------------------------------------------------------
// Volume kinds, by content

struct KindCase {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores, and
  // must differ from the other names in the suite.
  const char* Name;
  const char* VolumeFile;
  // What WriteArchive really puts into VolumeFile. The suffix and the kind are set apart on
  // purpose, so a case can pair a suffix with content that doesn't match it.
  Format Kind;
};

// gtest picks this up by argument-dependent lookup when it prints the parameter. Without it a
// struct parameter is shown as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.Name;
}

class ArchiveKinds : public TapeFixture, public ::testing::WithParamInterface<KindCase> {};

// Runs the same two members through LIST and RESTORE for each kind, so a kind that can be listed
// but not read, or the reverse, still fails.
TEST_P(ArchiveKinds, RestoreAndListWhateverTheSuffix) {
  WriteArchive(Library() / GetParam().VolumeFile, GetParam().Kind,
               {{"DOCS/README.TXT", "read me"}, {"TOP.TXT", "top"}});

  const Outcome list = Tape({"LIST", "/v=VOL"});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(list.Out, "DOCS\\README.TXT\r\nTOP.TXT\r\n");

  // The member path and the volume id are both given in lower case, while the archive holds
  // DOCS/README.TXT and the file is named VOL. Both lookups therefore have to ignore case.
  const Outcome restore = Restore("\\docs\\readme.txt", "vol");
  EXPECT_EQ(restore.ExitCode, 0) << restore.Err;
  // The restored file takes the spelling of the request, not the stored README.TXT. The comparison
  // of the whole listing also catches a leftover temporary file.
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(Restored("readme.txt"), "read me");
}

// The last two cases give a suffix that says nothing or says the wrong thing: a plain tar named
// .bak, and a zstd tar named .zip. They pass only if the content decides. StoredZip and
// ZstdTarNamedZip can share the name VOL.zip because each test gets its own fixture.
INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveKinds,
                         ::testing::Values(KindCase{"TarZstd", "VOL.tar.zst", Format::TarZstd},
                                           KindCase{"Cpio", "VOL.cpio", Format::Cpio},
                                           KindCase{"SevenZip", "VOL.7z", Format::SevenZip},
                                           KindCase{"StoredZip", "VOL.zip", Format::ZipStored},
                                           KindCase{"TarUnderAnOddSuffix", "VOL.bak", Format::Tar},
                                           KindCase{"ZstdTarNamedZip", "VOL.zip", Format::TarZstd}),
                         [](const auto& param) { return std::string(param.param.Name); });

// A list file kept beside the archive is no volume and does not hide it.
TEST_F(TapeFixture, AListFileBesideTheArchiveIsPassedOver) {
  // The odd suffix matters here: VOL.bak and VOL.LST both fit the id VOL, and neither name says
  // which one is the archive.
  WriteArchive(Library() / "VOL.bak", Format::Tar, {{"A.TXT", "a"}});
  Dir.Write("library/VOL.LST", "A.TXT\r\n");
  const Outcome list = Tape({"LIST", "/v=VOL"});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(list.Out, "A.TXT\r\n");
}

// Files libarchive could read as something (an mtree text, a compressed stream of text)
// that are no backup archive: one clear line, exit 1, nothing restored or listed.
struct NotAnArchiveCase {
  const char* Name;
  const char* VolumeFile;
  std::string Content;
};

// Makes a gzip stream with no archive inside. The raw format writes only the bytes of its one
// entry, without any header, so after unzipping a reader finds just the text.
std::string GzippedText() {
  TempDir dir;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  const std::string path = (dir.Path() / "t.gz").string();
  archive_write_open_filename(a, path.c_str());
  archive_entry* entry = archive_entry_new();
  // The raw writer accepts only a regular file, so the type has to be set even though no name or
  // size is.
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, "just some text\n", 15);
  archive_entry_free(entry);
  // Closing flushes the gzip stream and its trailer to disk, so it has to come before the Read
  // below. The temporary directory lives until the content has been returned.
  archive_write_close(a);
  archive_write_free(a);
  return dir.Read("t.gz");
}

void PrintTo(const NotAnArchiveCase& c, std::ostream* os) {
  *os << c.Name;
}

class NotAnArchive : public TapeFixture, public ::testing::WithParamInterface<NotAnArchiveCase> {};

TEST_P(NotAnArchive, IsOneClearErrorAndLeavesNothing) {
  // The file always has the stem BAD, which the /v=BAD of both commands below relies on.
  Dir.Write("library/" + std::string(GetParam().VolumeFile), GetParam().Content);
  // LIST and RESTORE are both tried on the same file, since each has to turn it away before it
  // gives out a name or a byte.
  for (const auto& arguments :
       {std::vector<std::string>{"LIST", "/v=BAD"},
        std::vector<std::string>{"RESTORE", "\\X.TXT", "C:\\RESTORE\\", "/o/p/v=BAD"}}) {
    SCOPED_TRACE(arguments[0]);
    const Outcome outcome = Tape(arguments);
    ExpectOneLineFailure(outcome);
    // Exit code 1 is for a command that was understood but could not be done. An unknown command
    // gives 2, as UnknownCommandIsOneLineAndExitTwo checks.
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_NE(outcome.Err.find("is not a tar, cpio, zip, 7-Zip or ISO 9660 archive"),
              std::string::npos)
        << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAnArchive,
    ::testing::Values(NotAnArchiveCase{"TextNamedTar", "BAD.tar", "X.TXT\r\nY.TXT\r\n"},
                      NotAnArchiveCase{"MtreeText", "BAD.tar", "#mtree\n./X.TXT type=file\n"},
                      NotAnArchiveCase{"GzippedText", "BAD.tar.gz", GzippedText()},
                      NotAnArchiveCase{"EmptyFile", "BAD.zip", ""}),
    [](const auto& param) { return std::string(param.param.Name); });

// ---------------------------------------------------------------------------------------
// A failed restore leaves the restore directory as it was, an older copy included

// An archive whose KEEP.TXT member is damaged after it was written.
struct DamageCase {
  const char* Name;
  const char* VolumeFile;
  Format Kind;
  // Gets the finished archive and the member's original bytes. Only FlipDataByte uses the bytes;
  // the others take the parameter so that all fit this one pointer type.
  void (*Damage)(const fs::path& archive, const std::string& data);
};

void CutInHalf(const fs::path& archive, const std::string&) {
  // With 200,000 bytes of noise in the one member, the middle of the file falls inside the
  // member's data. The header can still be read, and the loss shows only after some data has been
  // copied.
  fs::resize_file(archive, fs::file_size(archive) / 2);
}

// Flips a byte in the middle of the member's stored data.
void FlipDataByte(const fs::path& archive, const std::string& data) {
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The first 64 bytes are enough to find the data, and they appear unchanged only in a container
  // that doesn't compress. For a compressed kind the search fails and the assertion below reports
  // it.
  const std::size_t at = bytes.find(data.substr(0, 64));
  ASSERT_NE(at, std::string::npos) << "the stored member's data is not in the archive";
  // For 200,000 bytes this changes the byte 100,000 past the start of the data. XOR with a
  // non-zero value always changes it, and the length stays the same, so only the member's checksum
  // can give the damage away.
  bytes[at + data.size() / 2] ^= 0x5A;
  // The temporary stream is closed at the end of this statement, so the damaged bytes are on file
  // before the program is run.
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

// Flips a byte in the middle of the compressed data.
void FlipMiddleByte(const fs::path& archive, const std::string&) {
  std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
  const auto middle = static_cast<std::streamoff>(fs::file_size(archive) / 2);
  file.seekg(middle);
  const char c = static_cast<char>(file.get());
  // get() moved the position one past the middle, and a file stream needs a seek between reading
  // and writing. Without this line the wrong byte would be overwritten.
  file.seekp(middle);
  file.put(static_cast<char>(c ^ 0x5A));
}

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.Name;
}

class DamagedArchive : public TapeFixture, public ::testing::WithParamInterface<DamageCase> {};

// The old copy has to survive with its content and as the only name. That rules out writing
// straight into KEEP.TXT, and it rules out leaving a partial file beside it.
TEST_P(DamagedArchive, RestoreFailsAndTheOldCopyStays) {
  // Noise keeps the compressed kinds about as large as the data, so a cut or a flip at the middle
  // of the file hits the member and not a header or trailer.
  const std::string data = NoiseBytes(200'000);
  const fs::path archive = Library() / GetParam().VolumeFile;
  WriteArchive(archive, GetParam().Kind, {{"KEEP.TXT", data}});
  GetParam().Damage(archive, data);
  Dir.Write("c/RESTORE/KEEP.TXT", "old copy");

  const Outcome outcome = Restore("\\KEEP.TXT", "V");

  ExpectOneLineFailure(outcome);
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"KEEP.TXT"});
  EXPECT_EQ(Restored("KEEP.TXT"), "old copy");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedArchive,
    ::testing::Values(DamageCase{"TruncatedTar", "V.tar", Format::Tar, CutInHalf},
                      DamageCase{"TruncatedZstdTar", "V.tar.zst", Format::TarZstd, CutInHalf},
                      DamageCase{"CorruptStoredZipMember", "V.zip", Format::ZipStored,
                                 FlipDataByte},
                      DamageCase{"CorruptDeflatedZipMember", "V.zip", Format::Zip, FlipMiddleByte}),
    [](const auto& param) { return std::string(param.param.Name); });

// A restore that fills the disk: a small tmpfs, which only root can mount.
TEST_F(TapeFixture, AFullDiskLeavesTheRestoreDirAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (mount("tmpfs", RestoreDir().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Unmounts on every way out of the test body, which is before the fixture's own members are
  // destroyed. MNT_DETACH lets it work even if something still holds the mount busy.
  struct Unmount {
    fs::path Where;
    ~Unmount() { umount2(Where.c_str(), MNT_DETACH); }
  } unmount{RestoreDir()};
  // The member is 1 MiB and the tmpfs holds 64 KiB, so the disk fills partway through. The archive
  // itself lies in the library, outside the small mount.
  WriteArchive(Library() / "V.tar", Format::Tar, {{"KEEP.TXT", NoiseBytes(1 << 20)}});
  // Must come after the mount, which hides whatever the directory held before. A copy written
  // earlier would not be visible to the program.
  Dir.Write("c/RESTORE/KEEP.TXT", "old copy");

  const Outcome outcome = Restore("\\KEEP.TXT", "V");

  ExpectOneLineFailure(outcome);
  EXPECT_NE(outcome.Err.find("No space left"), std::string::npos) << outcome.Err;
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"KEEP.TXT"});
  EXPECT_EQ(Restored("KEEP.TXT"), "old copy");
}

// The door's time-out ends the tape program with SIGTERM; a restore cut short leaves
// nothing under either name. The program is stopped as soon as its temporary file shows,
// so the signal surely comes in the middle of the restore.
class Interrupted : public TapeFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, RestoreLeavesNothing) {
  // 256 MiB of zeros pack into a small archive but take a while to unpack and write, which gives
  // the polling below time to catch the restore in progress.
  WriteArchive(Library() / "V.tar.gz", Format::TarGzFast,
               {{"BIG.DAT", std::string(std::size_t{256} << 20, '\0')}});
  // Uses ProgramRun directly, because Tape() returns only after the program has ended and the test
  // needs its pid while it runs.
  ProgramRun run(TapeBinary(), {"RESTORE", "\\BIG.DAT", "C:\\RESTORE\\", "/o/p/v=V"}, Environment,
                 Dir.Path());
  const pid_t pid = run.Start();
  ASSERT_GT(pid, 0);
  bool seen = false;
  for (int i = 0; i < 20'000 && !seen; ++i) {
    // Any name counts, since RestoredNames lists hidden files too. The loop looks up to 20,000
    // times with a pause of 1 ms, so it gives up after 20 seconds or a little more.
    seen = !RestoredNames().empty();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping the program first keeps the restore from finishing between the check for BIG.DAT and
  // the signal under test.
  kill(pid, SIGSTOP);
  ASSERT_TRUE(seen) << "the restore never began";
  ASSERT_FALSE(fs::exists(RestoreDir() / "BIG.DAT")) << "the restore ended before the signal";
  kill(pid, GetParam());
  // A signal sent to a stopped process stays pending until it continues. Without this line the
  // program would never act on it, and Wait would run into its time limit.
  kill(pid, SIGCONT);

  const Outcome outcome = run.Wait();

  // 143 for SIGTERM and 130 for SIGINT. Wait gives the same number whether the program dies of the
  // signal or exits with that code itself.
  EXPECT_EQ(outcome.ExitCode, 128 + GetParam());
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param) {
                           return std::string(param.param == SIGTERM ? "Term" : "Int");
                         });

// ---------------------------------------------------------------------------------------
// Where the restored file goes

// The door may hand the restore dir over as a host path already.
TEST_F(TapeFixture, RestoreDirGivenAsAHostPath) {
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.TXT", "x"}});
  for (const std::string& dir : {RestoreDir().string() + "/", RestoreDir().string()}) {
    SCOPED_TRACE(dir);
    // Clears the first round's copy, so the second round can't pass on a file it did not write. In
    // the first round there is nothing to remove, which is no error.
    fs::remove(RestoreDir() / "X.TXT");
    const Outcome outcome = Tape({"RESTORE", "\\X.TXT", dir, "/o/p/v=V"});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(RestoredNames(), std::vector<std::string>{"X.TXT"});
  }
}

// A restored file is complete on disk with the member's date.
TEST_F(TapeFixture, RestoredFileHasTheMembersDateAndSize) {
  const std::string data = NoiseBytes(100'000);
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.DAT", data}});
  const Outcome outcome = Restore("\\X.DAT", "V");
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  struct stat info {};
  ASSERT_EQ(stat((RestoreDir() / "X.DAT").c_str(), &info), 0);
  // The time EntryOf gives to every member. A file that kept the time of the restore would show
  // the present instead.
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(Restored("X.DAT"), data);
}

// ---------------------------------------------------------------------------------------
// The program's face

class HelpWord : public TapeFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpWord, PrintsTheUsageWithEveryVolumeKind) {
  const Outcome outcome = Tape({GetParam()});
  EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
  EXPECT_EQ(outcome.Err, "");
  // Checks for words and not for the whole text, so the help can be reworded as long as each
  // command, volume kind and the cache variable is still named.
  for (const char* word : {"TAPE RESTORE", "TAPE LIST", "TAPE FIND", ".restic", ".borg", "tar",
                           "cpio", "zip", "7-Zip", "ISO 9660", "directory", "QUORL_TAPE_CACHE"}) {
    EXPECT_NE(outcome.Out.find(word), std::string::npos) << word;
  }
}

INSTANTIATE_TEST_SUITE_P(Words, HelpWord, ::testing::Values("--help", "-h", "/?"),
                         [](const auto& param) {
                           // The words themselves can't be test names because of their dashes and
                           // signs, so each is mapped to a plain one.
                           const std::string word = param.param;
                           return word == "/?" ? std::string("SlashQuestion")
                                               : (word == "-h" ? "DashH" : "DashDashHelp");
                         });

TEST_F(TapeFixture, UnknownCommandIsOneLineAndExitTwo) {
  // "restorex" starts with a real command, so a match on the prefix alone would fail here.
  for (const char* command : {"ERASE", "--version", "restorex"}) {
    SCOPED_TRACE(command);
    const Outcome outcome = Tape({command, "/v=V"});
    ExpectOneLineFailure(outcome);
    EXPECT_EQ(outcome.ExitCode, 2);
    EXPECT_EQ(outcome.Out, "");
  }
}

// Errors name what to fix.
struct FixCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::string Error;
};

void PrintTo(const FixCase& c, std::ostream* os) {
  *os << c.Name;
}

class ErrorNamesTheFix : public TapeFixture, public ::testing::WithParamInterface<FixCase> {};

TEST_P(ErrorNamesTheFix, InItsOneLine) {
  WriteArchive(Library() / "V.tar", Format::Tar, {{"X.TXT", "x"}});
  // The target for the ExistingFile case. Drive C: is the directory c, so this is C:\X.TXT.
  Dir.Write("c/X.TXT", "old");
  // ProgramRun also drops any inherited QUORL_ variable, so drive D: is unset for the program
  // whatever the caller's shell holds.
  Environment.erase("QUORL_DRIVE_D");
  const Outcome outcome = Tape(GetParam().Arguments);
  ExpectOneLineFailure(outcome);
  // The full text is compared, so a change to one of these messages in the program has to be made
  // in the table below as well.
  EXPECT_EQ(outcome.Err, "TAPE: " + GetParam().Error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorNamesTheFix,
    ::testing::Values(FixCase{"UnsetDrive",
                              {"RESTORE", "\\X.TXT", "D:\\OUT\\", "/o/p/v=V"},
                              "restore directory D:\\OUT\\ not found (QUORL_DRIVE_D is not set)"},
                      FixCase{"UnknownSwitch",
                              {"RESTORE", "\\X.TXT", "C:\\RESTORE\\", "/o/q/v=V"},
                              "unknown switch /q (known: /o, /p, /v=<volume id>)"},
                      FixCase{"ExistingFile",
                              {"RESTORE", "\\X.TXT", "C:\\", "/p/v=V"},
                              "C:\\X.TXT already exists (/o overwrites it)"}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace quorl::testing::tape
