/*
 * Builds backup volumes, runs a program over them and hands back what it did. A test gives File
 * members to WriteArchive, which sets up the container with SetFormat and makes each header with
 * EntryOf. TapeFixture holds the directories and the environment map; its Tape method copies the
 * map into a ProgramRun, so changes count from the next run on. Start must come before Wait, which
 * turns the ended process into an Outcome for the test to check. Runs that share a work directory
 * also share their output files, so they have to follow one another.
 */
#pragma once
// What the tests of the reference TAPE program share: volumes made with libarchive's
// writer (files, links and directories in each kind of archive), and runs of a program
// (TAPE, restic, borg) with a chosen environment, its output collected, without a shell.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"

extern char** environ;

namespace quorl::testing::tape {

namespace fs = std::filesystem;

inline fs::path TapeBinary() {
  // An empty value counts as unset, so it doesn't lead to the relative path bin/TAPE.
  if (const char* build = std::getenv("QUORL_BUILD_DIR"); build != nullptr && *build != '\0') {
    return fs::path(build) / "bin" / "TAPE";
  }
  // Goes two levels up from the running test binary: /b/tests/some_test gives /b/bin/TAPE. It
  // holds only while the tests sit one directory below the build root.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "TAPE";
}

enum class Format {
  Tar,
  TarGz,
  // The same container as TarGz at the lowest compression level, for members so large that packing
  // them would slow the test.
  TarGzFast,
  TarBz2,
  TarXz,
  TarZstd,
  Cpio,
  SevenZip,
  Zip,
  // Keeps member bytes as they are in the file, which lets a test find and damage them there.
  ZipStored,
  Iso
};

// A member of a volume: a regular file, or a hard link, a symbolic link or a directory.
struct File {
  // Not explicit, so a test can write a member as {"A.TXT", "a"} in a list. The three factories
  // below go through it with empty data.
  File(std::string path, std::string data) : Path(std::move(path)), Data(std::move(data)) {}
  static File HardLink(std::string path, std::string target) {
    File f(std::move(path), "");
    f.HardlinkTo = std::move(target);
    return f;
  }
  static File SymLink(std::string path, std::string target) {
    File f(std::move(path), "");
    f.SymlinkTo = std::move(target);
    return f;
  }
  static File Folder(std::string path) {
    File f(std::move(path), "");
    f.Directory = true;
    return f;
  }
  // True for an empty regular file as well: what counts is the type of the member, not the length
  // of its data.
  bool HasData() const { return !Directory && SymlinkTo.empty() && HardlinkTo.empty(); }

