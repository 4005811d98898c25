// The initialisation job against the in-process simulator.
#include <gtest/gtest.h>

#include <regex>

#include "job_fixture.h"
#include "jobs/readout/controller_init.h"
#include "sim/demo.h"

namespace rt8100::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the whole initialisation against a simulated controller in the same process and checks
// three things: the log line by line, the number of frames sent and the configuration the
// controller ends up with. Each test builds its own JobSim, whose host records the lines and can
// stop the job and whose transport counts the frames. The two constants below spell out a day's
// segments as the log prints them, the first open all day and the others unused.
const std::string kFour = "  00:00->23:59  FF:FF->FF:FF  FF:FF->FF:FF  FF:FF->FF:FF";
const std::string kSix = kFour + "  FF:FF->FF:FF  FF:FF->FF:FF";

// The end is clamped, so a log that is too short fails the comparison instead of being read past
// its end. The start is not clamped: from must not exceed the size of l.
Lines Slice(const Lines& l, std::size_t from, std::size_t n) {
  return Lines(l.begin() + static_cast<long>(from),
               l.begin() + static_cast<long>(std::min(l.size(), from + n)));
}

TEST(Initialise, FullRunOnDemoController) {
  JobSim s;
  sim::SeedDemo(s.controller(), s.sim.now);
  // A leftover line shows that the job clears the log first; otherwise every index below would be
  // off by one.
  s.host.lines = {"left from an earlier run"};
  const jobs::JobOutcome outcome = jobs::InitialiseController(s.sim.link, s.host, {});
  const Lines& l = s.host.lines;
  EXPECT_EQ(s.host.clears, 1);
  ASSERT_GT(l.size(), 40u);
  EXPECT_EQ(Slice(l, 0, 2), (Lines{" 权限确认成功", ""}));
  // Only the shape is checked, because the line carries a date and time.
  EXPECT_TRUE(std::regex_match(
      l[2], std::regex(" 设置  日期：\\d{4}-\\d\\d-\\d\\d 时间：\\d\\d:\\d\\d:\\d\\d")))
      << l[2];
  EXPECT_EQ(Slice(l, 3, 27),
            (Lines{
                "",
                " 删除所有记录：成功！",
                "",
                "    设定继电器执行时间：0.1 秒",
                "    设定开门等待时间：10.0 秒",
                "    设定红外报警确认延时：2.0 秒",
                "    设定开启红外监控后的等待延时：5.0 秒",
                " ",
                "    设定安防报警的驱动延时：2.0 秒",
                " ",
                "  设置第一控制字：0",
                " ",
                "  设置第二控制字：8",
                " ",
                "  设置第三控制字：0",
                " ",
                " 设置感应卡的种类:26BIT；卡片编号的获取方法:除去校验位,取低位3字节,高位补0",
                "",
                " 删除所有用户成功",
                "",
                " 删除所有节假日成功！",
                "",
                "  设定每周固定休息日：255 ，255 成功",
                "  设定工作日准进时段",
                "    第 1 组:" + kFour + " 成功!",
                "    第 2 组:" + kFour + " 成功!",
                "    第 3 组:" + kFour + " 成功!",
            }));
  EXPECT_EQ(Slice(l, 30, 6),
            (Lines{"    第 4 组:" + kFour + " 成功!", " ", "  设定非工作日准进时段",
                   "  " + kFour + "  成功!", " ", "  设定星期准进时段"}));
  // Group and weekday right-aligned in two columns.
  EXPECT_EQ(l[36], "    第 1组,星期 1 :" + kSix + "  成功!");
  EXPECT_EQ(l[36 + 6], "    第 1组,星期 7 :" + kSix + "  成功!");
  // Week lines start at index 36, seven to a group: group 16, weekday 7 is at 15 * 7 + 6 = 111
  // after it.
  EXPECT_EQ(l[36 + 111], "    第16组,星期 7 :" + kSix + "  成功!");
  EXPECT_EQ(l[36 + 112], " ");
  EXPECT_EQ(l.size(), 36u + 113);
  EXPECT_TRUE(outcome.Clean());
  // Log-on 1, clock 1, records 2, defaults 9, users 1, holidays 1, rest days 1, workday groups 4,
  // non-workday 1 and week segments 16 * 7 = 112 make 133.
  EXPECT_EQ(s.frames(), 133);

  // The controller now holds the defined configuration.
  const sim::Controller& c = s.controller();
  EXPECT_EQ(c.users.Count(), 0);
  EXPECT_TRUE(c.calendar.holidays.empty());
  EXPECT_EQ(c.calendar.rest_days, (std::array<std::uint8_t, 2>{255, 255}));
  // Delays are held in tenths of a second: 1 here is the 0.1 in the log, and 50 below is 5.0.
  EXPECT_EQ(c.parameters.relay_delay, 1);
  EXPECT_EQ(c.parameters.leave_delay, 50);
  EXPECT_EQ(c.parameters.control_word1, 0);
  EXPECT_EQ(c.parameters.control_word2, 8);
  EXPECT_EQ(c.parameters.control_word3, 0);
  EXPECT_EQ(c.parameters.reader_format, 0x30);
  sim::Segments6 whole_day;
  whole_day.fill(0xFF);
  // A segment takes four bytes, start hour and minute, then end hour and minute, with the decimal
  // digits written as hex: 0x23, 0x59 is 23:59. The remaining slots keep 0xFF.
  whole_day[0] = 0x00, whole_day[1] = 0x00, whole_day[2] = 0x23, whole_day[3] = 0x59;
  // Indexes count from zero, so this is group 16, weekday 7, the last segment table sent.
  EXPECT_EQ(c.calendar.week[15][6], whole_day);
  EXPECT_EQ(c.calendar.workday[3][2], 0x23);
}

