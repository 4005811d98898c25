// Shared pieces of the command encoders and decoders (internal to commands/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"
#include "link/request.h"

namespace rt8100::detail {

// Builds a command's request: group and type first, then arguments in the
// encodings every command uses. The CID2 follows from the group, so no
// command can pair them wrongly. The link is only where it is sent.
class Payload {
 public:
  // The longest command needs 28 bytes; anything past this is dropped.
  static constexpr std::size_t kMaxBytes = 64;

  Payload(Link& link, std::uint8_t group, std::uint8_t type);

  Payload& Byte(int value);                  // low 8 bits
  Payload& Word(int value);                  // low 16 bits, low byte first
  Payload& Bcd(int value);                   // ByteToBcd, for 0..99
  Payload& HexPairs(std::string_view text);  // each character pair one byte
  Payload& Bytes(std::string_view raw);      // byte values as they stand
  Payload& Zeros(int count);

  const std::vector<std::uint8_t>& bytes() const { return info_; }
  int count() const { return static_cast<int>(info_.size()); }
  Request ToRequest(ControllerAddress address) const;
  // One transaction: the result only (set commands) ...
  CommandResult Send(ControllerAddress address) const;
  // ... or the result with the reply's INFO (read commands).
  Outcome Fetch(ControllerAddress address) const;

 private:
  Link& link_;
  std::uint8_t cid2_;
  std::vector<std::uint8_t> info_;
};

// Reads a reply's INFO text front to back, two characters a byte. Decoders
// check the INFO length first; past the end every read gives 0 or nothing,
// so a short reply can never read outside it.
class ReplyCursor {
 public:
  explicit ReplyCursor(std::string_view data) : data_(data) {}

  std::uint8_t Byte();                    // HexPairToByte of the next two characters
  int Word();                             // two bytes, low byte first
  int Bcd();                              // DigitPairValue of the next two characters
  std::string_view Chars(std::size_t n);  // the next n characters as they stand
  std::string_view Rest();                // everything not yet read
  void Skip(std::size_t chars) { Chars(chars); }
  std::size_t left() const { return data_.size() - at_; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Reading fields out of a hex text by position (a record's source field);
// positions count characters from 0.
std::uint8_t ReplyByte(std::string_view data, std::size_t pos);
// Each pair a character code; stops before the first byte in `stop_bytes`.
// Odd last characters are ignored. The bytes are GB2312 text, delivered as UTF-8.
std::string ReplyCharacters(std::string_view data, std::string_view stop_bytes = {});

// Byte string (GB2312) as UTF-8; bytes that do not decode become '?'.
std::string CharacterBytesToText(const std::string& bytes);

bool IsDecimalText(std::string_view text, std::size_t length);
bool IsUpperHexText(std::string_view text, std::size_t length);

}  // namespace rt8100::detail
