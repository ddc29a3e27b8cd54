// userfile.dat: counting whole records, and reading and writing the caller's record at
// its offset.
#include "door/caller_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "bbs_writer/bbs_writer.h"
#include "support/bbs_fixture.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kCallerSize = records::CallerRecord::Size;

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override { f.State.DataDir = "DATA\\"; }
  // Ten callers, each record distinct in name and level.
  std::string WriteTenCallers() {
    std::vector<bbswriter::CallerSpec> callers(10);
    for (std::size_t i = 0; i < callers.size(); ++i) {
      // Names run from CALLER 1 to CALLER 10 and levels from 0 to 90, so each record can be told
      // from its neighbours.
      callers[i].Name = "CALLER " + std::to_string(i + 1);
      callers[i].SecurityLevel = static_cast<int16_t>(i * 10);
    }
    bbswriter::WriteUserFile(f.HostPath(BbsFixture::kUserFile), callers);
    // Returns the file's bytes, which the tests use as the state before the call.
    return Users();
  }
  std::string Users() const { return f.Dir.Read(BbsFixture::kUserFile); }
  BbsFixture f;
};

struct LengthCase {
  int64_t Length;
  int16_t Count;
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c) {
  return out << c.Length << " bytes";
}

class UserFileCountTest : public UserFileTest, public ::testing::WithParamInterface<LengthCase> {};

// A sparse file stands in for the large ones, so no test writes megabytes.
TEST_P(UserFileCountTest, CountsWholeRecordsOnly) {
  fs::create_directories(f.HostPath("DATA"));
  // resize_file needs an existing file, so an empty one is made first.
  bbswriter::WriteFileBytes(f.HostPath(BbsFixture::kUserFile), "");
  fs::resize_file(f.HostPath(BbsFixture::kUserFile), static_cast<uintmax_t>(GetParam().Length));
  EXPECT_EQ(OpenUserFile(f.State), GetParam().Count);
  // The file stays open in the state after the count is returned; CloseUserFile is what resets it.
  EXPECT_NE(f.State.UserFile, nullptr);
  CloseUserFile(f.State);
  EXPECT_EQ(f.State.UserFile, nullptr);
}

// 1047 bytes are one short of a record and count as none. 10 * 1048 + 500 counts as 10, the odd
// 500 bytes being ignored.
INSTANTIATE_TEST_SUITE_P(
    Lengths, UserFileCountTest,
    ::testing::Values(LengthCase{0, 0}, LengthCase{1047, 0}, LengthCase{1048, 1},
                      LengthCase{10 * 1048 + 500, 10}, LengthCase{32767LL * 1048 + 1047, 32767},
                      // beyond what a 16-bit count holds: the count stops at 32767 rather
                      // than wrapping to a negative number that turns every caller away
                      LengthCase{32768LL * 1048, 32767}, LengthCase{70000LL * 1048, 32767}));

TEST_F(UserFileTest, RecordTenOfTenIsTheLast1048Bytes) {
  const std::string before = WriteTenCallers();
  f.State.CallerRecordNumber = 10;
  ASSERT_EQ(OpenUserFile(f.State), 10);
  ReadCallerRecord(f.State);
  CloseUserFile(f.State);
  // Record 10 starts at 9 * 1048 = 9432. Taking everything from there to the end also proves that
  // nothing follows it.
  EXPECT_EQ(std::string(f.State.Caller.Bytes.data(), kCallerSize), before.substr(9432));
}

TEST_F(UserFileTest, WriteBackReplacesOnlyTheCallersRecord) {
  const std::string before = WriteTenCallers();
  f.State.CallerRecordNumber = 3;
  // No OpenUserFile comes first: the update opens the file, changes the record and writes it back
  // by itself.
  UpdateCallerRecord(f.State, [](records::CallerRecord& record) {
    records::Set(record, records::caller::SecurityLevel, int16_t{-7});
  });

  std::string expected = before;
  // Record 3 starts at 2 * 1048 = 2096 and the level lies 373 bytes in. As a 16-bit value -7 is
  // 0xFFF9, stored low byte first, so bytes 2469 and 2470 become F9 and FF.
  expected[2 * kCallerSize + 373] = static_cast<char>(0xF9);
  expected[2 * kCallerSize + 374] = static_cast<char>(0xFF);
  EXPECT_EQ(Users(), expected);
}

TEST_F(UserFileTest, MissingFileIsAFileErrorAndIsNotCreated) {
  // The directory exists, so the missing file alone causes the error.
  fs::create_directories(f.HostPath("DATA"));
  try {
    OpenUserFile(f.State);
    ADD_FAILURE() << "a missing userfile.dat opened";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.DosPath, "DATA\\userfile.dat");
  }
  EXPECT_FALSE(fs::exists(f.HostPath(BbsFixture::kUserFile)));
}

}  // namespace
}  // namespace quorl::testing