// The controller is not seeded here, so the two deletions find nothing to delete. They get a
// wording of their own and must not count as failures.
TEST(Initialise, EmptyControllerAnswersAreNotFailures) {
  JobSim s;
  const jobs::JobOutcome outcome = jobs::InitialiseController(s.sim.link, s.host, {});
  EXPECT_NE(s.host.Find(" 用户已为空"), -1);
  EXPECT_NE(s.host.Find(" 节假日为空！"), -1);
  EXPECT_TRUE(outcome.Clean());
}

TEST(Initialise, StopDuringWorkdayGroups) {
  JobSim s;
  // The match is on the start of the line, which is logged once group 2 has been set, so that
  // group's frame is still in the count below.
  s.host.stop_after = [](const std::string& l) { return l.rfind("    第 2 组:", 0) == 0; };
  const jobs::JobOutcome outcome = jobs::InitialiseController(s.sim.link, s.host, {});
  const Lines& l = s.host.lines;
  ASSERT_GE(l.size(), 2u);
  // The workday block closes with its line; nothing after it is set.
  EXPECT_EQ(Slice(l, l.size() - 2, 2), (Lines{"    第 2 组:" + kFour + " 成功!", " "}));
  EXPECT_TRUE(outcome.stopped);
  // Log-on, clock, records (2), defaults (9), users, holidays, rest days
  // and two workday groups.
  EXPECT_EQ(s.frames(), 1 + 1 + 2 + 9 + 1 + 2 + 2);
}

TEST(Initialise, FailedLogOnLetsEveryRefusalReport) {
  JobSim s;
  // A refused log-on does not end the job: it goes on to send the same 133 frames as a good run,
  // and each refusal has to show in its own line.
  const jobs::JobOutcome outcome =
      jobs::InitialiseController(s.sim.link, s.host, {"0000", "000000"});
  const Lines& l = s.host.lines;
  EXPECT_EQ(l[0], " 权限确认失败");
  EXPECT_EQ(l[2], " 设置时间失败");
  EXPECT_EQ(l[4], " 删除所有记录：失败！");
  EXPECT_EQ(Slice(l, 6, 4),
            (Lines{"    设定继电器执行时间：失败", "    设定开门等待时间：失败",
                   "    设定红外报警确认延时：失败", "    设定开启红外监控后的等待延时：失败"}));
  EXPECT_NE(s.host.Find(" 设置感应卡的种类及卡片编号的获取方法:26BIT 失败"), -1);
  EXPECT_NE(s.host.Find(" 删除所有用户：失败！"), -1);
  EXPECT_NE(s.host.Find(" 删除所有节假日失败！"), -1);
  EXPECT_NE(s.host.Find("  设定每周固定休息日：255 ，255 失败"), -1);
  EXPECT_NE(s.host.Find("    第16组,星期 7 :" + kSix + "  失败!"), -1);
  // Every command but the pointer read of the record clearing failed, each with its line.
  EXPECT_EQ(outcome.failures, 132);
  EXPECT_EQ(s.frames(), 133);
}

// Neither run has users or holidays to delete, so both log the same lines; without the clearing
// the second would double the count.
TEST(Initialise, StartingAgainEmptiesTheLog) {
  JobSim s;
  jobs::InitialiseController(s.sim.link, s.host, {});
  const std::size_t once = s.host.lines.size();
  jobs::InitialiseController(s.sim.link, s.host, {});
  EXPECT_EQ(s.host.lines.size(), once);
  EXPECT_EQ(s.host.clears, 2);
}

}  // namespace
}  // namespace rt8100::test
