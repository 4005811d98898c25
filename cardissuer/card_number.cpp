#include "cardissuer/card_number.h"

#include <bit>
#include <cstdio>

namespace rt8100 {

const std::array<std::string_view, kCardTypeCount> kCardTypeItems = {
    "0-支持26BIT",
    "1-支持36BIT",
    "2-支持44BIT",
    "3-支持34BIT",
};

const std::array<std::string_view, kCodeTypeCount> kCodeTypeItems = {
    "0-全部BIT作为卡片编号,不足5字节,高位补0 ,TYPE=0X ",
    "1-除去校验位,取全部BIT,不足5字节,高位补0,TYPE=1X",
    "2-除去校验位,取低位2字节,高位补0        ,TYPE=2X",
    "3-除去校验位,取低位3字节,高位补0        ,TYPE=3X",
    "4-除去校验位,取低位4字节,高位补0        ,TYPE=4X",
    "5-除去校验位,取低位5字节                ,TYPE=5X",
};

namespace {

// How many of the low data bytes (D5 upwards) make the card number, by method
// (row) and reader format (column: 26, 36, 44, 34 bits). 0: method 0 rebuilds
// the reader's whole Wiegand frame, parity bits included, instead.
constexpr int kLowBytes[kCodeTypeCount][kCardTypeCount] = {
    {0, 0, 5, 0},  // 0: all bits, check bits included
    {3, 3, 5, 4},  // 1: the data bits; 36 bits gives only D3..D5 here
    {2, 2, 2, 2},  // 2: low 2 bytes
    {3, 3, 3, 3},  // 3: low 3 bytes
    {3, 3, 4, 4},  // 4: low 4 bytes, as far as the format carries them
    {3, 3, 5, 4},  // 5: low 5 bytes, likewise
};

int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bits set in value, modulo 2.
unsigned ParityOf(std::uint64_t value) {
  return static_cast<unsigned>(std::popcount(value)) & 1u;
}

std::string Hex10(std::uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%010llX", static_cast<unsigned long long>(value));
  return text;
}

// D(first+1) .. D(first+count) as one number, D1 side most significant.
std::uint64_t DataBytes(const IssuerData& data, int first, int count) {
  std::uint64_t value = 0;
  for (int i = first; i < first + count; ++i) value = (value << 8) | data.d[i];
  return value;
}

}  // namespace

std::uint8_t IssuerCheckByte(const IssuerData& data) {
  std::uint8_t check = data.type;
  for (std::uint8_t byte : data.d) check ^= byte;
  return check;
}

bool ParseIssuerLine(std::string_view line, IssuerData& data) {
  std::string_view text = line;
  if (std::size_t tilde = line.find('~'); tilde != std::string_view::npos) {
    text = line.substr(tilde + 1, 16);
  }
  if (text.size() < 14) return false;
  // The issuer sends uppercase hex only; any other character means the line is
  // not one of its card lines, whatever the check byte happens to say.
  std::uint8_t bytes[7];
  for (int i = 0; i < 7; ++i) {
    int high = UpperHexValue(text[2 * i]);
    int low = UpperHexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  IssuerData parsed;
  parsed.type = bytes[0];
  for (int i = 0; i < 5; ++i) parsed.d[i] = bytes[1 + i];
  if (IssuerCheckByte(parsed) != bytes[6]) return false;
  data = parsed;
  return true;
}

std::uint32_t WiegandFrame26(std::uint32_t data24) {
  data24 &= 0xFFFFFF;
  unsigned even = ParityOf(data24 >> 12);
  unsigned odd = 1u ^ ParityOf(data24 & 0xFFF);
  return (even << 25) | (data24 << 1) | odd;
}

std::uint64_t WiegandFrame34(std::uint32_t data32) {
  std::uint64_t even = ParityOf(data32 >> 16);
  std::uint64_t odd = 1u ^ ParityOf(data32 & 0xFFFF);
  return (even << 33) | (std::uint64_t{data32} << 1) | odd;
}

std::uint64_t WiegandFrame36(std::uint32_t data32) {
  // The 34 data bits are the 32 of the card and two zero bits; each parity
  // covers 17 of them, so the split falls one bit into the third byte.
  std::uint64_t odd_first = 1u ^ ParityOf(data32 >> 15);
  std::uint64_t even_last = ParityOf(data32 & 0x7FFF);
  return (odd_first << 35) | (std::uint64_t{data32} << 3) | even_last;
}

std::string CardNumberFromData(const IssuerData& data, CardType card_type, CodeType code_type) {
  if (card_type < 0 || card_type >= kCardTypeCount || code_type < 0 ||
      code_type >= kCodeTypeCount) {
    return {};
  }
  int low_bytes = kLowBytes[code_type][card_type];
  if (low_bytes > 0) return Hex10(DataBytes(data, 5 - low_bytes, low_bytes));
  switch (card_type) {
    case kCardType26Bit:
      return Hex10(WiegandFrame26(static_cast<std::uint32_t>(DataBytes(data, 2, 3))));
    case kCardType36Bit:
      return Hex10(WiegandFrame36(static_cast<std::uint32_t>(DataBytes(data, 1, 4))));
    default:
      return Hex10(WiegandFrame34(static_cast<std::uint32_t>(DataBytes(data, 1, 4))));
  }
}

int DecodeIssuerLine(std::string_view line, CardType card_type, CodeType code_type,
                     std::string& card_number) {
  IssuerData data;
  if (!ParseIssuerLine(line, data)) return -1;
  std::string number = CardNumberFromData(data, card_type, code_type);
  if (number.empty()) return -1;
  card_number = std::move(number);
  return 0;
}

bool CutIssuerLine(std::string& text, std::string& line) {
  // Position 15 (1-based) is index 14.
  for (std::size_t cr = text.find('\r', 14); cr != std::string::npos;
       cr = text.find('\r', cr + 1)) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') {
      line = text.substr(0, cr + 1);
      text.erase(0, cr + 2);
      return true;
    }
  }
  return false;
}

}  // namespace rt8100
