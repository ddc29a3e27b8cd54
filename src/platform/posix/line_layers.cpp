#include "platform/posix/line_layers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorl::platform {

// ---------------------------------------------------------------------------------------
// Encoding layers

ssize_t EncodingLayer::Write(const char* data, std::size_t size) {
  if (!SendOwed()) {
    errno = EAGAIN;
    return -1;
  }
  // A line that takes a few kB per write is asked again for the rest of the same piece:
  // taking it a chunk at a time keeps each ask from looking through all of the rest.
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = std::min(size - done, kChunk);
    // A CR stays with the byte after it, which decides its encoding.
    while (done + chunk < size && data[done + chunk - 1] == '\r') ++chunk;
    const ssize_t put = WriteChunk(data + done, chunk);
    if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : put;
    done += static_cast<std::size_t>(put);
    if (static_cast<std::size_t>(put) < chunk) break;
  }
  return static_cast<ssize_t>(done);
}

ssize_t EncodingLayer::WriteChunk(const char* data, std::size_t size) {
  const std::string_view in(data, size);
  const bool plain = skip_ == 0 && Plain(in);
  const char* out = data;
  std::size_t outSize = size;
  if (!plain) {
    scratch_.clear();
    Encode(in, scratch_);
    out = scratch_.data() + skip_;
    outSize = scratch_.size() - skip_;
  }
  const ssize_t put = Inner().Write(out, outSize);
  if (put < 0) return put;
  if (static_cast<std::size_t>(put) == outSize) {
    if (!plain) Commit();
    skip_ = 0;
    return static_cast<ssize_t>(size);
  }
  if (plain) return put;
  const std::size_t consumed = Advance(in, skip_ + static_cast<std::size_t>(put), skip_);
  return static_cast<ssize_t>(consumed);
}

// ---------------------------------------------------------------------------------------
// Telnet

TelnetLayer::TelnetLayer(std::unique_ptr<LineTransport> inner, bool agreed)
    : EncodingLayer(std::move(inner)), owed_(parser_.Start(agreed)) {
  SendOwed();
}

void TelnetLayer::SetProgramMode(bool on) {
  programMode_ = on;
  parser_.SetEnterRule(!on);
}

bool TelnetLayer::SendOwed() {
  while (!owed_.empty()) {
    const ssize_t put = Inner().Write(owed_.data(), owed_.size());
    if (put <= 0) return false;
    owed_.erase(0, static_cast<std::size_t>(put));
  }
  return true;
}

ssize_t TelnetLayer::Read(char* buffer, std::size_t size) {
  SendOwed();
  raw_.resize(size);
  for (;;) {
    const ssize_t got = Inner().Read(raw_.data(), size);
    if (got <= 0) return got;
    data_.clear();
    parser_.Feed(std::string_view(raw_.data(), static_cast<std::size_t>(got)), data_, owed_);
    SendOwed();
    // Data never outgrows the bytes it came in.
    if (!data_.empty()) {
      std::memcpy(buffer, data_.data(), data_.size());
      return static_cast<ssize_t>(data_.size());
    }
    // Only commands came: more may be waiting behind them.
  }
}

bool TelnetLayer::Plain(std::string_view data) const {
  return telnet::NeedsNoEscape(data, BareCrNul());
}

void TelnetLayer::Encode(std::string_view data, std::string& out) {
  telnet::Escape(data, BareCrNul(), out);
}

std::size_t TelnetLayer::Advance(std::string_view data, std::size_t sent, std::size_t& partial) {
  const bool crNul = BareCrNul();
  std::size_t at = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::size_t next = at + telnet::EscapedSize(data, i, crNul);
    if (next > sent) {
      partial = sent - at;
      return i;
    }
    at = next;
  }
  partial = 0;
  return data.size();
}

// ---------------------------------------------------------------------------------------
// UTF-8

namespace {

constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kHome = "\x1b[H";
constexpr unsigned char kEtxByte = 0x03;

}  // namespace

void Utf8Layer::EncodeByte(State& state, unsigned char byte, std::string& out) {
  if (state.AfterEtx) {
    state.AfterEtx = false;
    out += static_cast<char>(byte);
    state.ClearMatched = 0;
    return;
  }
  AppendForCharset(out, std::string_view(reinterpret_cast<const char*>(&byte), 1),
                   ConsoleCharset::Utf8);
  state.AfterEtx = byte == kEtxByte;
  // The PC's ANSI driver homes the cursor when it clears the screen; today's terminals
  // leave it where it was.
  if (static_cast<char>(byte) == kClear[state.ClearMatched]) {
    if (++state.ClearMatched == kClear.size()) {
      out += kHome;
      state.ClearMatched = 0;
    }
  } else {
    state.ClearMatched = static_cast<char>(byte) == kClear[0] ? 1 : 0;
  }
}

bool Utf8Layer::Plain(std::string_view data) const {
  if (state_.ClearMatched != 0 || state_.AfterEtx) return false;
  for (char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == kEtxByte || byte == 0x1b) return false;
  }
  return true;
}

void Utf8Layer::Encode(std::string_view data, std::string& out) {
  encodedEnd_ = state_;
  for (char c : data) EncodeByte(encodedEnd_, static_cast<unsigned char>(c), out);
}

std::size_t Utf8Layer::Advance(std::string_view data, std::size_t sent, std::size_t& partial) {
  std::string piece;
  std::size_t at = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    State next = state_;
    piece.clear();
    EncodeByte(next, static_cast<unsigned char>(data[i]), piece);
    if (at + piece.size() > sent) {
      partial = sent - at;
      return i;
    }
    at += piece.size();
    state_ = next;
  }
  partial = 0;
  return data.size();
}

ssize_t Utf8Layer::Read(char* buffer, std::size_t size) {
  for (;;) {
    if (decodedStart_ < decoded_.size()) {
      const std::size_t take = std::min(size, decoded_.size() - decodedStart_);
      std::memcpy(buffer, decoded_.data() + decodedStart_, take);
      decodedStart_ += take;
      return static_cast<ssize_t>(take);
    }
    // A character held back from the last read can make the output a few bytes longer
    // than the input: leaving room for it keeps what is decoded within one answer.
    const std::size_t ask = size > 8 ? size - 4 : size;
    raw_.resize(ask);
    const ssize_t got = Inner().Read(raw_.data(), ask);
    if (got <= 0) return got;
    decoded_.clear();
    decodedStart_ = 0;
    decoder_.Convert(std::string_view(raw_.data(), static_cast<std::size_t>(got)), decoded_);
    // The start of a character waits for its rest, which may already be there.
  }
}

}  // namespace quorl::platform
