// Shared pieces of the command encoders and decoders (internal to commands/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/link.h"

namespace rt8100::detail {

// Builds the payload in the link's buffer: group and type first, then
// arguments in the encodings every command uses. The CID2 follows from the
// group, so no command can pair them wrongly.
class Payload {
 public:
  Payload(Link& link, std::uint8_t group, std::uint8_t type);

  Payload& Byte(int value);               // low 8 bits
  Payload& Word(int value);               // low 16 bits, low byte first
  Payload& Bcd(int value);                // ByteToBcd, for 0..99
  Payload& HexPairs(std::string_view text);  // each character pair one byte
  Payload& Bytes(std::string_view raw);   // byte values as they stand
  Payload& Zeros(int count);

  int count() const { return count_; }
  // BuildCommandBody with the group's CID2, then Transact.
  CommandResult Send(ControllerAddress address);

 private:
  Link& link_;
  std::uint8_t cid2_;
  int count_ = 0;
};

// Reading fields out of ReplyData; positions count characters from 0.
std::uint8_t ReplyByte(std::string_view data, std::size_t pos);
int ReplyWord(std::string_view data, std::size_t pos);  // low byte first
int ReplyBcd(std::string_view data, std::size_t pos);   // DigitPairValue of two characters
// Each pair a character code; stops before the first byte in `stop_bytes`.
// Odd last characters are ignored. The bytes are GB2312 text, delivered as UTF-8.
std::string ReplyCharacters(std::string_view data, std::string_view stop_bytes = {});

// Byte string (GB2312) as UTF-8; bytes that do not decode become '?'.
std::string CharacterBytesToText(const std::string& bytes);

bool IsDecimalText(std::string_view text, std::size_t length);
bool IsUpperHexText(std::string_view text, std::size_t length);

}  // namespace rt8100::detail
