/*
 * Runs PosixFileSystem against real files in a temp directory: how DOS names turn into host paths,
 * then what the record, text, size, append, delete and lock calls do with those paths. FilesTest
 * builds the tree and the drive lookup afresh for each test, and the path, record and text
 * fixtures derive from it. The parameterized suites run one test body over a table of case
 * structs. Contents are mostly written and read back through Dir, so results are compared with the
 * disk and not just with what Files reports. NameLocks has its own tree, in which two file systems
 * share one lock directory.
 */
#include "platform/posix/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace quorl::testing {
namespace {

using platform::FileError;
using platform::OpenMode;
using platform::PathStatus;
using platform::PosixFileSystem;

// Takes the path by value and edits that copy, so the caller's string keeps its slashes.
std::string BackslashForm(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Works for a case struct with a Name member. GoogleTest puts the result in the test's name, so
// each Name must be unique within its suite and hold just letters, digits or underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.Name;
}

// A BBS tree in a temp dir: the working directory "work", drive C: at "cdrive", drive E:
// pointing at a directory that does not exist.
class FilesTest : public ::testing::Test {
 protected:
  // The lookup lambda captures this and reads Dir each time it is called, so it depends on the
  // fixture staying alive and in place.
  FilesTest()
      : Files((Dir.Path() / "work").string(), [this](char letter) -> std::optional<std::string> {
          // Recorded before the letter is judged, so letters without a drive show up in Letters
          // too.
          Letters.push_back(letter);
          if (letter == 'C') return (Dir.Path() / "cdrive").string();
          if (letter == 'E') return (Dir.Path() / "missing").string();
          return std::nullopt;
        }) {
    Dir.Write("work/MAIN.CFG", "main");
    Dir.Write("work/Data/BBS.LOG", "log");
    Dir.Write("work/Data/UserFile.dat", "users");
    // Three names that differ only in case, which needs a case-sensitive host file system. The
    // contents number them in byte order: README.txt, ReadMe.txt, readme.TXT. They are written in
    // another order, so creation order can't pass for byte order.
    Dir.Write("work/dup/readme.TXT", "3");
    Dir.Write("work/dup/README.txt", "1");
    Dir.Write("work/dup/ReadMe.txt", "2");
    Dir.Write("work/empty.txt", "");
    // An empty directory, used where a test names a directory in place of a file.
    std::filesystem::create_directories(Dir.Path() / "work/Folder");
    Dir.Write("cdrive/BBS/control.dat", "nodes");
  }

  // An empty argument stays empty, since joining "" to the temp dir would give that directory with
  // a trailing slash, not the "no host path" that the cases mean.
  std::string Host(const std::string& relative) const {
    return relative.empty() ? "" : (Dir.Path() / relative).string();
  }

