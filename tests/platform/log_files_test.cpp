// The two logs on the host (bbs.log through the file system's Append, the sysop's event
// log through PosixEventLog) never hold the door: a FIFO with no reader or with a reader
// that stopped reading, a device or a directory is refused at once, a missing log is made
// without following a link and never writable by others, and a link the sysop made to a
// log file is followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix_event_log.h"
#include "platform/posix/posix_files.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
using platform::FileError;
using platform::PosixEventLog;
using platform::PosixFileSystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What stands at the log's path, and the descriptors that keep a FIFO in its state.
struct Planted {
  int Reader = -1;
  int Writer = -1;
  ~Planted() {
    if (Reader >= 0) close(Reader);
    if (Writer >= 0) close(Writer);
  }
  // Lets a call that blocked on the FIFO go on: a reader for its open, room for its write.
  void Unblock(const fs::path& path) {
    if (Reader < 0) Reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    char buffer[65536];
    while (Reader >= 0 && read(Reader, buffer, sizeof buffer) > 0) {
    }
  }
};

enum class Outcome { Refused, Appended };

struct LogCase {
  const char* Name;
  std::function<void(const fs::path& log, const fs::path& elsewhere, Planted&)> Make;
  Outcome Expected;
  const char* Reason;  // the end of the event log's report; "" where the system's text
};

std::ostream& operator<<(std::ostream& out, const LogCase& c) {
  return out << c.Name;
}

void MakeFifo(const fs::path& log) {
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
}

const LogCase kCases[] = {
    {"FifoWithNoReader", [](const fs::path& log, const fs::path&, Planted&) { MakeFifo(log); },
     Outcome::Refused, "not a regular file"},
    {"FifoWhoseReaderStalls",
     [](const fs::path& log, const fs::path&, Planted& p) {
       MakeFifo(log);
       p.Reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
       p.Writer = open(log.c_str(), O_WRONLY | O_NONBLOCK);
       ASSERT_GE(p.Writer, 0);
       const std::string block(4096, 'x');
       while (write(p.Writer, block.data(), block.size()) > 0) {
       }
       ASSERT_EQ(errno, EAGAIN) << "the FIFO is full";
     },
     Outcome::Refused, "not a regular file"},
    {"LinkToAFifo",
     [](const fs::path& log, const fs::path& elsewhere, Planted&) {
       MakeFifo(elsewhere);
       fs::create_symlink(elsewhere, log);
     },
     Outcome::Refused, "not a regular file"},
    {"Directory", [](const fs::path& log, const fs::path&, Planted&) { fs::create_directory(log); },
     Outcome::Refused, "not a regular file"},
    {"DanglingLink",
     [](const fs::path& log, const fs::path& elsewhere, Planted&) {
       fs::create_symlink(elsewhere, log);
     },
     Outcome::Refused, ""},
    {"Missing", [](const fs::path&, const fs::path&, Planted&) {}, Outcome::Appended, ""},
    {"RegularFile",
     [](const fs::path& log, const fs::path&, Planted&) { std::ofstream(log) << "old\n"; },
     Outcome::Appended, ""},
    {"SysopsLinkToALogFile",
     [](const fs::path& log, const fs::path& elsewhere, Planted&) {
       std::ofstream(elsewhere) << "old\n";
       fs::create_symlink(elsewhere, log);
     },
     Outcome::Appended, ""},
};

class LogFiles : public ::testing::TestWithParam<LogCase> {
 protected:
  LogFiles() { fs::create_directories(Dir.Path() / "DATA"); }

  fs::path Log() const { return Dir.Path() / "DATA" / "bbs.log"; }
  fs::path Elsewhere() const { return Dir.Path() / "elsewhere.dat"; }

  // Runs the call; one that blocks on the FIFO fails the test and is let go.
  ::testing::AssertionResult Finishes(const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      done.get();
      return ::testing::AssertionSuccess();
    }
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      planted.Unblock(Log());
    }
    return ::testing::AssertionFailure() << "the log held the door";
  }

  void ExpectMadeAsALog(const fs::path& file) {
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << "never writable by others";
  }

  TempDir Dir;
  Planted planted;
};

TEST_P(LogFiles, BbsLogIsAppendedOnlyToARegularFile) {
  const LogCase& c = GetParam();
  c.Make(Log(), Elsewhere(), planted);
  PosixFileSystem files(Dir.Path().string(), [](char) { return std::nullopt; });
  bool refused = false;
  std::string reason;
  ASSERT_TRUE(Finishes([&] {
    try {
      files.Append("DATA\\bbs.log", "CH 1 Carrier Lost!\r\n");
    } catch (const FileError& e) {
      refused = true;
      reason = e.Reason;
    }
  }));
  EXPECT_EQ(refused, c.Expected == Outcome::Refused) << reason;
  if (c.Expected == Outcome::Appended) {
    EXPECT_TRUE(ReadAll(Log()).ends_with("CH 1 Carrier Lost!\r\n"));
    if (!fs::is_symlink(Log())) {
      ExpectMadeAsALog(Log());
    }
  } else {
    EXPECT_FALSE(fs::is_regular_file(Elsewhere())) << "made through a link";
  }
}

TEST_P(LogFiles, TheEventLogOpensOnlyARegularFile) {
  const LogCase& c = GetParam();
  c.Make(Log(), Elsewhere(), planted);
  std::unique_ptr<PosixEventLog> log;
  std::string error;
  ASSERT_TRUE(Finishes([&] { log = PosixEventLog::Open(Log().string(), error); }));
  EXPECT_EQ(log == nullptr, c.Expected == Outcome::Refused) << error;
  if (c.Reason[0] != '\0') {
    EXPECT_TRUE(error.ends_with(c.Reason)) << error;
  }
  if (log == nullptr) {
    EXPECT_TRUE(error.starts_with("QUORL_LOG=" + Log().string() + ": ")) << error;
    EXPECT_FALSE(fs::is_regular_file(Elsewhere())) << "made through a link";
    return;
  }
  ASSERT_TRUE(Finishes([&] { log->Append("node=1 event=start"); }));
  EXPECT_TRUE(ReadAll(Log()).ends_with(" node=1 event=start\n"));
  if (!fs::is_symlink(Log())) {
    ExpectMadeAsALog(Log());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LogFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LogCase>& p) {
                           return std::string(p.param.Name);
                         });

}  // namespace
}  // namespace quorl::testing
