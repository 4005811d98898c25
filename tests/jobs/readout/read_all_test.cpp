// The read-all job against the in-process simulator.
#include <gtest/gtest.h>

#include <algorithm>

#include "job_fixture.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/read_all.h"
#include "sim/demo.h"

namespace rt8100::test {
namespace {

// Commands of a run without users: pointers, report (2), workday groups (4),
// day sets (5), week groups (112), holidays and rest days (2), user count.
constexpr int kCommandsWithoutUsers = 1 + 2 + 4 + 5 + 112 + 2 + 1;

TEST(ReadAll, DemoControllerFullRun) {
  JobSim s;
  sim::SeedDemo(s.controller(), s.sim.now);
  const jobs::JobOutcome outcome = jobs::ReadAllInformation(s.sim.link, s.host);
  const auto& r = s.controller().records;
  EXPECT_EQ(s.host.lines.front(), "  读取记录信息：iSaveP=" + std::to_string(r.save()) +
                                      " ,iLoadP=" + std::to_string(r.load()) +
                                      ",iMF=" + std::to_string(r.mf()));
  EXPECT_EQ(s.host.lines[1], "");
  EXPECT_EQ(s.host.lines[2], "  读取门禁参数：");
  EXPECT_NE(s.host.Find("  控制字三：16"), -1);
  EXPECT_NE(s.host.Find("  第1组:08:00->18:00；FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；"), -1);
  EXPECT_NE(s.host.Find("  第1组 星期7 成功:FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；"
                        "FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；"),
            -1);
  EXPECT_EQ(s.host.CountPrefix("  成功："), 5);
  EXPECT_EQ(s.host.CountPrefix("  第"), 4 + 112);
  EXPECT_NE(s.host.Find("  读取  节假日数量：8"), -1);
  EXPECT_NE(s.host.Find("  节假日：01月01日；05月01日；05月02日；05月03日；10月01日；10月02日；"
                        "10月03日；12月25日；"),
            -1);
  EXPECT_NE(s.host.Find("  读取  每周休息日：6 ;7"), -1);

  // 36 users stored at positions 1..36 with two emptied: the count says 34,
  // and the two users past position 34 are read too.
  EXPECT_NE(s.host.Find("  读取  用户数量：34"), -1);
  EXPECT_EQ(s.host.CountPrefix("    读取第"), 36);
  EXPECT_NE(s.host.Find("    读取第7位用户信息失败"), -1);
  EXPECT_NE(s.host.Find("    读取第1位用户信息:卡号：0000123450 用户ID：00001001 密码：9462 "
                        "用户类型:40 用户有效期：2099-12-30"),
            -1);
  EXPECT_EQ(s.host.CountPrefix("    读取第36位用户信息:卡号：00A1B2C333"), 1);
  EXPECT_EQ(s.host.lines.back(), "");
  // Empty positions are normal after deletions, not failures.
  EXPECT_TRUE(outcome.Clean());
  // Positions 1..36 and the 37th that answers "past the last user".
  EXPECT_EQ(s.frames(), kCommandsWithoutUsers + 37);
}

TEST(ReadAll, NoUsers) {
  JobSim s;
  const jobs::JobOutcome outcome = jobs::ReadAllInformation(s.sim.link, s.host);
  const auto& l = s.host.lines;
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "  读取  用户数量：0");
  EXPECT_EQ(l.back(), "");
  EXPECT_EQ(s.host.CountPrefix("    读取第"), 0);
  EXPECT_TRUE(outcome.Clean());
}

TEST(ReadAll, StopDuringWorkdayGroups) {
  JobSim s;
  s.host.stop_after = [](const std::string& l) { return l.rfind("  第2组:", 0) == 0; };
  const jobs::JobOutcome outcome = jobs::ReadAllInformation(s.sim.link, s.host);
  const auto& l = s.host.lines;
  ASSERT_EQ(s.host.CountPrefix("  第2组:"), 1);
  EXPECT_EQ(s.host.CountPrefix("  第3组"), 0);
  // Groups 3 and 4 skipped, the workday block closed with its empty line;
  // nothing after it is read or written: no day set, no week, steps 4 and 5
  // skipped.
  const int group2 = static_cast<int>(
      std::find_if(l.begin(), l.end(), [](auto& x) { return x.rfind("  第2组:", 0) == 0; }) -
      l.begin());
  const std::vector<std::string> tail(l.begin() + group2 + 1, l.end());
  EXPECT_EQ(tail, std::vector<std::string>{""});
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(s.frames(), 1 + 2 + 2);
}

TEST(ReadAll, FailureLines) {
  JobSim s;
  sim::SeedDemo(s.controller(), s.sim.now);
  // Record pointers, one week day, the holidays and user position 2 unanswered.
  s.dropping.dropped = {"F2E1", "F2EB0302", "F2EA", "F2E60200"};
  const jobs::JobOutcome outcome = jobs::ReadAllInformation(s.sim.link, s.host);
  EXPECT_EQ(s.host.lines[0], "  读取记录信息失败" + ResultCodeText(-1));
  EXPECT_EQ(s.host.lines[1], "");
  EXPECT_NE(s.host.Find("  第4组 星期2 失败"), -1);
  EXPECT_NE(s.host.Find("  读取节假日失败！"), -1);
  EXPECT_NE(s.host.Find("    读取第2位用户信息失败"), -1);
  EXPECT_EQ(outcome.failures, 4);
  EXPECT_FALSE(outcome.stopped);
}

TEST(ReadAll, UserReadsPastTheCountEndAtTheFirstOtherFailure) {
  JobSim s;
  sim::SeedDemo(s.controller(), s.sim.now);
  s.dropping.dropped = {"F2E62300"};  // position 35, past the count of 34
  const jobs::JobOutcome outcome = jobs::ReadAllInformation(s.sim.link, s.host);
  EXPECT_EQ(s.host.lines[s.host.lines.size() - 2], "    读取第35位用户信息失败");
  EXPECT_EQ(s.host.CountPrefix("    读取第36位"), 0);
  EXPECT_EQ(outcome.failures, 1);
}

TEST(ReadAll, ShortLayoutLeavesUndeliveredFieldsEmpty) {
  sim::ControllerSettings settings;
  settings.user_layout = sim::UserLayout::kShort;
  JobSim s(settings);
  sim::SeedDemo(s.controller(), s.sim.now);
  jobs::ReadAllInformation(s.sim.link, s.host);
  // The short layout carries the low six digits of card and ID only.
  EXPECT_NE(s.host.Find("    读取第2位用户信息:卡号：0000123451 用户ID：00001002 密码： 用户类型: "
                        "用户有效期："),
            -1);
}

TEST(ReadAll, SecondRunAppends) {
  JobSim s;
  jobs::ReadAllInformation(s.sim.link, s.host);
  const std::size_t first = s.host.lines.size();
  jobs::ReadAllInformation(s.sim.link, s.host);
  EXPECT_EQ(s.host.lines.size(), 2 * first);
  EXPECT_EQ(s.host.clears, 0);
}

// A stop raised while an exchange of the segment step runs costs that
// exchange only, in read-all and in the initialisation alike, wherever in
// the step it falls: the workday groups, the day sets, the week days. (The
// host clears its flag on the line that reports the exchange in flight.)
TEST(SegmentStep, AStopCostsAtMostTheExchangeInFlight) {
  const std::string four = "  00:00->23:59  FF:FF->FF:FF  FF:FF->FF:FF  FF:FF->FF:FF";
  const struct {
    const char* name;
    bool initialise;
    std::string stop_line;  // its beginning
  } cases[] = {
      {"read-all, workday group 2", false, "  第2组:"},
      {"read-all, the non-workday set", false, "  成功："},
      {"read-all, week group 1 Wednesday", false, "  第1组 星期3 成功:"},
      {"initialise, workday group 2", true, "    第 2 组:"},
      {"initialise, the non-workday set", true, "  " + four + "  成功!"},
      {"initialise, week group 1 Wednesday", true, "    第 1组,星期 3 :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobSim s;
    int frames_at_stop = -1;
    s.host.stop_after = [&](const std::string& line) {
      if (frames_at_stop >= 0) return true;
      if (line.rfind(c.stop_line, 0) != 0) return false;
      frames_at_stop = s.frames();
      return true;
    };
    const jobs::JobOutcome outcome = c.initialise
                                         ? jobs::InitialiseController(s.sim.link, s.host, {})
                                         : jobs::ReadAllInformation(s.sim.link, s.host);
    ASSERT_GT(frames_at_stop, 0);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(s.frames(), frames_at_stop);
  }
}

}  // namespace
}  // namespace rt8100::test
