#include "platform/posix/line/line_layers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorl::platform {

// ---------------------------------------------------------------------------------------
// Encoded writes

ssize_t EncodedWriter::Write(LineTransport& inner, ByteEncoding& encoding, const char* data,
                             std::size_t size) {
  if (!encoding.SendOwed()) {
    errno = EAGAIN;
    return -1;
  }
  // Nothing to write pushes on what the layers beneath still owe.
  if (size == 0) return inner.Owed() > 0 ? inner.Write(data, 0) : 0;
  // A line that takes a few kB per write is asked again for the rest of the same piece:
  // taking it a chunk at a time keeps each ask from looking through all of the rest.
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = std::min(size - done, kChunk);
    // A CR stays with the byte after it, which decides its encoding.
    while (done + chunk < size && data[done + chunk - 1] == '\r') ++chunk;
    const ssize_t put = WriteChunk(inner, encoding, data + done, chunk);
    if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : put;
    done += static_cast<std::size_t>(put);
    if (static_cast<std::size_t>(put) < chunk) break;
  }
  return static_cast<ssize_t>(done);
}

ssize_t EncodedWriter::WriteChunk(LineTransport& inner, ByteEncoding& encoding, const char* data,
                                  std::size_t size) {
  const std::string_view in(data, size);
  const bool plain = skip_ == 0 && encoding.Plain(in);
  const char* out = data;
  std::size_t outSize = size;
  if (!plain) {
    scratch_.clear();
    encoding.Encode(in, scratch_);
    out = scratch_.data() + skip_;
    outSize = scratch_.size() - skip_;
  }
  const ssize_t put = inner.Write(out, outSize);
  if (put < 0) return put;
  if (static_cast<std::size_t>(put) == outSize) {
    if (!plain) encoding.Commit();
    skip_ = 0;
    return static_cast<ssize_t>(size);
  }
  if (plain) return put;
  const std::size_t consumed = encoding.Advance(in, skip_ + static_cast<std::size_t>(put), skip_);
  return static_cast<ssize_t>(consumed);
}

// ---------------------------------------------------------------------------------------
// Telnet

namespace {

constexpr std::size_t kCommand = 3;  // IAC, verb, option: every answer the door sends

// DO and DONT answer for the caller's side of an option, WILL and WONT for the door's.
bool SameSide(char verb, char other) {
  const auto side = [](char v) {
    const auto byte = static_cast<uint8_t>(v);
    return byte == telnet::kDo || byte == telnet::kDont;
  };
  return side(verb) == side(other);
}

}  // namespace

TelnetLayer::TelnetLayer(std::unique_ptr<LineTransport> inner, bool agreed)
    : ProtocolLayer(std::move(inner)) {
  Owe(parser_.Start(agreed));
  SendOwed();
}

void TelnetLayer::SetProgramMode(bool on) {
  programMode_ = on;
  parser_.SetEnterRule(!on);
}

ssize_t TelnetLayer::Overflowed() {
  errno = ENOBUFS;
  return -1;
}

bool TelnetLayer::Owe(std::string_view answers) {
  // Answers that the line took at once go out exactly as they came; only those left
  // waiting from before are merged with.
  const std::size_t waiting = owed_.size();
  // Only a command none of which has gone out can take the new answer's place.
  const std::size_t firstUnsent = (owedSent_ + kCommand - 1) / kCommand * kCommand;
  for (std::size_t at = 0; at + kCommand <= answers.size(); at += kCommand) {
    const std::string_view answer = answers.substr(at, kCommand);
    bool merged = false;
    for (std::size_t k = firstUnsent; k < waiting && !merged; k += kCommand) {
      if (owed_[k + 2] == answer[2] && SameSide(owed_[k + 1], answer[1])) {
        owed_[k + 1] = answer[1];
        merged = true;
      }
    }
    if (!merged) owed_.append(answer);
  }
  if (owed_.size() - owedSent_ > kMostOwed) overflowed_ = true;
  return !overflowed_;
}

bool TelnetLayer::SendOwed() {
  if (overflowed_) return false;
  while (owedSent_ < owed_.size()) {
    const ssize_t put = Inner().Write(owed_.data() + owedSent_, owed_.size() - owedSent_);
    if (put <= 0) break;
    owedSent_ += static_cast<std::size_t>(put);
  }
  // Whole commands that have gone out leave the queue; a part sent stays counted.
  const std::size_t whole = owedSent_ / kCommand * kCommand;
  owed_.erase(0, whole);
  owedSent_ -= whole;
  return owed_.empty();
}

ssize_t TelnetLayer::Read(char* buffer, std::size_t size) {
  if (overflowed_) return Overflowed();
  SendOwed();
  raw_.resize(size);
  for (;;) {
    const ssize_t got = Inner().Read(raw_.data(), size);
    if (got <= 0) return got;
    data_.clear();
    answers_.clear();
    parser_.Feed(std::string_view(raw_.data(), static_cast<std::size_t>(got)), data_, answers_);
    if (!Owe(answers_)) return Overflowed();
    SendOwed();
    // Data never outgrows the bytes it came in.
    if (!data_.empty()) {
      std::memcpy(buffer, data_.data(), data_.size());
      return static_cast<ssize_t>(data_.size());
    }
    // Only commands came: more may be waiting behind them.
  }
}

ssize_t TelnetLayer::Write(const char* data, std::size_t size) {
  if (overflowed_) return Overflowed();
  return writer_.Write(Inner(), *this, data, size);
}

bool TelnetLayer::Look(LineLook& look) {
  return !overflowed_ && LayerTransport::Look(look);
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

bool Utf8Layer::Look(LineLook& look) {
  if (!LayerTransport::Look(look)) return false;
  if (decodedStart_ < decoded_.size()) look.Readable = true;
  return true;
}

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
