// Event record texts, the record journal and the collection job. The job
// runs against the simulator's controller line in-process, through a
// transport that loses replies after the controller has carried out the
// request, so that every case is the same on every run.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/records.h"
#include "jobs/job_host.h"
#include "jobs/records/collection_state.h"
#include "jobs/records/record_collection.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_text.h"
#include "link/link.h"
#include "link/transport.h"
#include "sim/demo.h"
#include "sim/line.h"
#include "support/lossy_line.h"
#include "support/recording_host.h"

namespace rt8100::jobs {
namespace {

using Lines = std::vector<std::string>;

EventRecord Decode(const std::string& info) {
  EventRecord record;
  EXPECT_TRUE(DecodeEventRecord(info, record)) << info;
  return record;
}

// Source, then a fixed date and time, then status and remark.
std::string Info(const std::string& source, const char* status, const char* remark) {
  return source + "20261213104722" + status + remark;
}

const Lines kDoorClear = {"原来门处于关状态", "在规定时间内开门进入",
                          "在开门等待进入延时后,门已正常关闭", "开门进入后,红外监控保持原状态",
                          "红外监视原来是关的"};
const Lines kStateClear = {"手动按键松开", "红外输入无效", "门处于关状态"};
const std::string kHead = "日期：2026-12-13 时间：10:47:22 备注字:";

TEST(RenderEventRecord, EveryKindAndBit) {
  struct Case {
    std::string info;
    std::string main_line;  // after kHead
    Lines details;
  };
  auto with = [](Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<Case> cases = {
      {Info("0000123450", "41", "00"),
       "00H 状态字:41H 刷卡开门记录  卡号：0000123450",
       {"原来门处于开状态", "在规定时间内开门进入", "在开门等待进入延时后,门已正常关闭",
        "开门进入后,红外监控保持原状态", "红外监视原来是开的"}},
      // Bit 7 of the remark is not part of the kind, and is not shown.
      {Info("0000123450", "00", "80"), "00H 状态字:00H 刷卡开门记录  卡号：0000123450", kDoorClear},
      // Bits 7 and 1 of a door opening have no lines.
      {Info("0012345678", "BA", "01"),
       "01H 状态字:BAH 键入用户ID开门的记录  用户ID：12345678",
       {"原来门处于关状态", "在规定时间内未开门进入", "在开门等待进入延时后,门仍然开的",
        "开门进入后,关闭红外监控", "红外监视原来是关的"}},
      {Info("5359530D00", "00", "02"), "02H 状态字:00H 远程开门记录 SYS", kDoorClear},
      {Info("0053595300", "00", "02"), "02H 状态字:00H 远程开门记录 ", kDoorClear},
      // GB2312 name; a line feed among the controller's bytes cannot split the line.
      {Info("D5C50A410D", "00", "02"), "02H 状态字:00H 远程开门记录 张?A", kDoorClear},
      {Info("0000000000", "00", "03"), "03H 状态字:00H 手动开门记录 ", kDoorClear},
      {Info("0000000000", "00", "04"), "04H 状态字:00H 联动开门记录 ", kDoorClear},
      {Info("0000000000", "0E", "05"),
       "05H 状态字:0EH 报警记录  报警源：0",
       {"报警来源：红外报警开始", "手动按键按下", "红外输入报警状态", "门处于开状态"}},
      {Info("000000000B", "00", "05"), "05H 状态字:00H 报警记录  报警源：11", kStateClear},
      {Info("0000000000", "00", "06"), "06H 状态字:00H SM掉电记录 ", kStateClear},
      {Info("0000000000", "00", "07"), "07H 状态字:00H 内部控制参数被修改记录  修改标记：0", {}},
      {Info("00000000FF", "00", "07"),
       "07H 状态字:00H 内部控制参数被修改记录  修改标记：255",
       {"修改了SM的密码", "修改了门的特性控制参数", "增加了新用户", "删除了用户资料",
        "修改了实时钟", "修改了控制准进的时段设置", "修改了节假日列表",
        "修改了红外开启（关闭）的设置控制字"}},
      {Info("0000000014", "00", "07"),
       "07H 状态字:00H 内部控制参数被修改记录  修改标记：20",
       {"增加了新用户", "修改了实时钟"}},
      {Info("00AABBCCDD", "02", "08"), "08H 状态字:02H 无效用户刷卡记录  卡号：00AABBCCDD",
       with({"手动按键按下"}, {"红外输入无效", "门处于关状态"})},
      {Info("00AABBCCDD", "04", "09"),
       "09H 状态字:04H 刷卡用户卡的有效期已过  卡号：00AABBCCDD",
       {"手动按键松开", "红外输入报警状态", "门处于关状态"}},
      {Info("00AABBCCDD", "08", "0A"),
       "0AH 状态字:08H 当前时间该用户卡无进入权限  卡号：00AABBCCDD",
       {"手动按键松开", "红外输入无效", "门处于开状态"}},
      {Info("00AABBCCDD", "00", "0B"),
       "0BH 状态字:00H 用户在个人密码确认时，三次全部不正确  卡号：00AABBCCDD", kStateClear},
      {Info("0123456789", "FF", "14"), "14H 状态字:FFH 0123456789", {}},
      {Info("0123456789", "00", "FF"), "7FH 状态字:00H 0123456789", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    const RenderedRecord r = RenderEventRecord(Decode(c.info), "2026-12-13", "10:47:22");
    EXPECT_EQ(r.main_line, kHead + c.main_line);
    EXPECT_EQ(r.details, c.details);
  }
}

// Alarm records as a controller sends them and the log lines the operator
// reads for each: every alarm source code, under status bytes that also turn
// each state line both ways (bits outside 1-3 have no line here).
TEST(RenderEventRecord, EveryAlarmSource) {
  const std::string in(kDetailIndent, ' ');
  const std::string head = "日期：2026-12-13 时间：10:47:22 备注字:05H 状态字:";
  struct Example {
    std::string info;
    Lines log;
  };
  const std::vector<Example> examples = {
      {Info("0000000000", "00", "05"),
       {head + "00H 报警记录  报警源：0", in + "报警来源：红外报警开始", in + "手动按键松开",
        in + "红外输入无效", in + "门处于关状态"}},
      {Info("0000000001", "02", "05"),
       {head + "02H 报警记录  报警源：1", in + "报警来源：红外停止报警", in + "手动按键按下",
        in + "红外输入无效", in + "门处于关状态"}},
      {Info("0000000002", "08", "05"),
       {head + "08H 报警记录  报警源：2", in + "报警来源：非正常开门", in + "手动按键松开",
        in + "红外输入无效", in + "门处于开状态"}},
      {Info("0000000003", "00", "05"),
       {head + "00H 报警记录  报警源：3", in + "报警来源：门被关闭（非正常状态的关门记录）",
        in + "手动按键松开", in + "红外输入无效", in + "门处于关状态"}},
      {Info("0000000004", "04", "05"),
       {head + "04H 报警记录  报警源：4", in + "报警来源：联动(I2 )有效", in + "手动按键松开",
        in + "红外输入报警状态", in + "门处于关状态"}},
      {Info("0000000005", "04", "85"),
       {head + "04H 报警记录  报警源：5", in + "报警来源：联动(I2 ) 无效", in + "手动按键松开",
        in + "红外输入报警状态", in + "门处于关状态"}},
      {Info("0000000006", "00", "05"),
       {head + "00H 报警记录  报警源：6",
        in + "报警来源：SM内部存储器发生错误, SM自动进行了初始化操作", in + "手动按键松开",
        in + "红外输入无效", in + "门处于关状态"}},
      {Info("0000000007", "0E", "05"),
       {head + "0EH 报警记录  报警源：7", in + "报警来源：红外监测被关闭", in + "手动按键按下",
        in + "红外输入报警状态", in + "门处于开状态"}},
      {Info("0000000008", "F1", "05"),
       {head + "F1H 报警记录  报警源：8", in + "报警来源：红外监测开启", in + "手动按键松开",
        in + "红外输入无效", in + "门处于关状态"}},
      {Info("0000000009", "08", "05"),
       {head + "08H 报警记录  报警源：9", in + "报警来源：门碰开关监测被关闭", in + "手动按键松开",
        in + "红外输入无效", in + "门处于开状态"}},
      {Info("000000000A", "0A", "05"),
       {head + "0AH 报警记录  报警源：10", in + "报警来源：门碰开关监测开启", in + "手动按键按下",
        in + "红外输入无效", in + "门处于开状态"}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.info);
    test::RecordingHost host;
    ShowEventRecord(Decode(e.info), host);
    EXPECT_EQ(host.lines, e.log);
  }
}

TEST(RecordTexts, TabLineAndFallbackDate) {
  // The records tab shows all eight bits of the remark in decimal.
  EXPECT_EQ(RecordReadLine(Decode(Info("0000123450", "0B", "85")), "2026-12-13", "10:47:22"),
            " 读取记录 事件来源：0000123450 日期:2026-12-13 时间:10:47:22 状态字:0BH 备注字:133");
  // Unreadable dates render with the fallback date, never fail.
  const EventRecord bad = Decode(
      "0000123450"
      "2026A213"
      "250000"
      "0000");
  EXPECT_EQ(FormatDate(bad.EventDate), "1899-12-30");
  EXPECT_EQ(FormatTime(bad.EventTime), "00:00:00");
  EXPECT_EQ(JournalRow("2026-12-15 08:00:00", {3, 17}, Decode(Info("0000123450", "0B", "85"))),
            "2026-12-15 08:00:00,3,17,0000123450,2026-12-13,10:47:22,0B,85,5,报警记录");
}

TEST(RecordPointerRules, OneBackAndUnread) {
  struct Case {
    RecordPointers p;  // bottom, save, load, mf, max
    int load, mf, unread;
  };
  const Case cases[] = {
      {{0, 100, 50, 0, 1000}, 49, 0, 50},
      {{0, 100, 0, 0, 1000}, 999, 128, 100},      // across the bottom: wrap flag set
      {{0, 100, 970, 128, 1000}, 969, 128, 130},  // still wrapped
      {{0, 100, 150, 0, 1000}, 149, 0, -1},       // inconsistent without the flag
      {{0, 100, 50, 128, 1000}, 49, 128, 50},
      {{20, 40, 20, 1, 60}, 59, 128, 20},
  };
  for (const Case& c : cases) {
    int load = -1, mf = -1;
    OneRecordBack(c.p, load, mf);
    EXPECT_EQ(load, c.load);
    EXPECT_EQ(mf, c.mf);
    EXPECT_EQ(UnreadRecords(c.p), c.unread);
  }
}

using test::LossyLine;

class LineHost final : public JobHost {
 public:
  void AddLine(const std::string& text) override { lines.push_back(text); }
  void StepProgress() override { ++steps; }
  bool Running() const override { return stop_after_steps == 0 || steps < stop_after_steps; }
  ControllerAddress Address() const override { return {0, 1}; }
  Lines lines;
  int steps = 0;
  int stop_after_steps = 0;
};

// The lines the unread records of the controller must give, in ring order.
Lines ExpectedLines(const sim::Controller& controller) {
  LineHost host;
  const sim::RecordRing& ring = controller.records;
  int load = ring.load();
  for (int n = ring.Unread(); n > 0; --n) {
    std::string info;
    char hex[3];
    for (std::uint8_t byte : ring.Slot(load)) {
      std::snprintf(hex, sizeof hex, "%02X", byte);
      info += hex;
    }
    ShowEventRecord(Decode(info), host);
    load = load + 1 >= ring.top() ? ring.bottom() : load + 1;
  }
  return host.lines;
}

struct Seeded {
  Seeded() : line({{0, 1}}, sim::ControllerSettings{}) {
    sim::Controller& c = *line.controllers()[0];
    sim::SeedDemo(c, sim::SimTime{1000000, 0});
    c.logged_on = true;
    // The unread records run over the top of the ring (erased slots there
    // read as records too) and on from its bottom.
    c.records.SetLoad(c.records.top() - 30, 0x80);
  }
  sim::Controller& controller() { return *line.controllers()[0]; }
  sim::ControllerLine line;
};

TEST(CollectRecords, EveryRecordOnceInOrderDespiteLostReplies) {
  struct Case {
    int drop_every, bad_every;
    bool logged_on;
  };
  // (A line that loses every other reply is not among them: each record
  // read then falls on a lost reply, and each is given up after kMaxRestores.)
  const Case cases[] = {{0, 0, true}, {7, 0, true}, {0, 5, true},
                        {7, 5, true}, {3, 4, true}, {0, 0, false}};
  const std::string journal_path = ::testing::TempDir() + "records-journal.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE("drop " + std::to_string(c.drop_every) + ", bad " + std::to_string(c.bad_every));
    Seeded seeded;
    seeded.controller().logged_on = c.logged_on;
    const Lines expected = ExpectedLines(seeded.controller());
    ASSERT_GT(expected.size(), 50u);
    LossyLine transport(seeded.line, c.drop_every, c.bad_every);
    Link link;
    link.UseTransport(transport, LinkKind::kTcp);
    std::remove(journal_path.c_str());
    RecordJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(journal_path, error)) << error;
    LineHost host;
    CollectOptions options;
    options.until_empty = true;
    options.sinks = {&journal};
    options.fast_failure_ms = 0;
    const CollectTally tally = CollectRecords(link, host, options);

    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_FALSE(tally.stopped);
    EXPECT_EQ(seeded.controller().records.Unread(), 0);
    std::ifstream in(journal_path);
    std::string row;
    std::getline(in, row);
    EXPECT_EQ(row, kJournalHeader);
    long rows = 0;
    while (std::getline(in, row)) ++rows;
    EXPECT_EQ(rows, tally.records);
    if (c.drop_every + c.bad_every == 0)
      EXPECT_EQ(tally.recovered, 0);
    else
      EXPECT_GT(tally.recovered, 0);
  }
}

TEST(CollectRecords, WithoutALogOnALostReplyIsCountedNotLooped) {
  Seeded seeded;
  seeded.controller().logged_on = false;
  const std::size_t unread = static_cast<std::size_t>(seeded.controller().records.Unread());
  LossyLine transport(seeded.line, 0, 10);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  LineHost host;
  CollectOptions options;
  options.until_empty = true;
  options.fast_failure_ms = 0;
  const CollectTally tally = CollectRecords(link, host, options);
  EXPECT_GT(tally.lost, 0);
  EXPECT_EQ(static_cast<std::size_t>(tally.records + tally.lost), unread);
}

TEST(CollectRecords, CountLimitAndStop) {
  Seeded seeded;
  LossyLine transport(seeded.line, 0, 0);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  LineHost host;
  CollectOptions options;
  options.count = 3;
  EXPECT_EQ(CollectRecords(link, host, options).records, 3);

  // Stopped: the tally says so, and a dead link waits between passes
  // instead of spinning (four passes: the first failure is taken as a bad
  // reply, each further one waits).
  transport.Kill();
  LineHost stopped;
  stopped.stop_after_steps = 4;
  options = {};
  options.pause_ms = 60;
  const auto began = std::chrono::steady_clock::now();
  const CollectTally tally = CollectRecords(link, stopped, options);
  EXPECT_TRUE(tally.stopped);
  EXPECT_EQ(tally.records, 0);
  EXPECT_TRUE(stopped.lines.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(120));
}

// ---- Collection across process death ---------------------------------------

// The points of a collector's life where the test kills it: around every
// transaction on the line, around the journal's write, and between records.
enum KillPoint {
  kBeforeSend,
  kAfterSend,
  kAfterReply,
  kBeforeJournal,
  kAfterJournal,
  kBetween,
  kKillPoints
};

struct KillPlan {
  int kill_at = 0;  // the point count at which the process kills itself
  int passed = 0;
  int written_fd = -1;  // tells the parent which kind of point it died at
  void Pass(KillPoint point) {
    if (++passed != kill_at) return;
    const char kind = static_cast<char>('0' + point);
    (void)!::write(written_fd, &kind, 1);
    ::raise(SIGKILL);
  }
};

// The controller's side of a socket, as the collector's transport.
class SocketLine final : public Transport {
 public:
  SocketLine(int fd, KillPlan& plan) : fd_(fd), plan_(plan) {}
  bool WriteFrame(const std::string& frame) override {
    plan_.Pass(kBeforeSend);
    const bool sent =
        ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    plan_.Pass(kAfterSend);
    return sent;
  }
  bool ReadFrame(std::string& reply, int timeout_ms) override {
    reply.clear();
    char c = 0;
    pollfd pfd{fd_, POLLIN, 0};
    while (::poll(&pfd, 1, timeout_ms) == 1 && ::recv(fd_, &c, 1, 0) == 1) {
      reply += c;
      if (c == '\r') {
        plan_.Pass(kAfterReply);
        return true;
      }
    }
    return false;
  }
  bool EchoesRequests() const override { return false; }