  // Must stay declared before Files: members are built in declaration order, and the initializer
  // of Files already calls Dir.Path().
  TempDir Dir;
  // Letters passed to the drive lookup, in call order. It also precedes Files, whose lookup
  // appends to it.
  std::vector<char> Letters;
  PosixFileSystem Files;
};

// ---- Path mapping

struct PathCase {
  const char* Name;
  std::string DosPath;   // "{dos}" stands for the temp dir in DOS form, "{host}" as it is
  std::string Expected;  // relative to the temp dir; "" for no host path
  PathStatus Status;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes. It sits in the struct's own namespace so that argument-dependent lookup
// finds it.
std::ostream& operator<<(std::ostream& out, const PathCase& c) {
  return out << c.Name;
}

class PathMapping : public FilesTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathMapping, MapsTheDosPathToTheHostFile) {
  const PathCase& c = GetParam();
  std::string dos = c.DosPath;
  // The temp dir is known only at run time, so the table holds markers that are filled in here.
  // The first occurrence of each marker is replaced, and a path without markers passes through as
  // it is.
  for (auto [marker, value] :
       {std::pair<std::string, std::string>{"{dos}", BackslashForm(Dir.Path().string())},
        {"{host}", Dir.Path().string()}}) {
    if (auto at = dos.find(marker); at != std::string::npos) dos.replace(at, marker.size(), value);
  }
  platform::ResolvedPath resolved = Files.Resolve(dos);
  // Both parts are checked because a failed lookup can still carry a path: on E: the host path is
  // filled in although the status is PathNotFound, while Q: gives an empty one.
  EXPECT_EQ(resolved.Host, Host(c.Expected)) << dos;
  EXPECT_EQ(resolved.Status, c.Status) << dos;
}

// The rules in the table: existing parts take the case found on disk, and an exact name beats the
// first match in byte order. From the first missing part on, the text stays as written, so
// DATA\NewFile.Log becomes Data/NewFile.Log. A missing last name is FileNotFound, while a missing
// directory, or a file used as one, is PathNotFound. Found covers directories as well as files. A
// drive path without a slash after the colon starts at the drive's directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathMapping,
    ::testing::Values(
        PathCase{"RelativeExact", "MAIN.CFG", "work/MAIN.CFG", PathStatus::Found},
        PathCase{"RelativeOtherCase", "main.cfg", "work/MAIN.CFG", PathStatus::Found},
        PathCase{"DirectoryAndFileOtherCase", "data\\bbs.log", "work/Data/BBS.LOG",
                 PathStatus::Found},
        PathCase{"ForwardSlashes", "DATA/userfile.DAT", "work/Data/UserFile.dat",
                 PathStatus::Found},
        PathCase{"DriveUpperCase", "C:\\BBS\\control.dat", "cdrive/BBS/control.dat",
                 PathStatus::Found},
        PathCase{"DriveLowerCase", "c:\\bbs\\CONTROL.DAT", "cdrive/BBS/control.dat",
                 PathStatus::Found},
        PathCase{"DriveWithoutRootSlash", "c:bbs\\control.dat", "cdrive/BBS/control.dat",
                 PathStatus::Found},
        PathCase{"DriveRoot", "C:\\", "cdrive", PathStatus::Found},
        PathCase{"DriveWithoutVariable", "Q:\\BBS\\control.dat", "", PathStatus::PathNotFound},
        PathCase{"DriveDirectoryMissing", "E:\\control.dat", "missing/control.dat",
                 PathStatus::PathNotFound},
        PathCase{"BackslashRootIsHostRoot", "{dos}\\WORK\\data\\bbs.log", "work/Data/BBS.LOG",
                 PathStatus::Found},
        PathCase{"HostAbsoluteUnchanged", "{host}/work/Data/BBS.LOG", "work/Data/BBS.LOG",
                 PathStatus::Found},
        PathCase{"SeveralMatchesFirstInByteOrder", "dup\\Readme.Txt", "work/dup/README.txt",
                 PathStatus::Found},
        PathCase{"ExactNameBeforeByteOrder", "dup\\readme.TXT", "work/dup/readme.TXT",
                 PathStatus::Found},
        PathCase{"MissingFileKeepsCaseAsWritten", "DATA\\NewFile.Log", "work/Data/NewFile.Log",
                 PathStatus::FileNotFound},
        PathCase{"MissingDirectory", "nodir\\x.txt", "work/nodir/x.txt", PathStatus::PathNotFound},
        PathCase{"MissingDirectoryDeeper", "Data\\nodir\\sub\\x.txt", "work/Data/nodir/sub/x.txt",
                 PathStatus::PathNotFound},
        PathCase{"FileUsedAsDirectory", "main.cfg\\x.txt", "work/MAIN.CFG/x.txt",
                 PathStatus::PathNotFound},
        PathCase{"DirectoryNamedAsFile", "FOLDER", "work/Folder", PathStatus::Found}),
    CaseName<PathCase>);

TEST_F(FilesTest, DriveLetterIsLookedUpInUpperCase) {
  Files.Resolve("c:\\x");
  Files.Resolve("q:\\x");
  // Comparing the whole vector also proves that each Resolve asks once and that construction asks
  // for no letter.
  EXPECT_EQ(Letters, (std::vector<char>{'C', 'Q'}));
}

