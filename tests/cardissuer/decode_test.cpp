// Issuer lines to card numbers, and the cutting of lines out of the input.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cardissuer/card_number.h"

namespace rt8100 {
namespace {

// Card numbers by method (row 0..5) and reader format (column: 26, 36, 44,
// 34 bits, the CardType values 0..3).
using NumberTable = std::array<std::array<const char*, 4>, 6>;

struct TableCase {
  const char* line;
  NumberTable numbers;
};

const TableCase kTableCases[] = {
    // The first worked example: type 30, D1..D5 = 00 00 12 34 56.
    {"~30000012345640\r",
     {{{"00002468AC", "080091A2B1", "0000123456", "00002468AC"},
       {"0000123456", "0000123456", "0000123456", "0000123456"},
       {"0000003456", "0000003456", "0000003456", "0000003456"},
       {"0000123456", "0000123456", "0000123456", "0000123456"},
       {"0000123456", "0000123456", "0000123456", "0000123456"},
       {"0000123456", "0000123456", "0000123456", "0000123456"}}}},
    // The second: D1..D5 = 00 89 AB CD EF; the parity bits come out the other way.
    {"~300089ABCDEF30\r",
     {{{"0003579BDF", "044D5E6F79", "0089ABCDEF", "0113579BDF"},
       {"0000ABCDEF", "0000ABCDEF", "0089ABCDEF", "0089ABCDEF"},
       {"000000CDEF", "000000CDEF", "000000CDEF", "000000CDEF"},
       {"0000ABCDEF", "0000ABCDEF", "0000ABCDEF", "0000ABCDEF"},
       {"0000ABCDEF", "0000ABCDEF", "0089ABCDEF", "0089ABCDEF"},
       {"0000ABCDEF", "0000ABCDEF", "0089ABCDEF", "0089ABCDEF"}}}},
    // No zero data byte, so that D1 and D2 show where they are taken; both
    // 34-bit parity bits 1, both 36-bit ones 0.
    {"~5A123456789AC8\r",
     {{{"0002ACF134", "01A2B3C4D0", "123456789A", "0268ACF135"},
       {"000056789A", "000056789A", "123456789A", "003456789A"},
       {"000000789A", "000000789A", "000000789A", "000000789A"},
       {"000056789A", "000056789A", "000056789A", "000056789A"},
       {"000056789A", "000056789A", "003456789A", "003456789A"},
       {"000056789A", "000056789A", "123456789A", "003456789A"}}}},
};

TEST(DecodeIssuerLine, EveryFormatAndMethod) {
  for (const TableCase& c : kTableCases) {
    for (CodeType method = 0; method < kCodeTypeCount; ++method) {
      for (CardType format = 0; format < kCardTypeCount; ++format) {
        SCOPED_TRACE(std::string(c.line, 15) + " format " + std::to_string(format) + " method " +
                     std::to_string(method));
        std::string number;
        ASSERT_EQ(DecodeIssuerLine(c.line, format, method, number), 0);
        EXPECT_EQ(number, c.numbers[method][format]);
      }
    }
  }
}

TEST(DecodeIssuerLine, WhereTheCardDataIsFound) {
  struct Case {
    const char* line;
    const char* number;  // 44-bit, method 1: D1..D5 as received
  };
  const Case cases[] = {
      {"~30000012345640\r", "0000123456"},
      {"noise~30000012345640\r", "0000123456"},            // text before the "~"
      {"~30000012345640XY\r", "0000123456"},               // characters after the 14th
      {"~30000012345640", "0000123456"},                   // no carriage return at all
      {"30000012345640\r", "0000123456"},                  // no "~": the line as it stands
      {"~300089ABCDEF30~30000012345640\r", "0089ABCDEF"},  // the first "~" counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string number;
    ASSERT_EQ(DecodeIssuerLine(c.line, kCardType44Bit, 1, number), 0);
    EXPECT_EQ(number, c.number);
  }
}

TEST(DecodeIssuerLine, RefusesWhatIsNoCardLine) {
  struct Case {
    const char* line;
    CardType format;
    CodeType method;
  };
  const Case cases[] = {
      {"~30000012345641\r", 2, 3},  // check byte off by one
      {"~30000012345660\r", 2, 3},  // check byte of other data
      {"~300000123456\r", 2, 3},    // too short
      {"~3000001234564", 2, 3},     // 13 characters
      {"", 2, 3},
      {"~", 2, 3},
      // Lowercase hex: read leniently ('a' as 42) this line passes its check
      // and would give the card number 00001234ab.
      {"~3000001234abDD\r", 2, 3},
      {"~30000012345G40\r", 2, 3},  // not a hex digit
      {"~30000012345640\r", 4, 3},  // format out of range
      {"~30000012345640\r", -1, 3},
      {"~30000012345640\r", 2, 6},  // method out of range
      {"~30000012345640\r", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + std::to_string(c.format) + "/" +
                 std::to_string(c.method));
    std::string number = "unchanged";
    EXPECT_EQ(DecodeIssuerLine(c.line, c.format, c.method, number), -1);
    EXPECT_EQ(number, "unchanged");
  }
}

TEST(CardTypeItems, TextsOfTheLists) {
  EXPECT_EQ(kCardTypeItems[kInitialCardType], "2-支持44BIT");
  EXPECT_EQ(kCardTypeItems[kCardType34Bit], "3-支持34BIT");
  EXPECT_EQ(kCodeTypeItems[0], "0-全部BIT作为卡片编号,不足5字节,高位补0 ,TYPE=0X ");
  EXPECT_EQ(kCodeTypeItems[kInitialCodeType], "3-除去校验位,取低位3字节,高位补0        ,TYPE=3X");
}

// Feeds the reads one after the other, cutting at most one line after each
// (one press of the button per read), then cuts what is left.
struct CutCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines_per_read;  // "" where that read completes none
  std::vector<std::string> lines_after;     // cut from the rest, oldest first
  std::string rest;
};

TEST(CutIssuerLine, LinesComeOutOnePerReadOldestFirst) {
  const std::string a = "~30000012345640\r";
  const std::string b = "~300089ABCDEF30\r";
  const CutCase cases[] = {
      {"one line", {a + "\n"}, {a}, {}, ""},
      {"split across reads", {"~3000001", "2345640\r", "\n"}, {"", "", a}, {}, ""},
      {"two lines in one read", {a + "\n" + b + "\n"}, {a}, {b}, ""},
      {"line and a half", {a + "\n~3000"}, {a}, {}, "~3000"},
      {"CR without LF", {a, "X\n"}, {"", ""}, {}, a + "X\n"},
      // A pair at position 15 ends a line; one before it does not, so noise
      // with a short line merges into the next line.
      {"CR at position 15", {"~3000001234564\r\n"}, {"~3000001234564\r"}, {}, ""},
      {"CR at position 14", {"~300000123456\r\n"}, {""}, {}, "~300000123456\r\n"},
      {"early pair is no end", {"~12\r\n" + a + "\n"}, {"~12\r\n" + a}, {}, ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string line;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      text += c.reads[i];
      line.clear();
      EXPECT_EQ(CutIssuerLine(text, line), !c.lines_per_read[i].empty()) << "read " << i;
      EXPECT_EQ(line, c.lines_per_read[i]) << "read " << i;
    }
    for (const std::string& expected : c.lines_after) {
      ASSERT_TRUE(CutIssuerLine(text, line));
      EXPECT_EQ(line, expected);
    }
    line = "kept";
    EXPECT_FALSE(CutIssuerLine(text, line));
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(text, c.rest);
  }
}

}  // namespace
}  // namespace rt8100