 private:
  int fd_;
  KillPlan& plan_;
};

class KillingSink final : public RecordSink {
 public:
  KillingSink(KillPlan& plan, KillPoint point) : plan_(plan), point_(point) {}
  SinkResult Take(const CollectedRecord&) override {
    plan_.Pass(point_);
    return SinkResult::Kept();
  }

 private:
  KillPlan& plan_;
  KillPoint point_;
};

class KillingHost final : public JobHost {
 public:
  explicit KillingHost(KillPlan& plan) : plan_(plan) {}
  void AddLine(const std::string&) override {}
  void StepProgress() override { plan_.Pass(kBetween); }
  bool Running() const override { return true; }
  ControllerAddress Address() const override { return {0, 1}; }

 private:
  KillPlan& plan_;
};

// Runs one collector process against the controller line until it ends or
// kills itself at point `kill_at`; the parent carries out every request it
// sent. Returns the kind of point it died at, or -1 when it ended by itself.
int RunCollectorProcess(sim::ControllerLine& line, const std::string& journal_path, int kill_at) {
  int sv[2];
  int report[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe(report) != 0) {
    ADD_FAILURE() << "no socket pair";
    return -2;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    ::close(report[0]);
    KillPlan plan{kill_at, 0, report[1]};
    SocketLine transport(sv[1], plan);
    Link link;
    link.UseTransport(transport, LinkKind::kTcp);
    link.SetReplyTimeout(200);
    RecordJournal journal;
    CollectionState state;
    std::string error;
    if (!journal.Open(journal_path, error) || !state.Open(StatePathBeside(journal_path), error)) {
      ::_exit(3);
    }
    KillingSink before(plan, kBeforeJournal), after(plan, kAfterJournal);
    KillingHost host(plan);
    CollectOptions options;
    options.until_empty = true;
    options.sinks = {&before, &journal, &after};
    options.state = &state;
    options.journal = &journal;
    options.fast_failure_ms = 0;
    // Batches of two, so that a process killed a dozen steps after its
    // start has kept some records.
    options.batch_records = 2;
    const CollectTally tally = CollectRecords(link, host, options);
    ::_exit(tally.journal_failed || tally.at_risk > 0 || tally.lost > 0 ? 4 : 0);
  }
  ::close(sv[1]);
  ::close(report[1]);
  // The controller carries out every complete request that reached it,
  // also those whose sender died before the reply.
  std::string frame;
  char buffer[256];
  for (ssize_t got; (got = ::recv(sv[0], buffer, sizeof buffer, 0)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      frame += buffer[i];
      if (buffer[i] != '\r') continue;
      const std::optional<std::string> reply =
          line.HandleFrame(frame, sim::SimTime{1000000, 0}).reply;
      if (reply) (void)::send(sv[0], reply->data(), reply->size(), MSG_NOSIGNAL);
      frame.clear();
    }
  }
  ::close(sv[0]);
  char kind = 0;
  const bool killed = ::read(report[0], &kind, 1) == 1;
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (killed) return kind - '0';
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return -1;
}

// The journal's rows without the time they were collected.
Lines JournalRecords(const std::string& path) {
  std::ifstream in(path);
  Lines rows;
  std::string row;
  std::getline(in, row);
  EXPECT_EQ(row, kJournalHeader);
  while (std::getline(in, row)) rows.push_back(row.substr(row.find(',')));
  return rows;
}

Lines ExpectedRecords(const sim::Controller& controller) {
  const sim::RecordRing& ring = controller.records;
  Lines rows;
  int load = ring.load();
  for (int n = ring.Unread(); n > 0; --n) {
    std::string info;
    char hex[3];
    for (std::uint8_t byte : ring.Slot(load)) {
      std::snprintf(hex, sizeof hex, "%02X", byte);
      info += hex;
    }
    const std::string row = JournalRow("-", {0, 1}, Decode(info));
    rows.push_back(row.substr(row.find(',')));
    load = load + 1 >= ring.top() ? ring.bottom() : load + 1;
  }
  return rows;
}

TEST(CollectRecords, KilledAtEveryStepEveryRecordOnceInTheJournal) {
  Seeded seeded;
  const Lines expected = ExpectedRecords(seeded.controller());
  ASSERT_GT(expected.size(), 50u);
  const std::string journal_path = ::testing::TempDir() + "records-killed.csv";
  std::remove(journal_path.c_str());
  std::remove(StatePathBeside(journal_path).c_str());

  // Each process is killed a few steps after its start (its recovery of the
  // previous one's batch included), at a point that moves on by one each
  // time, until one gets through to the empty ring; the later points fall
  // after a batch of two has been kept.
  int kinds[kKillPoints] = {};
  int ended = -1;
  for (int run = 0; run < 400 && ended < 0; ++run) {
    const int kind = RunCollectorProcess(seeded.line, journal_path, 1 + run % 29);
    ASSERT_GE(kind, -1);
    if (kind < 0)
      ended = run;
    else
      ++kinds[kind];
  }
  ASSERT_GE(ended, 0) << "the collection never got through";
  for (int kind = 0; kind < kKillPoints; ++kind) EXPECT_GT(kinds[kind], 0) << "point " << kind;
  EXPECT_EQ(JournalRecords(journal_path), expected);
  EXPECT_EQ(seeded.controller().records.Unread(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(journal_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Start after a run that ended in the middle of a batch (its rows in the
// journal, not yet noted as kept): with a log-on the batch is read again and
// the journal cut back first, so nothing is there twice; without one, or
// with the pointer moved on by another collector, the records are counted at
// risk, named, and the pointer is left alone.
TEST(CollectRecords, UnfinishedBatchReadAgainFromItsFirstRecord) {
  struct Case {
    bool logged_on;
    int read;  // records of the batch the controller had given out
    int span;  // records the batch was allowed
    long at_risk;
  };
  const Case cases[] = {{true, 1, 1, 0}, {false, 1, 1, 1}, {true, 2, 1, 1},
                        {true, 0, 4, 0}, {true, 3, 5, 0},  {false, 3, 5, 3}};
  const std::string journal_path = ::testing::TempDir() + "records-unsettled.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.logged_on) + " " + std::to_string(c.read) + "/" +
                 std::to_string(c.span));
    Seeded seeded;
    sim::RecordRing& ring = seeded.controller().records;
    const int first = ring.load();
    const Lines all = ExpectedRecords(seeded.controller());
    std::remove(journal_path.c_str());
    std::remove(StatePathBeside(journal_path).c_str());
    RecordJournal journal;
    CollectionState state;
    std::string error;
    ASSERT_TRUE(journal.Open(journal_path, error)) << error;
    ASSERT_TRUE(state.Open(StatePathBeside(journal_path), error)) << error;
    ASSERT_TRUE(
        state.Write({first, ring.bottom() + (first - ring.bottom() + c.span) % ring.Capacity(),
                     journal.durable_size()},
                    error));
    // The batch's rows reached the journal (the records of the slots the
    // controller gave out, up to the batch's allowance).
    Lines expected;
    for (int i = 0; i < std::min(c.read, c.span); ++i) {
      sim::RecordBytes bytes;
      ASSERT_TRUE(ring.ReadNext(bytes));
      std::string info;
      char hex[3];
      for (std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        info += hex;
      }
      ASSERT_TRUE(journal.Append({0, 1}, Decode(info)));
      expected.push_back(all[static_cast<std::size_t>(i)]);
    }
    ring.SetLoad(ring.bottom() + (first - ring.bottom() + c.read) % ring.Capacity(), 0x80);
    ASSERT_TRUE(state.Open(StatePathBeside(journal_path), error)) << error;
    ASSERT_TRUE(state.found().has_value());
    EXPECT_EQ(state.found()->in_flight(), c.span > 0);
    seeded.controller().logged_on = c.logged_on;
    LossyLine transport(seeded.line, 0, 0);
    Link link;
    link.UseTransport(transport, LinkKind::kTcp);
    LineHost host;
    CollectOptions options;
    options.count = 4;
    options.sinks = {&journal};
    options.state = &state;
    options.journal = &journal;
    std::vector<std::string> notices;
    options.on_notice = [&](const std::string& text) { notices.push_back(text); };
    const CollectTally tally = CollectRecords(link, host, options);
    EXPECT_EQ(tally.at_risk, c.at_risk);
    // Read again: the journal holds the slots from the batch's first once.
    const bool again = c.at_risk == 0 && c.read > 0;
    if (again) expected.clear();
    const int from = again ? 0 : c.read;
    for (int i = from; i < from + 4; ++i) expected.push_back(all[static_cast<std::size_t>(i)]);
    EXPECT_EQ(JournalRecords(journal_path), expected);
    EXPECT_EQ(tally.recovered, again ? std::min<long>(c.read, 4) : 0);
    EXPECT_EQ(notices.size(), c.read == 0 ? 0u : 1u);
    if (c.at_risk > 0) {
      ASSERT_FALSE(notices.empty());
      EXPECT_NE(notices[0].find("may be missing"), std::string::npos) << notices[0];
    }
    ASSERT_TRUE(state.Open(StatePathBeside(journal_path), error));
    ASSERT_TRUE(state.found().has_value());
    EXPECT_FALSE(state.found()->in_flight());
    EXPECT_EQ(state.found()->journal_size, journal.durable_size());
  }
}

// A state file of the one-record form an older collector wrote is read as a
// batch of one.
TEST(CollectionState, OlderLinesReadAsBatchesOfOne) {
  const std::string path = ::testing::TempDir() + "records-old.state";
  struct Case {
    const char* line;
    std::optional<CollectionMark> mark;
  };
  const Case cases[] = {
      {"reading P=00000970 J=0000000000000000004567\n", CollectionMark{970, 971, 4567}},
      {"settled P=00000012 J=0000000000000000000099\n", CollectionMark{12, 12, 99}},
      {"stored S=00000005 L=00000009 J=000000000100\n", CollectionMark{5, 9, 100}},
      {"garbage\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    {
      std::ofstream out(path, std::ios::trunc);
      out << c.line;
    }
    CollectionState state;
    std::string error;
    ASSERT_TRUE(state.Open(path, error)) << error;
    ASSERT_EQ(state.found().has_value(), c.mark.has_value());
    if (c.mark) {
      EXPECT_EQ(state.found()->stored, c.mark->stored);
      EXPECT_EQ(state.found()->limit, c.mark->limit);
      EXPECT_EQ(state.found()->journal_size, c.mark->journal_size);
    } else {
      EXPECT_NE(state.notice().find("not a state line"), std::string::npos);
    }
  }
}

// With nothing unread, a collector left running asks again after its wait,
// one pointer read a pass, instead of holding the bus with reads of records
// that are not there.
TEST(CollectRecords, EmptyRingIsAskedAgainOnlyAfterTheWait) {
  sim::ControllerLine line({{0, 1}}, sim::ControllerSettings{});
  LossyLine transport(line, 0, 0);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  LineHost host;
  host.stop_after_steps = 3;
  CollectOptions options;
  options.empty_wait_ms = 20;
  const CollectTally tally = CollectRecords(link, host, options);
  EXPECT_EQ(tally.records, 0);
  EXPECT_EQ(transport.requests(), 3);
}

// A collector left waiting on an empty ring holds no batch open in its
// state file: a later start finds nothing to go back to, even when another
// program reads the controller meanwhile.
TEST(CollectRecords, WaitingOnAnEmptyRingLeavesNothingUnderWay) {
  Seeded seeded;
  const std::string journal_path = ::testing::TempDir() + "records-idle.csv";
  std::remove(journal_path.c_str());
  std::remove(StatePathBeside(journal_path).c_str());
  RecordJournal journal;
  CollectionState state;
  std::string error;
  ASSERT_TRUE(journal.Open(journal_path, error)) << error;
  ASSERT_TRUE(state.Open(StatePathBeside(journal_path), error)) << error;
  class WatchingHost final : public JobHost {
   public:
    WatchingHost(const sim::Controller& c, const std::string& path) : c_(c), path_(path) {}
    void AddLine(const std::string&) override {}
    // Each pass once the ring is empty: what a start now would find. The
    // last batch is under way until its end is found; from then on, never.
    void StepProgress() override {
      ++steps;
      if (c_.records.Unread() != 0) return;
      CollectionState seen;
      std::string error;
      if (!seen.Open(path_, error) || !seen.found()) return;
      if (!seen.found()->in_flight())
        ++settled;
      else if (settled > 0)
        ++reopened;
    }
    bool Running() const override { return settled < 3 && steps < 500; }
    ControllerAddress Address() const override { return {0, 1}; }
    int settled = 0;
    int reopened = 0;
    int steps = 0;

   private:
    const sim::Controller& c_;
    std::string path_;
  } host(seeded.controller(), StatePathBeside(journal_path));
  LossyLine transport(seeded.line, 0, 0);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  CollectOptions options;
  options.sinks = {&journal};
  options.state = &state;
  options.journal = &journal;
  options.empty_wait_ms = 10;
  CollectRecords(link, host, options);
  EXPECT_EQ(host.settled, 3);
  EXPECT_EQ(host.reopened, 0);
}

// A sink that fails (a full disk under the journal) ends the job with the
// record put back on the controller; a journal left ending in part of a row
// has it cut off when opened, and says so.
class FullDisk final : public RecordSink {
 public:
  SinkResult Take(const CollectedRecord&) override { return SinkResult::Failed("disk full"); }
};

TEST(CollectRecords, FailedWritePutsTheRecordBack) {
  Seeded seeded;
  const int load = seeded.controller().records.load();
  LossyLine transport(seeded.line, 0, 0);
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  LineHost host;
  FullDisk full;
  CollectOptions options;
  options.sinks = {&full};
  const CollectTally tally = CollectRecords(link, host, options);
  EXPECT_TRUE(tally.journal_failed);
  EXPECT_EQ(tally.sink_error, "disk full");
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(seeded.controller().records.load(), load);
  // Back on the controller, it is shown by the run that reads it again, not
  // by this one as well.
  EXPECT_EQ(tally.records, 0);
  EXPECT_TRUE(host.lines.empty());

  // Without a log-on it cannot be put back: counted as lost, said, and shown,
  // as no run will read it again.
  seeded.controller().logged_on = false;
  std::vector<std::string> notices;
  options.on_notice = [&](const std::string& text) { notices.push_back(text); };
  const CollectTally lost = CollectRecords(link, host, options);
  EXPECT_EQ(lost.lost, 1);
  EXPECT_EQ(lost.records, 1);
  EXPECT_FALSE(host.lines.empty());
  EXPECT_EQ(notices.size(), 1u);
}

TEST(RecordJournal, IncompleteLastRowCutOffAtOpen) {
  const std::string path = ::testing::TempDir() + "records-fragment.csv";
  {
    std::ofstream out(path, std::ios::trunc);
    out << kJournalHeader
        << "\n2026-12-15 08:00:00,0,1,0000123450,2026-12-13,10:47:22,00,00,0,x\n202";
  }
  RecordJournal journal;
  std::string error;
  ASSERT_TRUE(journal.Open(path, error)) << error;
  EXPECT_NE(journal.notice().find("incomplete (3 bytes) and has been cut off"), std::string::npos)
      << journal.notice();
  ASSERT_TRUE(journal.Append({0, 1}, Decode(Info("0000000001", "00", "00"))));
  const Lines rows = JournalRecords(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], ",0,1,0000000001,2026-12-13,10:47:22,00,00,0,刷卡开门记录");
  RecordJournal again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  EXPECT_EQ(again.notice(), "");
}

}  // namespace
}  // namespace rt8100::jobs