TEST_F(FilesTest, CreatedFileKeepsTheCaseAsWrittenAndIsFoundInAnyCase) {
  // The existing directory is matched as Data, while the new last name keeps its own case. A later
  // lookup in capitals must then find this file.
  Files.Append("data\\NewFile.Log", "x");
  EXPECT_TRUE(Dir.Exists("work/Data/NewFile.Log"));
  EXPECT_EQ(Files.Resolve("DATA\\NEWFILE.LOG").Host, Host("work/Data/NewFile.Log"));

  // The returned record file is dropped at once; the open alone must have created the file.
  Files.OpenRecords("Data\\Records.Dat", OpenMode::ReadWriteCreate);
  EXPECT_TRUE(Dir.Exists("work/Data/Records.Dat"));
}

TEST(PosixFilesFromEnvironment, UsesDriveVariablesAndTheWorkingDirectory) {
  TempDir dir;
  dir.Write("Drive/File.txt", "abc");
  ASSERT_EQ(setenv("QUORL_DRIVE_K", (dir.Path() / "Drive").c_str(), 1), 0);
  // Clears a value that the surrounding environment may have set, since the test expects J: to
  // have no drive.
  unsetenv("QUORL_DRIVE_J");
  // Made after both variables are in their final state, so the result doesn't depend on whether
  // they are read now or at lookup.
  PosixFileSystem files = PosixFileSystem::FromEnvironment();

  EXPECT_EQ(files.Resolve("k:\\file.TXT").Host, (dir.Path() / "Drive/File.txt").string());
  EXPECT_EQ(files.FileSize("K:\\FILE.TXT"), 3);
  EXPECT_EQ(files.Resolve("J:\\file.txt").Status, PathStatus::PathNotFound);
  // A relative name must start from the process's working directory, and a missing file still gets
  // its full host path.
  EXPECT_EQ(files.Resolve("no-such-name").Host,
            (std::filesystem::current_path() / "no-such-name").string());
  unsetenv("QUORL_DRIVE_K");
}

// ---- Record files

class RecordFiles : public FilesTest {
 protected:
  // Returns exactly length bytes, zero bytes included, so expected values with zeros need an
  // explicit length.
  std::string ReadRecord(platform::RecordFile& file, int64_t n, std::size_t length) {
    std::string bytes(length, 'x');  // sentinel: every byte must be overwritten
    file.ReadRecord(n, std::span<char>(bytes.data(), bytes.size()));
    return bytes;
  }
  static void WriteRecord(platform::RecordFile& file, int64_t n, std::string_view bytes) {
    file.WriteRecord(n, std::span<const char>(bytes.data(), bytes.size()));
  }
};

TEST_F(RecordFiles, WriteGoesToItsOffsetAndNeverTruncates) {
  Dir.Write("work/Data/nodes.dat", "AAAABBBBCCCCDDDDtail");
  auto file = Files.OpenRecords("data\\NODES.DAT", OpenMode::ReadWrite);
  // Records count from 1 and the span gives the record length, so record 2 of 4 bytes starts at (2
  // - 1) * 4 = 4 and replaces BBBB.
  WriteRecord(*file, 2, "bbbb");
  EXPECT_EQ(file->Length(), 20);
  // Closes the file before its contents are read back through Dir.
  file.reset();
  EXPECT_EQ(Dir.Read("work/Data/nodes.dat"), "AAAAbbbbCCCCDDDDtail");
}

TEST_F(RecordFiles, WritePastTheEndLeavesZerosBetween) {
  auto file = Files.OpenRecords("new.dat", OpenMode::ReadWriteCreate);
  // Record 3 goes first, to bytes 8 to 11 of an empty file, and record 1 then fills bytes 0 to 3.
  // Bytes 4 to 7 are never written and must read as zeros, for a length of 12.
  WriteRecord(*file, 3, "CCCC");
  WriteRecord(*file, 1, "AAAA");
  EXPECT_EQ(file->Length(), 12);
  file.reset();
  EXPECT_EQ(Dir.Read("work/new.dat"), std::string("AAAA\0\0\0\0CCCC", 12));
}

TEST_F(RecordFiles, ReadTakesTheRecordAtItsOffsetAndZerosPastTheEnd) {
  Dir.Write("work/r.dat", "AAAABBBBCC");
  auto file = Files.OpenRecords("R.DAT", OpenMode::ReadOnly);
  EXPECT_EQ(ReadRecord(*file, 2, 4), "BBBB");
  // Record 3 starts at byte 8 of 10, so two bytes come from the file and two are zeros. Record 9
  // would start at byte 32 and is all zeros. Neither read is an error or makes the file longer.
  EXPECT_EQ(ReadRecord(*file, 3, 4), std::string("CC\0\0", 4));
  EXPECT_EQ(ReadRecord(*file, 9, 4), std::string(4, '\0'));
  EXPECT_EQ(file->Length(), 10);
}

