// Card numbers from the desktop card issuer: the issuer's line, the reader
// output formats and card-number methods, and the Wiegand frames that method 0
// rebuilds. Pure functions over text and bytes; the port lives in card_issuer.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt8100 {

// Reader output format: the index of edCardType and the low nibble of the
// controller's reader-format byte.
using CardType = int;
inline constexpr CardType kCardType26Bit = 0;
inline constexpr CardType kCardType36Bit = 1;
inline constexpr CardType kCardType44Bit = 2;
inline constexpr CardType kCardType34Bit = 3;
inline constexpr int kCardTypeCount = 4;
inline constexpr CardType kInitialCardType = kCardType44Bit;

// Card-number method 0..5: the index of edCodeType and the high nibble of the
// reader-format byte.
using CodeType = int;
inline constexpr int kCodeTypeCount = 6;
inline constexpr CodeType kInitialCodeType = 3;

// Item texts of edCardType and edCodeType, index = value (UTF-8; the spaces
// belong to the texts).
extern const std::array<std::string_view, kCardTypeCount> kCardTypeItems;
extern const std::array<std::string_view, kCodeTypeCount> kCodeTypeItems;

// A card number is always this many uppercase hex characters (5 bytes).
inline constexpr std::size_t kCardNumberLength = 10;

// What one issuer line carries: the reader's type byte and D1..D5 (D1 most
// significant). The check byte is not kept: a line that carries the wrong one
// never becomes IssuerData.
struct IssuerData {
  std::uint8_t type = 0;
  std::array<std::uint8_t, 5> d{};
};

// type XOR D1 XOR ... XOR D5: what the issuer sends as its check byte.
std::uint8_t IssuerCheckByte(const IssuerData& data);

// Reads the issuer data out of a line. The text examined is the (up to) 16
// characters after the first "~", or the whole line when it holds no "~". Of
// that text the first 14 characters must be uppercase hex digits (type, D1..D5,
// check byte) and the check byte must match; what follows them is ignored.
// False, with data untouched, otherwise.
bool ParseIssuerLine(std::string_view line, IssuerData& data);

// Full Wiegand frames rebuilt by method 0, as numbers (high bit first):
// 26 bits = even parity over the first 12 data bits, 24 data bits (D3..D5),
// odd parity over the last 12.
std::uint32_t WiegandFrame26(std::uint32_t data24);
// 34 bits = even parity over the first 16 data bits, 32 data bits (D2..D5),
// odd parity over the last 16.
std::uint64_t WiegandFrame34(std::uint32_t data32);
// 36 bits = odd parity over the first 17 data bits, 32 data bits (D2..D5)
// followed by two zero bits, even parity over the last 17.
std::uint64_t WiegandFrame36(std::uint32_t data32);

// The ten-character card number of a card read in the given format with the
// given method; empty when either is out of range.
std::string CardNumberFromData(const IssuerData& data, CardType card_type, CodeType code_type);

// One issuer line to a card number: 0 and card_number, or -1 (out-of-range
// format or method, no issuer data in the line, or a wrong check byte) with
// card_number untouched.
int DecodeIssuerLine(std::string_view line, CardType card_type, CodeType code_type,
                     std::string& card_number);

// Cuts the oldest complete line out of text, the issuer's input so far.
// A line ends at the first carriage return + line feed whose carriage return
// stands at position 15 or later (1-based): a card's line is "~" and 14
// characters before its CR LF, so an earlier pair is line noise, not an end.
// On true, line holds the text up to and including that carriage return and
// text keeps only what followed the line feed. On false both stay as they were.
bool CutIssuerLine(std::string& text, std::string& line);

}  // namespace rt8100
