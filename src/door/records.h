#pragma once
// The BBS's fixed-length binary records. Each layout is one table of field descriptors
// (offset and width); the door's readers and the fixture writers use the same tables.
// A record keeps all of its bytes, so the fields the door does not know survive a
// read-change-write. Integers are little-endian and unaligned; texts are blank-padded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorl::records {

template <typename T>
struct IntField {
  static_assert(std::is_integral_v<T>);
  std::size_t Offset;
  static constexpr std::size_t Width = sizeof(T);
};

struct TextField {
  std::size_t Offset;
  std::size_t Width;
};

template <std::size_t N>
struct Record {
  static constexpr std::size_t Size = N;
  std::array<char, N> Bytes{};
};

template <std::size_t N, typename T>
T Get(const Record<N>& record, IntField<T> field) {
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<std::make_unsigned_t<T>>(
        static_cast<std::make_unsigned_t<T>>(
            static_cast<unsigned char>(record.Bytes[field.Offset + i]))
        << (8 * i));
  }
  return static_cast<T>(value);
}

template <std::size_t N, typename T>
void Set(Record<N>& record, IntField<T> field, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    record.Bytes[field.Offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
}

// The field as stored, padding included.
template <std::size_t N>
std::string GetRawText(const Record<N>& record, TextField field) {
  return std::string(record.Bytes.data() + field.Offset, field.Width);
}

// The field with trailing blanks removed (blanks only; a zero byte stays).
template <std::size_t N>
std::string GetText(const Record<N>& record, TextField field) {
  std::string text = GetRawText(record, field);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Stores a text cut to the field's width or padded with blanks.
template <std::size_t N>
void SetText(Record<N>& record, TextField field, std::string_view text) {
  for (std::size_t i = 0; i < field.Width; ++i) {
    record.Bytes[field.Offset + i] = i < text.size() ? text[i] : ' ';
  }
}

// ---- syspaths.cfg: nine directory entries of 40 characters.
using SysPathsRecord = Record<360>;
namespace syspaths {
constexpr TextField Entry(int n) {
  return {static_cast<std::size_t>(40 * (n - 1)), 40};
}
constexpr TextField DataDir = Entry(3);
constexpr TextField TextDir = Entry(5);
constexpr TextField NodeDir = Entry(6);
constexpr TextField SysPath9 = Entry(9);
}  // namespace syspaths

// ---- MAIN.CFG
using MainConfigRecord = Record<358>;
namespace mainconfig {
constexpr TextField BbsName{0, 40};
constexpr TextField SysopName{40, 40};
constexpr IntField<int32_t> IdleTimeout{80};
constexpr TextField PressKeyPrompt{84, 24};
constexpr IntField<int16_t> RemoteSysop{159};
constexpr IntField<int16_t> CommDriver{201};
constexpr IntField<int16_t> NodeCount{210};
constexpr IntField<int16_t> ReleaseTimeSlices{356};
}  // namespace mainconfig

// ---- channels.cfg: record n describes node n.
using ChannelRecord = Record<64>;
namespace channel {
constexpr IntField<int32_t> PortSpeed{40};
constexpr IntField<int16_t> FlowControl{46};
constexpr IntField<int16_t> PortNumber{48};
constexpr IntField<uint16_t> UartBase{52};
constexpr IntField<uint16_t> UartIrq{54};
}  // namespace channel

// ---- userfile.dat
using CallerRecord = Record<1048>;
namespace caller {
constexpr TextField CallerName{0, 40};
constexpr TextField CallerName2{40, 40};
constexpr TextField CallerInfo{165, 12};
constexpr IntField<int16_t> PageLength{335};
constexpr IntField<int16_t> SecurityLevel{373};
constexpr TextField LastCallDate{375, 6};
constexpr IntField<int16_t> DailyMinutes{381};
constexpr IntField<int16_t> MinutesUsedToday{383};
constexpr IntField<int16_t> GraphicsMode{393};
constexpr IntField<uint8_t> TextColourNumber{400};
constexpr IntField<uint8_t> PromptColourNumber{401};
constexpr IntField<uint8_t> InputColourNumber{402};
constexpr IntField<uint8_t> RuleColourNumber{403};
constexpr TextField DefaultProtocol{872, 1};
}  // namespace caller

// ---- control.dat: record n + 1 belongs to node n.
using NodeRecord = Record<106>;
namespace node {
constexpr IntField<int32_t> NodeSpeed{0};
constexpr TextField NodeAction{4, 24};
constexpr IntField<int32_t> NodeCallerNumber{28};
constexpr TextField NodeCallerName{32, 32};
constexpr IntField<int16_t> NodeLogonMinute{64};
constexpr IntField<int16_t> Unnamed66{66};
constexpr IntField<int16_t> NodeStatus{72};
constexpr TextField StartText{74, 8};
constexpr TextField NodeRecordDate{82, 6};
constexpr IntField<int16_t> Unnamed88{88};
constexpr IntField<int16_t> NodeFlags{90};
}  // namespace node

// ---- download.cfg
using ProtocolRecord = Record<73>;
namespace protocol {
constexpr TextField Key{0, 1};
constexpr TextField Name{1, 23};
constexpr IntField<uint8_t> ProtocolFlag{24};
constexpr TextField Command{25, 48};
}  // namespace protocol

}  // namespace quorl::records