TEST_F(RecordFiles, ReadOnlyFileRefusesWrites) {
  auto file = Files.OpenRecords("MAIN.CFG", OpenMode::ReadOnly);
  EXPECT_THROW(WriteRecord(*file, 1, "x"), FileError);
  EXPECT_EQ(Dir.Read("work/MAIN.CFG"), "main");
}

TEST_F(RecordFiles, RecordNumberBelowOneIsRefused) {
  auto file = Files.OpenRecords("MAIN.CFG", OpenMode::ReadWrite);
  // Record 0 would lie at (0 - 1) * 4 = -4, before the start of the file, so reads and writes both
  // throw and the contents stay as they were.
  EXPECT_THROW(ReadRecord(*file, 0, 4), FileError);
  EXPECT_THROW(WriteRecord(*file, 0, "x"), FileError);
  EXPECT_EQ(Dir.Read("work/MAIN.CFG"), "main");
}

struct OpenFailure {
  const char* Name;
  const char* DosPath;
  OpenMode Mode;
  // Empty when the drive has no directory and so no host path exists; Host then returns "" too.
  std::string ExpectedHost;  // relative to the temp dir
  std::string Reason;
};

std::ostream& operator<<(std::ostream& out, const OpenFailure& c) {
  return out << c.Name;
}

class RecordOpenFailures : public RecordFiles, public ::testing::WithParamInterface<OpenFailure> {};

// The error must carry the DOS path as the caller wrote it, not in the case found on disk, next to
// the resolved host path. The DOS path must also appear in what().
TEST_P(RecordOpenFailures, ThrowsWithDosPathHostPathAndReason) {
  const OpenFailure& c = GetParam();
  try {
    Files.OpenRecords(c.DosPath, c.Mode);
    // FAIL returns from the test, so an open that wrongly succeeds doesn't go on to the check
    // below.
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.DosPath, c.DosPath);
    EXPECT_EQ(error.HostPath, Host(c.ExpectedHost));
    EXPECT_EQ(error.Reason, c.Reason);
    EXPECT_NE(std::string(error.what()).find(c.DosPath), std::string::npos);
  }
  // Checked in each case, but it matters for the two modes without Create: a refused open must not
  // leave an empty file behind.
  EXPECT_FALSE(Dir.Exists("work/missing.dat"));
}

// ReadWriteCreate creates the file but not its directory. The directory case matters because POSIX
// lets a directory be opened for reading, yet OpenRecords must refuse it; its text comes from
// strerror, so it follows the host's wording.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordOpenFailures,
    ::testing::Values(OpenFailure{"ReadOnlyMissing", "missing.dat", OpenMode::ReadOnly,
                                  "work/missing.dat", "file not found"},
                      OpenFailure{"ReadWriteMissing", "missing.dat", OpenMode::ReadWrite,
                                  "work/missing.dat", "file not found"},
                      OpenFailure{"CreateInMissingDirectory", "nodir\\x.dat",
                                  OpenMode::ReadWriteCreate, "work/nodir/x.dat", "path not found"},
                      OpenFailure{"Directory", "folder", OpenMode::ReadOnly, "work/Folder",
                                  std::strerror(EISDIR)},
                      OpenFailure{"DriveWithoutVariable", "Q:\\x.dat", OpenMode::ReadWriteCreate,
                                  "", "drive Q: does not exist (QUORL_DRIVE_Q is not set)"}),
    CaseName<OpenFailure>);

// ---- Text files

struct TextCase {
  const char* Name;
  std::string Content;
  std::vector<std::string> Lines;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) {
  return out << c.Name;
}

class TextLines : public FilesTest, public ::testing::WithParamInterface<TextCase> {};

