#pragma once
// Layers on a line transport that change the bytes: the telnet protocol, and the
// caller's UTF-8 character set. Each sits on the transport beneath it and passes the
// modem lines, DTR and hang-up through.
//
// A layer's Write reports the bytes it was given that have gone out whole. When the line
// takes only part of what a byte became (the second byte of a doubled 0xFF, the rest of a
// UTF-8 character), that byte is not reported, and the part already sent is left out when
// the same bytes are written again: the line drivers always retry from where the count
// left them.
//
// What a caller can make a layer hold is bounded: the telnet answers owed (kMostOwed), the
// start of one UTF-8 character, and nothing of a subnegotiation, whose bytes are skipped.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/cp437.h"
#include "platform/posix/line/line_transport.h"
#include "platform/posix/line/telnet_protocol.h"

namespace quorl::platform {

// The encoding of a layer's output, byte by byte, and what the layer owes the line.
class ByteEncoding {
 public:
  // Writes what the layer owes the line of its own (answers); true when nothing is left.
  virtual bool SendOwed() { return true; }
  // True when data goes out as it is and leaves the encoder's state as it was.
  virtual bool Plain(std::string_view data) const = 0;
  // Appends the encoding of data from the encoder's state, without changing the state
  // (Commit moves it past data afterwards, without encoding data again).
  virtual void Encode(std::string_view data, std::string& out) = 0;
  // Moves the state past all of the data Encode was given last.
  virtual void Commit() = 0;
  // Moves the state past the whole bytes of data whose encodings fit into the first
  // `sent` bytes of Encode's output; returns their count and sets partial to how much of
  // the next byte's encoding was sent.
  virtual std::size_t Advance(std::string_view data, std::size_t sent, std::size_t& partial) = 0;

 protected:
  ~ByteEncoding() = default;
};

// The Write of a layer with a byte encoding, as the header comment says.
class EncodedWriter {
 public:
  // As much as the line's buffer holds (HostLine::kHighWater): a full buffer goes out in
  // one write of the line beneath. A line that takes a few kB per write is asked again for
  // the rest, and a chunk keeps each ask from looking through more than that.
  static constexpr std::size_t kChunk = 64 * 1024;

  ssize_t Write(LineTransport& inner, ByteEncoding& encoding, const char* data, std::size_t size);

 private:
  ssize_t WriteChunk(LineTransport& inner, ByteEncoding& encoding, const char* data,
                     std::size_t size);

  std::string scratch_;
  std::size_t skip_ = 0;  // bytes of the first byte's encoding already sent
};

// The telnet protocol on the transport beneath. The opening requests are sent at once;
// answers the line cannot take at once are sent before the next data. Answers still owed
// are kept once per option: a later answer for the same option and side takes the place
// of one not yet sent (the peer never saw the first). More than kMostOwed bytes of them
// owed means a caller who sends requests and reads nothing: the line counts as gone, as a
// line that takes no output does.
class TelnetLayer final : public ProtocolLayer, private ByteEncoding {
 public:
  static constexpr std::size_t kChunk = EncodedWriter::kChunk;
  static constexpr std::size_t kMostOwed = 1024;

  // agreed: the caller has negotiated with the BBS already (see telnet::Parser::Start).
  explicit TelnetLayer(std::unique_ptr<LineTransport> inner, bool agreed = false);
  ssize_t Read(char* buffer, std::size_t size) override;
  ssize_t Write(const char* data, std::size_t size) override;
  bool Look(LineLook& look) override;

  // While a program has the line: its bytes pass as sent, apart from IAC escaping.
  void SetProgramMode(bool on) override;
  const telnet::Parser& Protocol() const { return parser_; }
  // Answers still to be sent (and whatever the layers beneath owe).
  std::size_t Owed() const override { return owed_.size() - owedSent_ + LayerTransport::Owed(); }

 private:
  bool SendOwed() override;
  bool Plain(std::string_view data) const override;
  void Encode(std::string_view data, std::string& out) override;
  void Commit() override {}
  std::size_t Advance(std::string_view data, std::size_t sent, std::size_t& partial) override;

  bool BareCrNul() const { return !programMode_ && !parser_.CallerReceivesBinary(); }
  // Adds answers (whole three-byte commands) to those owed; false past kMostOwed.
  bool Owe(std::string_view answers);
  // A read or write of a line that is gone for too many owed answers: -1, errno set.
  static ssize_t Overflowed();

  telnet::Parser parser_;
  EncodedWriter writer_;
  std::string owed_;  // whole commands; the first owedSent_ bytes have gone out
  std::size_t owedSent_ = 0;
  bool overflowed_ = false;
  std::string answers_;
  std::string raw_;
  std::string data_;
  bool programMode_ = false;
};

// Code page 437 out as UTF-8 (through the console's table), a screen clear followed by
// the cursor's home, and UTF-8 typed by the caller back to code page 437. The byte after
// ETX (a colour code passed on in graphics mode 3) goes out as it is.
class Utf8Layer final : public LayerTransport, private ByteEncoding {
 public:
  using LayerTransport::LayerTransport;
  ssize_t Read(char* buffer, std::size_t size) override;
  ssize_t Write(const char* data, std::size_t size) override {
    return writer_.Write(Inner(), *this, data, size);
  }
  // Decoded bytes not yet taken count as input waiting.
  bool Look(LineLook& look) override;

 private:
  bool Plain(std::string_view data) const override;
  void Encode(std::string_view data, std::string& out) override;
  void Commit() override { state_ = encodedEnd_; }
  std::size_t Advance(std::string_view data, std::size_t sent, std::size_t& partial) override;

  struct State {
    uint8_t ClearMatched = 0;  // how much of ESC [ 2 J the bytes before ended with
    bool AfterEtx = false;
  };
  // The encoding of one byte in state, appended; the state moves past it.
  static void EncodeByte(State& state, unsigned char byte, std::string& out);

  EncodedWriter writer_;
  State state_;
  State encodedEnd_;  // the state after what Encode was given last
  Utf8ToCp437 decoder_;
  std::string raw_;
  std::string decoded_;
  std::size_t decodedStart_ = 0;
};

}  // namespace quorl::platform
