// Read-change-write of one record: the fresh record is changed, only the changed bytes go
// back, and a record the file no longer holds is never written.
#include "door/record_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl {
namespace {

using SmallRecord = records::Record<8>;
// kLevel takes bytes 2 and 3, low byte first, and kKey is the single byte 6. The gap between them
// lets a test change two separate stretches of one record.
constexpr records::IntField<int16_t> kLevel{2};
constexpr records::TextField kKey{6, 1};

// Records in memory, with every write noted as (offset in the file, bytes).
class MemoryRecords : public platform::RecordFile {
 public:
  explicit MemoryRecords(std::string bytes) : Bytes(std::move(bytes)) {}
  int64_t Length() override { return static_cast<int64_t>(Bytes.size()); }
  // Records count from 1. The buffer is zeroed first, so a record cut short by the end of the data
  // has a zero tail and one wholly past it reads as zeros. For record 0 the unsigned offset wraps
  // to a huge number and also reads as zeros.
  void ReadRecord(int64_t n, std::span<char> into) override {
    std::fill(into.begin(), into.end(), '\0');
    const auto at = static_cast<std::size_t>(n - 1) * into.size();
    if (at < Bytes.size()) Bytes.copy(into.data(), into.size(), at);
  }
  void WriteRecord(int64_t n, std::span<const char> from) override {
    Put(static_cast<std::size_t>(n - 1) * from.size(), from);
  }
  void Truncate(int64_t length) override { Bytes.resize(static_cast<std::size_t>(length)); }
  // Record 2 of size 8 at offset 2 lands on byte 8 + 2 = 10, the position the tests look for in
  // Writes.
  void WriteBytes(int64_t n, std::size_t recordSize, std::size_t offset,
                  std::span<const char> from) override {
    Put(static_cast<std::size_t>(n - 1) * recordSize + offset, from);
  }

  std::string Bytes;
  std::vector<std::pair<std::size_t, std::string>> Writes;

 private:
  // Grows the data with zeros when a write ends past it, so a stray write shows up both in Writes
  // and as a longer Bytes.
  void Put(std::size_t at, std::span<const char> from) {
    Writes.emplace_back(at, std::string(from.begin(), from.end()));
    if (Bytes.size() < at + from.size()) Bytes.resize(at + from.size(), '\0');
    std::copy(from.begin(), from.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

// The length 8 is given because the text holds a zero byte, which would otherwise end it. The
// literal is split because C, D, E and F are hex digits and would be read as part of the \x00
// escape.
const std::string kTwoRecords = std::string(
                                    "AB\x05\x00"
                                    "CDEF",
                                    8) +
                                "GHIJKLMN";

TEST(RecordUpdateTest, WritesOnlyTheChangedFieldOfTheFreshRecord) {
  MemoryRecords file(kTwoRecords);
  SmallRecord held;  // what the door read long ago: all zeros
  const auto result = UpdateRecord<8>(file, 1, held, [](SmallRecord& r) {
    records::Set(r, kLevel, static_cast<int16_t>(records::Get(r, kLevel) + 5));
  });
  EXPECT_EQ(result, RecordUpdate::Written);
  ASSERT_EQ(file.Writes.size(), 1u);
  EXPECT_EQ(file.Writes[0].first, 2u);
  // The level goes from 5 to 10, or 05 00 to 0A 00, so only its low byte is written. Working from
  // the zeroed held copy would have given 5.
  EXPECT_EQ(file.Writes[0].second, std::string("\x0A", 1));
  EXPECT_EQ(std::string(held.Bytes.data(), 8), file.Bytes.substr(0, 8));
}

TEST(RecordUpdateTest, SeparateChangesAreSeparateWritesAndTheRestIsLeft) {
  MemoryRecords file(kTwoRecords);
  SmallRecord held;
  UpdateRecord<8>(file, 2, held, [](SmallRecord& r) {
    // Both bytes of 0x5959 are the letter Y, so the result doesn't depend on byte order and both
    // bytes differ from the stored "IJ".
    records::Set(r, kLevel, int16_t{0x5959});
    records::SetText(r, kKey, "Z");
  });
  ASSERT_EQ(file.Writes.size(), 2u);
  EXPECT_EQ(file.Writes[0], (std::pair<std::size_t, std::string>{10, "YY"}));
  EXPECT_EQ(file.Writes[1], (std::pair<std::size_t, std::string>{14, "Z"}));
  EXPECT_EQ(file.Bytes, kTwoRecords.substr(0, 8) + "GHYYKLZN");
}

TEST(RecordUpdateTest, AChangeThatChangesNothingWritesNothing) {
  MemoryRecords file(kTwoRecords);
  SmallRecord held;
  // Byte 6 of record 1 is already "E". The result is still Written, and held is still refreshed
  // from the file.
  EXPECT_EQ(UpdateRecord<8>(file, 1, held, [](SmallRecord& r) { records::SetText(r, kKey, "E"); }),
            RecordUpdate::Written);
  EXPECT_TRUE(file.Writes.empty());
  EXPECT_EQ(std::string(held.Bytes.data(), 8), kTwoRecords.substr(0, 8));
}

struct GoneCase {
  const char* Name;
  std::string file;
  int64_t record;
};

class GoneTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(GoneTest, IsNotWrittenAndTheHeldCopyStays) {
  MemoryRecords file(GetParam().file);
  SmallRecord held;
  // A mark found neither in the file nor in the change, so its survival shows that held was not
  // overwritten by either.
  records::SetText(held, kKey, "H");
  bool changed = false;
  EXPECT_EQ(UpdateRecord<8>(file, GetParam().record, held,
                            [&changed](SmallRecord& r) {
                              changed = true;
                              records::SetText(r, kKey, "Q");
                            }),
            RecordUpdate::Gone);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(file.Writes.empty());
  EXPECT_EQ(file.Bytes, GetParam().file);
  EXPECT_EQ(records::GetRawText(held, kKey), "H");
}

// Record 3 would need 24 bytes where the file has 16, and the 13-byte file holds only 5 of record
// 2's 8 bytes. A partly present record counts as gone, just like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, GoneTest,
    ::testing::Values(GoneCase{"EmptyFile", "", 1}, GoneCase{"PastTheLastRecord", kTwoRecords, 3},
                      GoneCase{"CutShortByTheEnd", kTwoRecords.substr(0, 13), 2},
                      GoneCase{"RecordZero", kTwoRecords, 0}),
    [](const ::testing::TestParamInfo<GoneCase>& p) { return p.param.Name; });

}  // namespace
}  // namespace quorl