std::vector<std::string> ReadAll(platform::TextReader& reader) {
  std::vector<std::string> lines;
  // ReadLine must replace this text, not append to it, or "sentinel" would turn up in the first
  // line.
  std::string line = "sentinel";
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

TEST_P(TextLines, SplitsAtLineFeeds) {
  Dir.Write("work/t.txt", GetParam().Content);
  auto reader = Files.OpenText("T.TXT");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadAll(*reader), GetParam().Lines);
}

// A line ends at LF and loses at most one CR right before it; a CR elsewhere stays, even as the
// last byte of the file. A final LF starts no further line, so "\r\n\n" is two empty lines, while
// text without a final LF still counts as one. Ctrl-Z ends the file wherever it stands: text
// before it on the same line is kept, but no empty line is added. Content with a zero byte is
// built with a length, since a plain literal would stop there.
INSTANTIATE_TEST_SUITE_P(
    Text, TextLines,
    ::testing::Values(
        TextCase{"Empty", "", {}}, TextCase{"LineFeeds", "one\ntwo\n", {"one", "two"}},
        TextCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        TextCase{"LastLineWithoutLf", "one\r\ntwo", {"one", "two"}},
        TextCase{"EmptyLines", "\r\n\n", {"", ""}},
        TextCase{"CrInsideLineKept", "a\rb\n", {"a\rb"}},
        TextCase{"OnlyOneCrDropped", "a\r\r\n", {"a\r"}},
        TextCase{"ZeroBytesKept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        // DOS text ends at Ctrl-Z; an ANSI screen's SAUCE record follows it.
        TextCase{"CtrlZEndsTheFile", "one\r\ntwo\r\n\x1aSAUCE00 title\r\nmore\r\n", {"one", "two"}},
        TextCase{"CtrlZInsideALine", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
        TextCase{"CtrlZFirst", "\x1aone\r\n", {}},
        TextCase{"CtrlZAfterALastLineWithoutLf", "one\x1a\r\n", {"one"}},
        TextCase{"CrAtTheEndOfTheFile", "one\r\nab\r", {"one", "ab\r"}},
        TextCase{"CrsBeforeText", "\r\rab\r\n", {"\r\rab"}}),
    CaseName<TextCase>);

// Pieces of at most `most` bytes; each line's pieces joined, in order.
std::vector<std::string> ReadAllInPieces(platform::TextReader& reader, std::size_t most,
                                         std::size_t& largest) {
  std::vector<std::string> lines;
  std::string piece = "sentinel";
  bool lineEnds = true;
  // True while the last piece left its line unfinished. It starts false so that the first piece
  // opens a line.
  bool open = false;
  while (reader.ReadPiece(piece, most, lineEnds)) {
    // Raised but not reset here, so callers set it to zero before each pass.
    largest = std::max(largest, piece.size());
    // The entry is added before the text is, so a line whose piece is empty still counts as a
    // line.
    if (!open) lines.emplace_back();
    lines.back() += piece;
    open = !lineEnds;
  }
  // Holds for a file without a final LF as well: the reader must mark its last piece as ending the
  // line.
  EXPECT_FALSE(open) << "the last piece ends its line";
  return lines;
}

// As ReadAllInPieces through ReadPieceView; every view is copied before the next read,
// and the scratch string starts with something in it that must not leak into a piece.
std::vector<std::string> ReadAllInViews(platform::TextReader& reader, std::size_t most,
                                        std::size_t& largest) {
  std::vector<std::string> lines;
  std::string_view piece = "sentinel";
  std::string scratch = "scratch";
  bool lineEnds = true;
  bool open = false;
  while (reader.ReadPieceView(piece, scratch, most, lineEnds)) {
    largest = std::max(largest, piece.size());
    if (!open) lines.emplace_back();
    // Appending copies the bytes out of the view, so nothing in lines points into scratch or the
    // reader.
    lines.back() += piece;
    open = !lineEnds;
  }
  EXPECT_FALSE(open) << "the last piece ends its line";
  return lines;
}

// The pieces of every piece size make the same lines as reading them whole, the CR before
// an LF that falls into the next piece included, whether copied or viewed.
TEST_P(TextLines, PiecesOfAnySizeJoinToTheSameLines) {
  Dir.Write("work/t.txt", GetParam().Content);
  // Small sizes cut lines at different places. With 4, the first four bytes of "one\r\n" end in
  // the CR, and the reader must find out whether an LF follows before it gives that CR out as
  // text. 4096 is longer than any content in the table, so each line fits in one piece.
  for (std::size_t most : std::initializer_list<std::size_t>{1, 2, 3, 4, 5, 8, 4096}) {
    SCOPED_TRACE(most);
    auto reader = Files.OpenText("T.TXT");
    ASSERT_NE(reader, nullptr);
    std::size_t largest = 0;
    EXPECT_EQ(ReadAllInPieces(*reader, most, largest), GetParam().Lines);
    EXPECT_LE(largest, most);
    // A second reader, because the first has been read to its end.
    auto viewed = Files.OpenText("T.TXT");
    ASSERT_NE(viewed, nullptr);
    largest = 0;
    EXPECT_EQ(ReadAllInViews(*viewed, most, largest), GetParam().Lines);
    EXPECT_LE(largest, most);
  }
}

TEST_F(FilesTest, PiecesOfALineLongerThanAnyBlockWithItsCrLfAcrossBlocks) {
  for (int bits : {12, 18, 19}) {
    SCOPED_TRACE(bits);
    // The length is one less than a power of two, so the CR is the last byte before the boundary
    // and the LF the first after it. For 12 bits that is CR at 4095 and LF at 4096, which is also
    // the piece limit used below.
    std::string first((std::size_t{1} << bits) - 1, 'a');
    // A lone CR far from the line's end, which must stay in the text.
    first[100] = '\r';
    Dir.Write("work/big.txt", first + "\r\nnext\r\n");
    auto reader = Files.OpenText("big.txt");
    ASSERT_NE(reader, nullptr);
    std::size_t largest = 0;
    EXPECT_EQ(ReadAllInPieces(*reader, 4096, largest), (std::vector<std::string>{first, "next"}));
    EXPECT_LE(largest, 4096u);
    auto viewed = Files.OpenText("big.txt");
    ASSERT_NE(viewed, nullptr);
    largest = 0;
    EXPECT_EQ(ReadAllInViews(*viewed, 4096, largest), (std::vector<std::string>{first, "next"}));
    EXPECT_LE(largest, 4096u);
  }
}

// Short lines across a block boundary, with the CR of a CR LF as the block's last byte
// and a line's LF as the next block's first: viewed pieces and copied ones give the same.
TEST_F(FilesTest, ViewedPiecesAcrossTheBlockBoundary) {
  // Each shift moves all later line ends by one byte, so the lines fall differently around the
  // boundary.
  for (std::size_t shift : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(shift);
    std::string content(shift, 'p');
    std::vector<std::string> lines;
    for (int n = 0; content.size() < (std::size_t{1} << 19); ++n) {
      std::string line = "L" + std::to_string(n) + (n % 3 == 0 ? "\rx" : "");
      content += line + "\r\n";
      // The padding has no line end of its own, so it belongs to the first line: with shift 2 that
      // is "ppL0\rx".
      lines.push_back(n == 0 ? std::string(shift, 'p') + line : line);
    }
    Dir.Write("work/lines.txt", content);
    // 3 bytes cuts many of the lines into several pieces, while 4096 holds any of them whole.
    for (std::size_t most : {std::size_t{3}, std::size_t{4096}}) {
      auto viewed = Files.OpenText("lines.txt");
      ASSERT_NE(viewed, nullptr);
      std::size_t largest = 0;
      EXPECT_EQ(ReadAllInViews(*viewed, most, largest), lines);
    }
  }
}

// ReadLine has no size limit to split at, so it must return up to 4,194,303 bytes as one line.
TEST_F(FilesTest, TextLineLongerThanAnyBlockAndCrLfAcrossBlocks) {
  // The CR sits at the last byte of any power-of-two block from 4 KB to 4 MB once.
  for (int bits = 12; bits <= 22; ++bits) {
    SCOPED_TRACE(bits);
    std::string first((std::size_t{1} << bits) - 1, 'a');
    Dir.Write("work/big.txt", first + "\r\nnext\r\n");
    auto reader = Files.OpenText("big.txt");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(*reader), (std::vector<std::string>{first, "next"}));
  }
}

TEST_F(FilesTest, CtrlZBeyondTheFirstBlockEndsTheFile) {
  const std::string first((std::size_t{1} << 19) + 7, 'a');
  // "\x1a" is a literal of its own because a hex escape takes in as many hex digits as follow:
  // joined to "after", it would swallow the a and the f.
  Dir.Write("work/big.txt", "start\r\n" + first + "\x1a" + "after\r\n");
  auto reader = Files.OpenText("big.txt");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadAll(*reader), (std::vector<std::string>{"start", first}));
  std::string line;
  // Once the end is reached, another call must fail too and not go on with the text behind the
  // Ctrl-Z.
  EXPECT_FALSE(reader->ReadLine(line));
}

