// TAPE FIND over a library of 32 volumes (gzip-compressed tars) of 40,000 members each,
// measured cold (no index: every volume is read) and warm (the index of each is current),
// and beside it grep over the 32 list files of the same volumes (made with TAPE LIST), in
// the same run. Target: warm FIND takes at most twice grep's time.
//
//   tape_find_bench [--tape PATH] [--runs N]
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kVolumes = 32;
constexpr int kMembers = 40'000;
constexpr const char* kPattern = "DOOM*.ZIP";
// The same question for grep: a file name (after the last "\") of that form, any case,
// in a list file's "\r\n" lines.
const std::string kGrepPattern = std::string(R"((^|\\)DOOM[^\\]*\.ZIP)") + "\r$";

// Names depend on volume and i alone, so each run of the benchmark builds the same library. A
// multiple of 997 gets a DOOM name, which makes 41 per volume (0, 997, up to 39,880) and 1,312 in
// 32 volumes; the F names cannot match the pattern.
std::string MemberName(int volume, int i) {
  static const char* kDirs[] = {"GAMES", "UTILS", "DOCS", "PICS", "SOUNDS", "SOURCE", "MISC"};
  static const char* kExts[] = {"ZIP", "TXT", "EXE", "GIF", "DOC", "ARJ", "LZH"};
  const char* dir = kDirs[i % 7];
  // Multiplying the volume by kMembers keeps the numbers distinct across volumes: volume 2 with i
  // = 997 gives PICS/DOOM80997.ZIP.
  if (i % 997 == 0)
    return std::string(dir) + "/DOOM" + std::to_string(volume * kMembers + i) + ".ZIP";
  // Dividing by 7 first lets the extension vary within a directory. With i % 7 in both places
  // GAMES would hold nothing but ZIP files. Volume 1 with i = 8 gives UTILS/SUB8/F1_8.TXT.
  return std::string(dir) + "/SUB" + std::to_string(i % 113) + "/F" + std::to_string(volume) + "_" +
         std::to_string(i) + "." + kExts[(i / 7) % 7];
}

void WriteVolume(const fs::path& path, int volume) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_open_filename(a, path.c_str());
  const std::string data = "sixteen bytes!!\n";
  for (int i = 0; i < kMembers; ++i) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, MemberName(volume, i).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 800'000'000 + i, 0);
    // The tar header goes out ahead of the data and carries the size, so it must be set before
    // archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Runs a program with standard output to a file; returns the seconds it took.
double Run(const std::vector<std::string>& words, const std::vector<std::string>& env,
           const std::string& out) {
  std::vector<char*> argv, envp;
  // The arrays borrow the strings' storage, so words and env must outlive the spawn; both end with
  // the null pointer that posix_spawnp requires.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncation matters because the same output file is used for repeated runs: what is counted at
  // the end is the last run's output alone.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The clock starts before the spawn and stops after the wait, so process start-up counts for
  // FIND and grep alike.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(end - start).count();
}

// Sorts its own copy. An even count yields the upper of the two middle values, and an empty vector
// has no median, so callers must pass at least one time.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Counts newline bytes, so a last line without one is not counted, and a file that cannot be
// opened gives 0.
std::size_t Lines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path tape =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "bin" / "TAPE";
  int runs = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tape") == 0) tape = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = (fs::temp_directory_path() / "quorl-find-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name from here on.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path library = dir / "library", lists = dir / "lists", cache = dir / "cache";
  fs::create_directories(library);
  fs::create_directories(lists);

  std::printf("making %d volumes of %d members...\n", kVolumes, kMembers);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Dropping inherited QUORL_ settings keeps the user's own library and cache out of the
    // measurement.
    if (std::strncmp(*e, "QUORL_", 6) != 0) env.emplace_back(*e);
  }
  env.push_back("QUORL_TAPE_LIBRARY=" + library.string());
  env.push_back("QUORL_TAPE_CACHE=" + cache.string());
  std::vector<std::string> grep = {"grep", "-i", "-E", "-H", kGrepPattern};
  for (int v = 1; v <= kVolumes; ++v) {
    char id[16];
    std::snprintf(id, sizeof id, "VOL%02d", v);
    WriteVolume(library / (std::string(id) + ".tar.gz"), v);
    const std::string list = (lists / (std::string(id) + ".LST")).string();
    Run({tape.string(), "LIST", std::string("/v=") + id}, env, list);
    grep.push_back(list);
  }
  const std::string findOut = (dir / "find.out").string(), grepOut = (dir / "grep.out").string();
  const std::vector<std::string> find = {tape.string(), "FIND", kPattern};

  std::vector<double> cold, warm, grepped;
  // With the default of 11 runs this makes 2 cold ones; fewer than 4 runs still make one, which
  // Median needs.
  for (int r = 0; r < std::max(1, runs / 4); ++r) {
    fs::remove_all(cache);
    cold.push_back(Run(find, env, findOut));
  }
  // The cache is not cleared here, so warm runs start from what the last cold run left.
  // Alternating with grep spreads any drift in machine load over both.
  for (int r = 0; r < runs; ++r) {
    warm.push_back(Run(find, env, findOut));
    grepped.push_back(Run(grep, env, grepOut));
  }
  const std::size_t found = Lines(findOut), grepFound = Lines(grepOut);

  const double ratio = Median(warm) / Median(grepped);
  std::printf("tape_find_bench: %d volumes x %d members, pattern %s\n", kVolumes, kMembers,
              kPattern);
  std::printf("  FIND cold (no index)   %8.1f ms   median of %zu\n", Median(cold) * 1000,
              cold.size());
  std::printf("  FIND warm              %8.1f ms   median of %d\n", Median(warm) * 1000, runs);
  std::printf("  grep over list files   %8.1f ms   median of %d\n", Median(grepped) * 1000, runs);
  std::printf("  warm FIND / grep       %8.2f     target at most 2.00: %s\n", ratio,
              ratio <= 2.0 ? "met" : "MISSED");
  std::printf("  matches: FIND %zu, grep %zu%s\n", found, grepFound,
              found == grepFound ? "" : "  (DIFFER)");
  fs::remove_all(dir);
  // Success needs the speed target and equal match counts, so a fast FIND that misses members does
  // not pass.
  return ratio <= 2.0 && found == grepFound ? 0 : 1;
}