  std::string Path;
  std::string Data;
  std::string HardlinkTo;  // a hard link entry instead of data
  std::string SymlinkTo;
  bool Directory = false;
};

// Has to run before the archive is opened, because libarchive fixes the format and filters at that
// point.
inline void SetFormat(archive* a, Format format) {
  switch (format) {
    case Format::Tar:
      // Writes plain ustar headers and adds pax ones only for an entry that needs them.
      archive_write_set_format_pax_restricted(a);
      break;
    case Format::TarGz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      break;
    case Format::TarGzFast:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      // The option is addressed to the filter by name, so the gzip filter must have been added
      // first.
      archive_write_set_filter_option(a, "gzip", "compression-level", "1");
      break;
    case Format::TarBz2:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_bzip2(a);
      break;
    case Format::TarXz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_xz(a);
      break;
    case Format::TarZstd:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_zstd(a);
      break;
    case Format::Cpio:
      archive_write_set_format_cpio_newc(a);
      break;
    case Format::SevenZip:
      archive_write_set_format_7zip(a);
      break;
    case Format::Zip:
      archive_write_set_format_zip(a);
      break;
    case Format::ZipStored:
      archive_write_set_format_zip(a);
      archive_write_set_format_option(a, "zip", "compression", "store");
      break;
    case Format::Iso:
      archive_write_set_format_iso9660(a);
      break;
  }
}

// The entry of one member, its type, permissions and size set.
inline archive_entry* EntryOf(const File& f) {
  // The caller owns the entry and has to free it; WriteArchive does so once the member's data is
  // written.
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, f.Path.c_str());
  // A fixed time in the past, so a test can tell a restored date from the time of the run.
  archive_entry_set_mtime(entry, 1'000'000'000, 0);
  // The order decides when more than one field is set: a directory wins over a symbolic link, and
  // that wins over a hard link.
  if (f.Directory) {
    archive_entry_set_filetype(entry, AE_IFDIR);
    archive_entry_set_perm(entry, 0755);
  } else if (!f.SymlinkTo.empty()) {
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_symlink(entry, f.SymlinkTo.c_str());
    archive_entry_set_perm(entry, 0777);
  } else {
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    if (!f.HardlinkTo.empty()) archive_entry_set_hardlink(entry, f.HardlinkTo.c_str());
    // The size goes into the header, before any data, so it has to be right here. A hard link is
    // entered as a regular file of size 0, as its data belongs to the target.
    archive_entry_set_size(entry, static_cast<la_int64_t>(f.HasData() ? f.Data.size() : 0));
  }
  return entry;
}

// Returns void because gtest's ASSERT macros leave the function with a plain return. A failed one
// ends only this function, and the calling test goes on with the failure recorded.
inline void WriteArchive(const fs::path& path, Format format, const std::vector<File>& files) {
  archive* a = archive_write_new();
  SetFormat(a, format);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const File& f : files) {
    archive_entry* entry = EntryOf(f);
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // Writes pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5. Links, directories and
    // empty files write nothing.
    for (std::size_t done = 0; f.HasData() && done < f.Data.size();) {
      const std::size_t piece = std::min<std::size_t>(f.Data.size() - done, 1 << 20);
      ASSERT_EQ(archive_write_data(a, f.Data.data() + done, piece), static_cast<la_ssize_t>(piece));
      done += piece;
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, such as the zip directory or the tar end blocks, so an
  // error can still turn up here.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// Bytes that no compressor shrinks, the same on every run.
inline std::string NoiseBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which is the modulus of this generator. Seed 1 becomes
    // 1103527590, and its bits 16 to 23 give the first byte, 0xC6.
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after a few steps: the low byte alone has a
    // period of 256, which a compressor would find. The shift takes bits with a far longer period.
    bytes.push_back(static_cast<char>(seed >> 16));
  }
  return bytes;
}

struct Outcome {
  // Stays -1 when the program could not be started, a value no ended program gives.
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  long PeakKilobytes = 0;  // the program's largest resident set
};

// A run that has not ended by then is killed (and so fails its test) rather than hanging
// the suite: a program blocked on a FIFO, say.
constexpr int kRunLimitSeconds = 120;

// A program run: the test's environment, less every QUORL_ variable, plus `environment`.
class ProgramRun {
 public:
  ProgramRun(const fs::path& program, std::vector<std::string> arguments,
             const std::map<std::string, std::string>& environment, const fs::path& workDir) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string name(entry.substr(0, entry.find('=')));
      // Names set by the test are left out here and added below, so none appears twice. The QUORL_
      // check is a prefix test: a QUORL_TAPE_CACHE from the shell is dropped, PATH is kept.
      if (environment.count(name) == 0 && name.rfind("QUORL_", 0) != 0) env_.emplace_back(entry);
    }
    for (const auto& [name, value] : environment) env_.push_back(name + "=" + value);
    words_.push_back(program.string());
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    // The output files lie in the work directory. For TapeFixture that is above the restore
    // directory, so they never show up in RestoredNames.
    out_ = (workDir / ".run.out").string();
    err_ = (workDir / ".run.err").string();
    workDir_ = workDir;
  }

  // Starts it; Wait collects the outcome.
  pid_t Start() {
    // Both arrays point into the strings of env_ and words_, which must not change until the spawn
    // is done. Each array ends with a null pointer, as exec expects.
    std::vector<char*> envp, argv;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads standard input gets end of file at once and doesn't wait for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in this order, so the output files are opened before the directory changes.
    posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());
    const int spawned =
        posix_spawnp(&pid_, words_[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      // posix_spawnp returns the error number and doesn't promise to set errno. With pid_ at -1,
      // Wait then gives back an empty Outcome.
      ADD_FAILURE() << "cannot run " << words_[0] << ": " << std::strerror(spawned);
      pid_ = -1;
    }
    return pid_;
  }

  Outcome Wait() {
    Outcome outcome;
    if (pid_ <= 0) return outcome;
    int status = 0;
    rusage usage{};
    // wait4 with WNOHANG returns 0 while the program still runs. Waiting this way also yields the
    // resource usage of this one process.
    for (int waited = 0; wait4(pid_, &status, WNOHANG, &usage) == 0; ++waited) {
      // 12,000 looks with a pause of 10 ms make the 120 seconds.
      if (waited == kRunLimitSeconds * 100) {
        ADD_FAILURE() << words_[0] << " still ran after " << kRunLimitSeconds << " s; ended";
        // SIGTERM first: TAPE then ends the repository program it waits for.
        kill(pid_, SIGTERM);
        pid_t ended = 0;
        // Up to 200 pauses of 10 ms, about two seconds, for the program to end by itself before
        // SIGKILL, after which the wait can block.
        for (int grace = 0; grace < 200 && ended == 0; ++grace) {
          usleep(10'000);
          ended = wait4(pid_, &status, WNOHANG, &usage);
        }
        if (ended == 0) {
          kill(pid_, SIGKILL);
          wait4(pid_, &status, 0, &usage);
        }
        break;
      }
      usleep(10'000);
    }
    outcome.PeakKilobytes = usage.ru_maxrss;
    // Follows the shell's convention: a program ended by SIGTERM (15) gives 143.
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.Out = ReadAll(out_);
    outcome.Err = ReadAll(err_);
    fs::remove(out_);
    fs::remove(err_);
    return outcome;
  }

  Outcome Run() {
    Start();
    return Wait();
  }

 private:
  static std::string ReadAll(const std::string& path) {
    std::string text;
    // Binary mode keeps the \r\n of a listing as written. A file that can't be opened reads as
    // empty text.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
      std::fclose(f);
    }
    return text;
  }

  std::vector<std::string> env_, words_;
  std::string out_, err_;
  fs::path workDir_;
  pid_t pid_ = -1;
};