// OpenText reports each of these failures with a null reader, where OpenRecords and Append throw
// FileError.
TEST_F(FilesTest, TextFileThatCannotBeOpenedGivesNoReader) {
  for (const char* name : {"missing.txt", "nodir\\x.txt", "folder", "Q:\\x.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Files.OpenText(name), nullptr);
  }
}

// ---- FileSize, Append, Delete

TEST_F(FilesTest, FileSizeTellsSizeMissingFileAndMissingPath) {
  struct Case {
    const char* DosPath;
    int32_t Size;
  } cases[] = {
      {"data\\userfile.dat", 5},   {"missing.txt", 0},      {"empty.txt", 0},  {"folder", 0},
      {"nodir\\x.txt", -1},        {"main.cfg\\x.txt", -1}, {"Q:\\x.txt", -1}, {"E:\\x.txt", -1},
      {"c:\\bbs\\control.dat", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DosPath);
    EXPECT_EQ(Files.FileSize(c.DosPath), c.Size);
  }
}

TEST_F(FilesTest, AppendCreatesThenAddsToTheEnd) {
  Files.Append("Data\\activity.log", "first\r\n");
  // The second call must find the file by its other spelling. Creating ACTIVITY.LOG beside it
  // would leave just the first line in activity.log.
  Files.Append("DATA\\ACTIVITY.LOG", "second\r\n");
  EXPECT_EQ(Dir.Read("work/Data/activity.log"), "first\r\nsecond\r\n");
  Files.Append("data\\bbs.log", "+");
  EXPECT_EQ(Dir.Read("work/Data/BBS.LOG"), "log+");
}

// Append creates a missing file but not a missing directory, and it throws for a directory or an
// unknown drive.
TEST_F(FilesTest, AppendThatCannotOpenThrows) {
  for (const char* name : {"nodir\\x.log", "folder", "Q:\\x.log"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Files.Append(name, "x"), FileError);
  }
}

TEST_F(FilesTest, DeleteRemovesTheFileInAnyCase) {
  EXPECT_TRUE(Files.Delete("DATA\\BBS.LOG"));
  EXPECT_FALSE(Dir.Exists("work/Data/BBS.LOG"));
  // The file is gone by now, and a missing file gives false, not an exception.
  EXPECT_FALSE(Files.Delete("data\\bbs.log"));
  for (const char* name : {"nodir\\x", "folder", "Q:\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Files.Delete(name));
  }
  // The directory is empty, so a general remove call could have deleted it; Delete must leave
  // directories alone.
  EXPECT_TRUE(Dir.Exists("work/Folder"));
}

}  // namespace
}  // namespace quorl::testing

