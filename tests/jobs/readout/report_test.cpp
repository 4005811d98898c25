// The access-parameter report over a scripted transport, and the small texts
// of the parameter logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/readout/parameter_report.h"
#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

using Lines = std::vector<std::string>;

TEST(ParameterTexts, Seconds) {
  struct Case {
    int tenths;
    const char* shortest;
    const char* fixed;
  };
  // The value is cut to one byte before the conversion: 300 - 256 = 44 tenths, hence 4.4 where 30
  // might be expected.
  for (const Case& c : {Case{0, "0", "0.0"}, Case{1, "0.1", "0.1"}, Case{5, "0.5", "0.5"},
                        Case{10, "1", "1.0"}, Case{25, "2.5", "2.5"}, Case{100, "10", "10.0"},
                        Case{255, "25.5", "25.5"}, Case{300, "4.4", "4.4"}}) {
    SCOPED_TRACE(c.tenths);
    EXPECT_EQ(jobs::SecondsText(c.tenths), c.shortest);
    EXPECT_EQ(jobs::SecondsFixed(c.tenths), c.fixed);
  }
}

TEST(ParameterTexts, HolidayLineShowsWhatArrivedAndNothingInvented) {
  struct Case {
    int count;
    std::string text;
    std::string line;
  };
  for (const Case& c : {
           // An entry takes four digits, month then day, with no separator. In the last case
           // "100112" fills entry one with 1001, leaves entry two a month without a day, and gives
           // entry three neither.
           Case{0, "", "  节假日："},
           Case{2, "10011225", "  节假日：10月01日；12月25日；"},
           // More entries than the count: only the counted ones.
           Case{1, "10011225", "  节假日：10月01日；"},
           // A count above what arrived: the missing entries stay empty.
           Case{3, "100112", "  节假日：10月01日；12月日；月日；"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jobs::HolidayLine(c.count, c.text), c.line);
  }
  // Beyond 75 holidays every one still shows.
  std::string many;
  for (int i = 0; i < 80; ++i) many += "0101";
  const std::string line = jobs::HolidayLine(80, many);
  // The sizes are UTF-8 bytes, which works because all 80 entries have the same length.
  EXPECT_EQ(line.size(), std::string("  节假日：").size() + 80 * std::string("01月01日；").size());
}

// Runs the report over the queued replies; returns its lines.
Lines Report(Scripted& s, CommandResult* result = nullptr, CommandResult* words = nullptr) {
  // The callback fills this local while the report runs, so the lines come back in the order they
  // were written.
  Lines lines;
  const CommandResult r = jobs::AccessParameterReport(
      s.link, s.address, [&lines](const std::string& l) { lines.push_back(l); }, words);
  if (result != nullptr) *result = r;
  return lines;
}

// These lines follow from a first reply that starts with byte 00, as it does in both tests that
// use them.
const Lines kWordOneDefaults = {
    "  控制字一：0",
    "    门开关监控：关闭",
    "    开门状态门开关感应器为：闭路",
    "    红外线监控：关闭",
    "    报警状态红外感应器为：闭路",
    "    门锁关闭方式：自动锁上",
    "    刷卡后输入用户密码：不需要",
    "    手动按键开门：允许",
    "    <ENT>键开门：禁止",
};

TEST(AccessParameterReport, FullReport) {
  Scripted s;
  // Word one 0, relay 0.5 s, open wait 10 s, alarm 2 s, reader 0x32; words 2 and 3.
  s.Reply("0005641432");
  // Replies are used up in the order queued, so this one answers the second command. Its bytes
  // 0x0B and 0x5A are the 11 and 90 printed below.
  s.Reply("0B5A");
  // Starts at a value the report is not expected to return, so the 0 checked later must have been
  // written by the call.
  CommandResult result = -9;
  const Lines lines = Report(s, &result);
  // The times arrive in tenths of a second: 0x05 is 5, shown as 0.5; 0x64 is 100, shown as 10;
  // 0x14 is 20, shown as 2.
  Lines expected = {"  读取门禁参数：", "    继电器执行时间：0.5秒", "    开门等待进入时间：10秒",
                    "    报警确认时间：2秒", " "};
  expected.insert(expected.end(), kWordOneDefaults.begin(), kWordOneDefaults.end());
  const Lines rest = {
      " ",
      "  控制字二：11",
      "    ALARM输出在报警时：开路",
      "    “紧急事件”输入MDIN与GND闭合时：闭门，任何卡不响应",
      "    个人ID号＋密码开门：允许",
      " ",
      "  控制字三：90",
      "    主体（第一头）密码检验：不需要",
      "    分体（第二头）密码检验：需要",
      "    刷卡后加密码的时间限制：始终需要",
      "    反胁迫密码输入时：报警",
      "    有效期：不检查",
      "    准进时段：检查",
      "    门常开时段限制：有效",
      "    门常闭时段限制：无效",
      " ",
      "  感应卡的种类:44BIT；卡片编号的获取方法:除去校验位,取低位3字节,高位补0          ,TYPE=3X",
      " ",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines, expected);
  // Asserted rather than expected, because the checks below index both frames.
  ASSERT_EQ(s.transport.frames.size(), 2u);
  EXPECT_EQ(s.Sent(0), "4A:F2E800");
  EXPECT_EQ(s.Sent(1), "4A:F2EC");
}

TEST(AccessParameterReport, Failures) {
  {
    SCOPED_TRACE("parameters refused: the failure line, a line of one space, nothing sent after");
    Scripted s;
    s.Reply("", 7);
    CommandResult result = 0;
    // The call inside this check also fills result, so the code must be examined after it.
    EXPECT_EQ(Report(s, &result), (Lines{"  读取门禁参数失败", " "}));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(s.transport.frames.size(), 1u);
  }
  {
    SCOPED_TRACE("control words refused: words two and three dropped without a line");
    Scripted s;
    s.Reply("000A641464");  // reader 0x64: neither part has a text
    s.Reply("", 5);
    CommandResult result = -9, words = -9;
    const Lines lines = Report(s, &result, &words);
    EXPECT_EQ(result, 0);
    // The second command's code comes back only through words; the report itself still returns 0.
    EXPECT_EQ(words, 5);
    Lines expected = {"  读取门禁参数：", "    继电器执行时间：1秒", "    开门等待进入时间：10秒",
                      "    报警确认时间：2秒", " "};
    // Word one and the reader byte both came with the first reply, so their lines survive the
    // refusal of the second command.
    expected.insert(expected.end(), kWordOneDefaults.begin(), kWordOneDefaults.end());
    expected.insert(expected.end(), {" ", "  感应卡的种类:；卡片编号的获取方法:", " "});
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace rt8100::test