// A library, a cache and a restore directory under drive C: in a temporary directory.
class TapeFixture : public ::testing::Test {
 protected:
  TapeFixture() {
    // Creates the library and the restore directory but not the cache or the home directory, whose
    // paths are only handed over.
    fs::create_directories(Library());
    fs::create_directories(RestoreDir());
    Environment["QUORL_TAPE_LIBRARY"] = Library().string();
    Environment["QUORL_TAPE_CACHE"] = Cache().string();
    Environment["QUORL_DRIVE_C"] = (Dir.Path() / "c").string();
    // Keeps programs that store settings or caches under HOME away from those of the user who runs
    // the tests.
    Environment["HOME"] = (Dir.Path() / "home").string();
  }

  fs::path Library() const { return Dir.Path() / "library"; }
  fs::path Cache() const { return Dir.Path() / "cache"; }
  fs::path RestoreDir() const { return Dir.Path() / "c" / "RESTORE"; }

  // Every name in the restore directory, hidden ones too.
  std::vector<std::string> RestoredNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(RestoreDir())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is read in no set order, so sorting makes the result comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Restored(const std::string& name) const { return Dir.Read("c/RESTORE/" + name); }

  Outcome Tape(std::vector<std::string> arguments) {
    return ProgramRun(TapeBinary(), std::move(arguments), Environment, Dir.Path()).Run();
  }

  Outcome Restore(const std::string& member, const std::string& volume,
                  const std::string& switches = "/o/p") {
    // The volume is added to the switches in one word: "/o/p" and "V" give "/o/p/v=V".
    return Tape({"RESTORE", member, "C:\\RESTORE\\", switches + "/v=" + volume});
  }

  TempDir Dir;
  std::map<std::string, std::string> Environment;
};

// A failure is one line on standard error, "TAPE: " first, and a non-zero exit.
inline void ExpectOneLineFailure(const Outcome& outcome) {
  EXPECT_NE(outcome.ExitCode, 0);
  EXPECT_EQ(outcome.Err.rfind("TAPE: ", 0), 0u) << outcome.Err;
  // On empty text the next check would pass by accident: find gives npos, and size() - 1 wraps
  // round to the same value.
  ASSERT_FALSE(outcome.Err.empty());
  EXPECT_EQ(outcome.Err.find('\n'), outcome.Err.size() - 1) << outcome.Err;
}

}  // namespace quorl::testing::tape
