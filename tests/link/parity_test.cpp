// Parity names and numbers: the command line's words, the operator's words
// and the numbers console.ini keeps must stay in step.
#include <gtest/gtest.h>

#include <string>

#include "link/parity.h"

namespace rt8100 {
namespace {

TEST(ParityNames, EachParityByNumberNameAndChineseWord) {
  const struct {
    Parity parity;
    int number;
    const char* name;
    const char* chinese;
  } rows[] = {
      {Parity::kNone, 0, "none", "无校验"},     {Parity::kOdd, 1, "odd", "奇校验"},
      {Parity::kEven, 2, "even", "偶校验"},     {Parity::kMark, 3, "mark", "标记校验"},
      {Parity::kSpace, 4, "space", "空格校验"},
  };
  ASSERT_EQ(std::size(rows), std::size(kParities));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kParities[r.number], r.parity);  // the port page's order
    EXPECT_EQ(ParityNumber(r.parity), r.number);
    EXPECT_EQ(ParityFromNumber(r.number), r.parity);
    EXPECT_STREQ(ParityName(r.parity), r.name);
    EXPECT_EQ(ParseParity(r.name), r.parity);
    EXPECT_STREQ(ParityChinese(r.parity), r.chinese);
  }
}

TEST(ParityNames, AnythingElseIsRefused) {
  for (const char* text : {"", "None", "EVEN", "n", "high", "none ", "0", "evenodd"}) {
    EXPECT_EQ(ParseParity(text), std::nullopt) << '"' << text << '"';
  }
  for (int number : {-1, 5, 255}) EXPECT_EQ(ParityFromNumber(number), std::nullopt) << number;
}

}  // namespace
}  // namespace rt8100
