/*
 * Turns numbers into the hexadecimal text of the frames and back, and computes the check nibble
 * and the checksum. The functions share only a constant digit table and keep no state, so they can
 * be called in any order.
 */
#include "link/codec.h"

namespace rt8100 {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string HexByte(int value) {
  const unsigned v = static_cast<unsigned>(value) & 0xFFu;
  return std::string{kHexDigits[v >> 4], kHexDigits[v & 0x0F]};
}

std::string ZeroPadded(long long value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::uint8_t HexDigitValue(char c) {
  const int code = static_cast<unsigned char>(c);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(code - '0');
  // 55 is the code of 'A' less 10: 'F' is 70 and gives 15, while a lower-case 'a' is 97 and gives
  // 42.
  return static_cast<std::uint8_t>(code - 55);
}

std::uint8_t HexPairToByte(char c1, char c2) {
  return static_cast<std::uint8_t>(HexDigitValue(c1) * 16 + HexDigitValue(c2));
}

std::uint8_t ByteToBcd(int n) {
  return static_cast<std::uint8_t>((n / 10) * 16 + (n % 10));
}

std::uint8_t DigitPairValue(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() == 1) return HexDigitValue(text[0]);
  // The weight is 10 even for letters: "1A" gives 1 * 10 + 10 = 20.
  return static_cast<std::uint8_t>(HexDigitValue(text[0]) * 10 + HexDigitValue(text[1]));
}

int LengthCheckNibble(int lenid) {
  const int sum = (lenid & 0x0F) + ((lenid >> 4) & 0x0F) + ((lenid >> 8) & 0x0F);
  // For 0x120 the nibbles add up to 3, which gives 13. The outer remainder turns 16 into 0 when
  // the sum is already a multiple of 16.
  return (16 - sum % 16) % 16;
}

std::string LengthField(int lenid) {
  lenid &= 0x0FFF;
  return HexByte(LengthCheckNibble(lenid) * 16 + (lenid >> 8)) + HexByte(lenid & 0xFF);
}

std::uint16_t FrameChecksum(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  // Adding the text's sum to this gives 0 mod 65536: a sum of 0x0123 yields 0xFEDD.
  return static_cast<std::uint16_t>((~sum + 1u) & 0xFFFFu);
}

std::string BytesToHex(const std::uint8_t* data, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace rt8100