namespace quorl::testing {
namespace {

// ---- Name locks and directory identity

struct SpellingCase {
  const char* Name;
  std::string Other;  // how the other node names the file
  bool Shared;        // whether it meets the lock of C:\RESTORE\README.TXT
};

std::ostream& operator<<(std::ostream& out, const SpellingCase& c) {
  return out << c.Name;
}

// Two nodes of one BBS: their own file systems, the same lock directory.
class NameLocks : public ::testing::TestWithParam<SpellingCase> {
 protected:
  // The working directories differ, so one relative name means different files to First and
  // Second. The drive map is the same for both.
  NameLocks()
      : First(Dir.Path().string(), Drives()), Second((Dir.Path() / "BBS").string(), Drives()) {
    // Creates RESTORE, so that the link below has a real target. The next write creates BBS, which
    // must exist before a link can be placed in it.
    Dir.Write("cdrive/RESTORE/placeholder", "");
    Dir.Write("BBS/MAIN.CFG", "");
    std::filesystem::create_directory_symlink(Dir.Path() / "cdrive" / "RESTORE",
                                              Dir.Path() / "BBS" / "LINKED");
    // Both must use the same directory, since that is where one file system's lock becomes visible
    // to the other.
    First.SetLockDirectory((Dir.Path() / "locks").string());
    Second.SetLockDirectory((Dir.Path() / "locks").string());
  }
  PosixFileSystem::DriveLookup Drives() {
    return [this](char letter) -> std::optional<std::string> {
      if (letter == 'C') return (Dir.Path() / "cdrive").string();
      return std::nullopt;
    };
  }
  // Declared before First and Second because both initializers read its path.
  TempDir Dir;
  PosixFileSystem First;
  PosixFileSystem Second;
};

TEST_P(NameLocks, SpellingsOfOneFileShareTheLock) {
  // README.TXT doesn't exist in this tree: the lock is on a name and needs no file.
  auto held = First.TryLockName("C:\\RESTORE\\README.TXT");
  ASSERT_NE(held, nullptr);
  // Null means refused. If the lock is granted, the temporary is released at the end of this
  // statement, so it can't block the attempt further down.
  EXPECT_EQ(Second.TryLockName(GetParam().Other) == nullptr, GetParam().Shared);
  held.reset();
  EXPECT_NE(Second.TryLockName(GetParam().Other), nullptr) << "free once released";
}

// Relative spellings start from Second's directory, BBS, so LINKED and ../cdrive both lead to
// RESTORE. README.TXT in the drive's root must not collide, which shows that the directory counts
// as well as the name.
INSTANTIATE_TEST_SUITE_P(
    Spellings, NameLocks,
    ::testing::Values(SpellingCase{"SameSpelling", "C:\\RESTORE\\README.TXT", true},
                      SpellingCase{"OtherCase", "c:\\restore\\readme.txt", true},
                      SpellingCase{"DotInThePath", "C:\\RESTORE\\.\\README.TXT", true},
                      SpellingCase{"ThroughALink", "LINKED\\README.TXT", true},
                      SpellingCase{"HostPath", "../cdrive/RESTORE/README.TXT", true},
                      SpellingCase{"OtherName", "C:\\RESTORE\\README.DOC", false},
                      SpellingCase{"OtherDirectory", "C:\\README.TXT", false}),
    [](const ::testing::TestParamInfo<SpellingCase>& p) { return std::string(p.param.Name); });

// Runs once without a parameter, so GetParam can't be used here.
TEST_F(NameLocks, TheLockFileStaysOutOfTheFilesDirectoryAndTheLockOutOfChildren) {
  auto held = First.TryLockName("C:\\RESTORE\\README.TXT");
  ASSERT_NE(held, nullptr);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path() / "cdrive" / "RESTORE"))
    names.push_back(entry.path().filename().string());
  // The listing is taken while the lock is held, when a lock file placed next to the data would
  // show.
  EXPECT_EQ(names, std::vector<std::string>{"placeholder"});
  EXPECT_FALSE(std::filesystem::is_empty(Dir.Path() / "locks"));
  // The same node asking again is refused too: one restore of a name at a time.
  EXPECT_EQ(First.TryLockName("C:\\RESTORE\\README.TXT"), nullptr);
}

// Case, a trailing backslash, ".." and DOS or host form make no difference, and an empty name
// means the working directory. Equal text is not enough: Q: has no directory, so even two
// identical Q: paths give false.
TEST_F(FilesTest, SameDirectoryComparesTheResolvedDirectories) {
  EXPECT_TRUE(Files.SameDirectory("data\\", "DATA"));
  EXPECT_TRUE(Files.SameDirectory("", "."));
  EXPECT_TRUE(Files.SameDirectory("Data\\..\\", ""));
  EXPECT_TRUE(Files.SameDirectory("C:\\BBS\\", (Dir.Path() / "cdrive/BBS/").string()));
  EXPECT_FALSE(Files.SameDirectory("DATA\\", "FOLDER\\"));
  EXPECT_FALSE(Files.SameDirectory("Q:\\DATA\\", "Q:\\DATA\\"));  // no such drive
}

}  // namespace
}  // namespace quorl::testing
