// Field codecs of the controller's ASCII-hex frames, and the two frame sums.
// Pure functions: they never fail, and they accept any character (the frame
// checks in ParseReply are what keep bad text out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt8100 {

// The low 8 bits of value as exactly two uppercase hex characters.
std::string HexByte(int value);

// Digit value of one character: '0'..'9' -> 0..9, anything else its code - 55
// (so 'A'..'F' -> 10..15). Wraps modulo 256 like the controller's own parser.
std::uint8_t HexDigitValue(char c);

// (value(c1) * 16 + value(c2)) mod 256.
std::uint8_t HexPairToByte(char c1, char c2);

// (n div 10) * 16 + (n mod 10), mod 256; meant for 0..99.
std::uint8_t ByteToBcd(int n);

// One character: its digit value; two or more: value(first) * 10 + value(second)
// mod 256, the rest ignored. Never called with an empty text (gives 0).
std::uint8_t DigitPairValue(std::string_view text);

// The LCHKSUM nibble that makes the four LENGTH nibbles add up to 0 mod 16.
int LengthCheckNibble(int lenid);

// The four LENGTH characters for a LENID of 0..4095 (0 -> "0000", 6 -> "A006").
std::string LengthField(int lenid);

// Two's complement of the sum of the character codes, mod 65536.
std::uint16_t FrameChecksum(std::string_view text);

// The decimal digits of value, with leading zeros up to width.
std::string ZeroPadded(long long value, int width);

// Hex text of a byte string, two uppercase characters a byte.
std::string BytesToHex(const std::uint8_t* data, std::size_t count);

}  // namespace rt8100
