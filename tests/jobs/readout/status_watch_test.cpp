// The monitoring loop against a scripted link: one pass per form and reply,
// the event and report lines, and how the loop stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/readout/status_watch.h"
#include "support/scripted_link.h"
#include "support/status_host.h"

namespace rt8100::test {
namespace {

using jobs::StatusForm;

TEST(StatusWatch, OnePassPerFormAndReply) {
  const std::vector<std::string> kTwoByteList = {
      "V:工作状态字:0AH",   "V:线路状态字:18H",       "V:",
      "V:工作状态：正常",   "V:门锁继电器状态：加电", "V:门开关监视：关",
      "V:手动开门键：松开", "V:门状态：开启",         "V:胁迫报警：开启"};
  struct Case {
    const char* name;
    StatusForm form;
    std::string info;
    int rtn;
    std::string sent;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"two-byte form, no event line, duress shown", StatusForm::kTwoByte, "0A18", 0, "4A:F2 E7 00",
       [&] {
         std::vector<std::string> v = {"CLEAR"};
         v.insert(v.end(), kTwoByteList.begin(), kTwoByteList.end());
         return v;
       }()},
      {"three-byte form: event byte to the log, event words to the list",
       StatusForm::kThreeByte,
       "01020C",
       0,
       "4A:F2 E7 03",
       {"CLEAR", "V:工作状态字:01H", "V:线路状态字:02H", "L:事件状态字:0CH", "V:事件:超时未关门",
        "V:", "V:工作状态：报警", "V:门锁继电器状态：断电", "V:门开关监视：关",
        "V:手动开门键：按下", "V:门状态：关闭"}},
      {"three-byte form, a code that names no event",
       StatusForm::kThreeByte,
       "040005",
       0,
       "4A:F2 E7 03",
       {"CLEAR", "V:工作状态字:04H", "V:线路状态字:00H", "L:事件状态字:05H",
        "V:", "V:工作状态：正常", "V:门锁继电器状态：断电", "V:门开关监视：开",
        "V:手动开门键：松开", "V:门状态：关闭"}},
      {"reply of the other form's length",
       StatusForm::kTwoByte,
       "0A180C",
       0,
       "4A:F2 E7 00",
       {"CLEAR", "L:读取监控状态失败"}},
      {"controller refuses",
       StatusForm::kThreeByte,
       "",
       4,
       "4A:F2 E7 03",
       {"CLEAR", "L:读取监控状态失败"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.Reply(c.info, c.rtn);
    StatusHost host;
    const CommandResult r = jobs::WatchStatusPass(s.link, host, host, c.form);
    EXPECT_EQ(r == 0, c.seen.size() > 2);
    EXPECT_EQ(s.Sent(), Hex(c.sent));
    EXPECT_EQ(host.seen, c.seen);
  }
}

TEST(StatusWatch, EventWords) {
  const std::vector<std::pair<int, std::string>> cases = {{1, "事件:合法卡"},
                                                          {2, "事件:出门按钮"},
                                                          {3, "事件:远程开门"},
                                                          {8, "事件:钥匙开门"},
                                                          {9, "事件:门非正常打开"},
                                                          {10, "事件:非法卡"},
                                                          {11, "事件:超时未开门"},
                                                          {12, "事件:超时未关门"},
                                                          {0, ""},
                                                          {4, ""},
                                                          {7, ""},
                                                          {13, ""},
                                                          {255, ""}};
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(jobs::EventLine(static_cast<std::uint8_t>(code)), text) << code;
  }
}

TEST(StatusWatch, ReportNamesEveryBit) {
  EXPECT_EQ(jobs::StatusReportLines(0x0F, 0x1E),
            (std::vector<std::string>{"读取监控状态:", "工作状态字:0FH", "线路状态字:1EH",
                                      "  工作状态：报警", "  门锁继电器状态：加电",
                                      "  门开关监视：开", "  红外监视：开", "  手动开门键：按下",
                                      "  红外监视器：报警", "  门状态：开启", "  胁迫报警：开启"}));
  EXPECT_EQ(jobs::StatusReportLines(0x00, 0xE1),
            (std::vector<std::string>{"读取监控状态:", "工作状态字:00H", "线路状态字:E1H",
                                      "  工作状态：正常", "  门锁继电器状态：断电",
                                      "  门开关监视：关", "  红外监视：关", "  手动开门键：松开",
                                      "  红外监视器：正常", "  门状态：关闭"}));
}

// The loop ends at the first check after the stop, and a stop that arrives
// while events run leads to no further transaction.
TEST(StatusWatch, LoopStopsWithoutAnotherTransaction) {
  Scripted s;
  for (int i = 0; i < 10; ++i) s.Reply("0000");
  StatusHost host;
  host.on_events = [&](int pass) {
    if (pass == 4) host.running = false;  // "停止" pressed before the fourth read
  };
  EXPECT_EQ(jobs::WatchStatus(s.link, host, host), 0);
  EXPECT_EQ(s.transport.frames.size(), 3u);
  EXPECT_EQ(host.results, (std::vector<CommandResult>{0, 0, 0}));
  EXPECT_EQ(host.event_rounds, 4);
}

TEST(StatusWatch, PassCountFormAndAddress) {
  Scripted s;
  s.Reply("000000");  // three bytes where two were asked for
  s.Reply("000000");
  s.Reply("000000");
  StatusHost host;
  // The operator switches to the three-byte form after the first pass.
  host.on_events = [&](int pass) {
    host.form = pass == 1 ? StatusForm::kTwoByte : StatusForm::kThreeByte;
  };
  EXPECT_EQ(jobs::WatchStatus(s.link, host, host, 2), 0);  // the last pass's result
  ASSERT_EQ(s.transport.frames.size(), 2u);
  EXPECT_EQ(s.Sent(0), "4A:F2E700");
  EXPECT_EQ(s.Sent(1), "4A:F2E703");
  // Group 3, ID 7 from the host: ADR 07, CID1 83.
  EXPECT_EQ(s.transport.frames[1].substr(3, 4), "0783");
  EXPECT_EQ(host.results, (std::vector<CommandResult>{-3, 0}));
  EXPECT_EQ(host.Log(), (std::vector<std::string>{"读取监控状态失败", "事件状态字:00H"}));
}

// A host whose link has gone reports Running() false: the failing pass logs
// one line and the loop ends instead of failing at full speed.
TEST(StatusWatch, ClosedLinkEndsAfterOneFailureLine) {
  Scripted s;
  s.Reply("0000");
  s.Reply("0000");  // the third read finds no reply: the link is gone
  StatusHost host;
  bool link_open = true;
  host.on_events = [&](int) {
    if (s.transport.frames.size() >= 3) link_open = false;
    host.running = link_open;
  };
  const CommandResult r = jobs::WatchStatus(s.link, host, host);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(s.transport.frames.size(), 3u);
  EXPECT_EQ(host.Log(), std::vector<std::string>{"读取监控状态失败"});
}

}  // namespace
}  // namespace rt8100::test
