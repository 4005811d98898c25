// The segment read-backs against a scripted link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/readout/segment_reads.h"
#include "support/scripted_link.h"
#include "support/status_host.h"

namespace rt8100::test {
namespace {

std::string Week(const std::string& first) {
  return first + std::string(40, 'F');
}

TEST(SegmentReads, WeekTableLinesAndSelectors) {
  Scripted s;
  s.Reply(Week("00002359"));
  s.Reply("", 4);  // group 1, Tuesday refused
  for (int i = 2; i < 112; ++i) s.Reply(Week("08301745"));
  StatusHost host;
  EXPECT_EQ(jobs::ReadAllWeekSegments(s.link, host), 0);
  const auto log = host.Log();
  ASSERT_EQ(log.size(), 1u + 112u + 1u);
  EXPECT_EQ(log[0], "  读取星期准进时段");
  EXPECT_EQ(log[1],
            "  第1组 星期1 成功:00:00->23:59；FF:FF->FF:FF；FF:FF->FF:FF；FF:FF->FF:FF；"
            "FF:FF->FF:FF；FF:FF->FF:FF；");
  EXPECT_EQ(log[2], "  第1组 星期2 失败");
  const std::string last = "  第16组 星期7 成功:08:30->17:45；";
  EXPECT_EQ(log[112].substr(0, last.size()), last);
  EXPECT_EQ(log[113], " ");
  EXPECT_EQ(s.Sent(0), "4A:F2EB0001");
  EXPECT_EQ(s.Sent(111), "4A:F2EB0F07");
  EXPECT_EQ(host.event_rounds, 112);
}

TEST(SegmentReads, WorkdayAndNonWorkdayLines) {
  const std::string four = "0800120013301800" + std::string(16, 'F');
  const std::string four_text = "08:00->12:00；13:30->18:00；FF:FF->FF:FF；FF:FF->FF:FF；";
  {
    Scripted s;
    s.Reply(four);
    s.Reply(four.substr(0, 24));  // short reply: -3
    s.Reply(four);
    s.Reply(four);
    StatusHost host;
    jobs::ReadAllWorkdaySegments(s.link, host);
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"  读取工作日准进时段", "  第1组:" + four_text,
                                                    "  第2组 失败", "  第3组:" + four_text,
                                                    "  第4组:" + four_text, ""}));
    EXPECT_EQ(s.Sent(3), "4A:F2E304");
  }
  for (bool ok : {true, false}) {
    Scripted s;
    if (ok) s.Reply(four);
    StatusHost host;
    EXPECT_EQ(jobs::ReadAllNonWorkdaySegments(s.link, host), ok ? 0 : -1);
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"  读取非工作日准进时段",
                                                    ok ? "  成功：" + four_text : "  失败", " "}));
    EXPECT_EQ(s.Sent(), "4A:F2E401");
  }
}

// A controller that does not answer cannot hold the reader: once the host
// stops (the link closed), the reader ends before its next transaction and
// writes nothing more, not even its closing line.
TEST(SegmentReads, StopEndsBeforeTheNextTransaction) {
  struct Reader {
    const char* name;
    CommandResult (*read)(Link&, jobs::JobHost&);
    std::size_t stop_at;
  };
  for (const Reader& reader : {Reader{"week", jobs::ReadAllWeekSegments, 5},
                               Reader{"workday", jobs::ReadAllWorkdaySegments, 3},
                               Reader{"non-workday", jobs::ReadAllNonWorkdaySegments, 1}}) {
    SCOPED_TRACE(reader.name);
    Scripted s;  // no replies: every read fails as on a silent line
    StatusHost host;
    host.on_events = [&](int pass) {
      if (static_cast<std::size_t>(pass) == reader.stop_at) host.running = false;
    };
    EXPECT_EQ(reader.read(s.link, host), reader.stop_at > 1 ? -1 : 0);
    EXPECT_EQ(s.transport.frames.size(), reader.stop_at - 1);
    EXPECT_EQ(host.Log().size(), reader.stop_at);  // heading and one line per read
  }
}

}  // namespace
}  // namespace rt8100::test
