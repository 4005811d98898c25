/*
 * Reads a controller's settings and users and reports them twice: as text lines for the log and as
 * items for machine output. Run takes five steps in a fixed order, and each step makes its own
 * exchanges and writes its own failures. All steps share one outcome_, which counts failures,
 * keeps the stop flag and lists what was left out of the log. StillRunning is asked before each
 * exchange, and a failed read does not keep the later steps from running.
 */
#include "jobs/readout/read_all.h"

#include <string>

#include "commands/commands.h"
#include "jobs/readout/parameter_report.h"

namespace rt8100::jobs {

namespace {

// Past the count, positions are followed while they answer as stored or
// empty; the wire carries 16-bit positions, which bounds a controller that
// never answers "past the last user".
constexpr int kLastPosition = 0xFFFF;
constexpr int kEmptyPosition = kRtnStorageEmpty;
constexpr int kPastLastUser = kRtnNoSuchItem;

// Meant for one run per object, since outcome_ is never reset. The link and the host are held by
// reference and must outlive it.
class ReadAll {
 public:
  ReadAll(Link& link, JobHost& host) : link_(link), host_(host) {}

  JobOutcome Run() {
    using Step = void (ReadAll::*)();
    // The order of this list is the order of the parts in the log.
    for (Step step : {&ReadAll::RecordPointers, &ReadAll::Parameters, &ReadAll::Segments,
                      &ReadAll::Calendar, &ReadAll::Users}) {
      // `continue` asks the check again for each step that is left, so each one is skipped as long
      // as the answer stays false.
      if (!StillRunning()) continue;
      (this->*step)();
    }
    return outcome_;
  }

 private:
  // Asked before every exchange.
  bool StillRunning() {
    if (MayExchange(host_)) return true;
    outcome_.stopped = true;
    return false;
  }
  void Write(const std::string& text) { host_.AddLine(text); }
  // What a part read, as an item for machine output: "part" names it.
  static JobItem Part(const char* part) { return JobItem().Add("part", part); }
  void Item(const JobItem& item) { host_.AddItem(item); }
  // Adds only the item. The failure is counted separately, through Failure or directly on
  // outcome_, so a caller needs both. The item is taken by value because fields are added to it.
  void PartFailed(JobItem item, CommandResult r) { Item(item.Add("failed", true).Add("code", r)); }
  void Failure(const std::string& text) {
    ++outcome_.failures;
    Write(text);
  }
  ControllerAddress Address() const { return host_.Address(); }

  void RecordPointers() {
    // The qualified name is needed because the method of the same name hides the type inside this
    // class.
    rt8100::RecordPointers p;
    const CommandResult r = ReadRecordPointers(link_, Address(), p);
    if (r == 0) {
      // " ,iLoadP=" beside ",iMF=" is how the line has always read.
      Write("  读取记录信息：iSaveP=" + std::to_string(p.iSaveP) +
            " ,iLoadP=" + std::to_string(p.iLoadP) + ",iMF=" + std::to_string(p.iMF));
      Item(Part("record_pointers")
               .Add("ring_start", p.iBottom)
               .Add("save_pointer", p.iSaveP)
               .Add("load_pointer", p.iLoadP)
               .Add("wrap_flag", p.iMF)
               .Add("ring_size", p.iMaxLen));
    } else {
      // Values never read are not shown as if they were.
      Failure("  读取记录信息失败" + ResultCodeText(r));
      PartFailed(Part("record_pointers"), r);
    }
    Write("");
  }

  void Parameters() {
    CommandResult words = 0;
    // The callback is asked between the report's two exchanges. On a stop there the report returns
    // 0 and `words` stays 0, so neither branch below reports a failure that did not happen.
    const CommandResult r = AccessParameterReport(
        link_, Address(),
        [this](const std::string& l) {
          Write(l);
          if (!l.empty()) Item(Part("parameters").Add("log", l));
        },
        &words, [this] { return StillRunning(); });
    if (r != 0) {
      // Counted directly, because the report has already written its failure line and Failure
      // would write a second one.
      ++outcome_.failures;
      PartFailed(Part("parameters"), r);
    }
    // The report leaves control words 2 and 3 out without a line.
    if (r == 0 && words != 0) {
      // Kept apart from the failure count: the log shows no trace of it, so the outcome has to
      // carry it.
      outcome_.unlogged.push_back("control words 2 and 3 not read (result " +
                                  std::to_string(words) + ")");
    }
  }

  // Up to 121 exchanges: 4 workday groups, 5 single sets, and 16 week groups of 7 days.
  void Segments() {
    Write("  读取工作日准进时段");
    for (int group = 1; group <= 4 && StillRunning(); ++group) {
      SegmentList list;
      const CommandResult r = ReadWorkdaySegments(link_, Address(), group, list);
      if (r == 0) {
        Write("  第" + std::to_string(group) + "组:" + SegmentListText(list));
        Item(Part("workday_segments").Add("group", group).Add("segments", list));
      } else {
        Failure("  第" + std::to_string(group) + "组" + " 失败");
        PartFailed(Part("workday_segments").Add("group", group), r);
      }
    }
    Write("");
    if (!StillRunning()) return;

    using DaySetReader = CommandResult (*)(Link&, ControllerAddress, SegmentList&);
    struct DaySet {
      const char* heading;
      DaySetReader read;
      const char* part;
    };
    // The five readers share one signature, so a further set of this kind needs only a row with
    // heading, reader and part name.
    static constexpr DaySet kDaySets[] = {
        {"  读取非工作日准进时段", ReadNonWorkdaySegments, "non_workday_segments"},
        {"  读取门常开时段", ReadOpenSegments, "open_segments"},
        {"  读取门常闭时段", ReadClosedSegments, "closed_segments"},
        {"  读取刷卡加密码时段", ReadPasswordSegments, "password_segments"},
        {"  读取门磁红外监控时段", ReadMonitorSegments, "monitor_segments"},
    };
    for (const DaySet& set : kDaySets) {
      // A stop here leaves out the remaining sets and the week groups too.
      if (!StillRunning()) return;
      Write(set.heading);
      SegmentList list;
      const CommandResult r = set.read(link_, Address(), list);
      if (r == 0) {
        // The closed-door set may arrive longer; its first four segments are the set.
        const SegmentList four = list.substr(0, kDaySetSegments * kSegmentChars);
        // substr stops at the end of the text, so a list shorter than four segments is shown
        // whole.
        Write("  成功：" + SegmentListText(four));
        Item(Part(set.part).Add("segments", four));
      } else {
        Failure("  失败");
        PartFailed(Part(set.part), r);
      }
      Write(" ");
    }

    if (!StillRunning()) return;
    Write("  读取星期准进时段");
    // The group loop looks at the flag that the weekday loop's check has set. A stop thus ends
    // both loops without asking the host again.
    for (int group = 1; group <= 16 && !outcome_.stopped; ++group) {
      for (int weekday = 1; weekday <= 7 && StillRunning(); ++weekday) {
        const std::string which =
            "  第" + std::to_string(group) + "组 星期" + std::to_string(weekday);
        SegmentList list;
        const CommandResult r = ReadWeekSegments(link_, Address(), group, weekday, list);
        // Built before the result is looked at, so success and failure items carry the same group
        // and weekday.
        JobItem item = Part("week_segments").Add("group", group).Add("weekday", weekday);
        if (r == 0) {
          Write(which + " 成功:" + SegmentListText(list));
          Item(item.Add("segments", list));
        } else {
          Failure(which + " 失败");
          PartFailed(item, r);
        }
      }
    }
    Write(" ");
  }

  void Calendar() {
    int count = 0;
    std::string holidays;
    if (const CommandResult r = ReadHolidays(link_, Address(), count, holidays); r == 0) {
      Write("  读取  节假日数量：" + std::to_string(count));
      // A count of 0 leaves just the heading in this line.
      Write(HolidayLine(count, holidays));
      Item(Part("holidays").Add("count", count).Add("holidays", holidays));
    } else {
      Failure("  读取节假日失败！");
      PartFailed(Part("holidays"), r);
    }
    Write("");
    // The rest days are a second exchange. A stop before it keeps the holidays already reported.
    if (!StillRunning()) return;
    int day1 = 0, day2 = 0;
    if (const CommandResult r = ReadRestDays(link_, Address(), day1, day2); r == 0) {
      Write("  读取  每周休息日：" + std::to_string(day1) + " ;" + std::to_string(day2));
      Item(Part("rest_days").Add("day1", day1).Add("day2", day2));
    } else {
      Failure("  读取每周休息日失败！");
      PartFailed(Part("rest_days"), r);
    }
    Write("");
  }

  void Users() {
    int count = 0;
    // Without the count the step ends here, because the count decides how a failed position is
    // treated further down.
    if (const CommandResult r = ReadUserCount(link_, Address(), count); r != 0) {
      Failure("  读取用户数量失败！");
      PartFailed(Part("user_count"), r);
      Write("");
      return;
    }
    Write("  读取  用户数量：" + std::to_string(count));
    Item(Part("user_count").Add("count", count));
    // After deletions users can sit past position `count`, with empty
    // positions between, so the read goes on past the count until the
    // controller says there is no further user.
    for (int k = 1; k <= kLastPosition && StillRunning(); ++k) {
      UserGrant u;
      const CommandResult r = ReadUserAt(link_, Address(), k, u);
      if (r == 0) {
        WriteUser(k, u);
        continue;
      }
      // Only past the count is this code the normal end. At a position within the count it is
      // handled as a failure below.
      if (k > count && r == kPastLastUser) break;
      const std::string line = "    读取第" + std::to_string(k) + "位用户信息失败";
      if (r == kEmptyPosition) {
        // An empty position gets the same wording as a failed read, but it is not counted and
        // gives no item.
        Write(line);
      } else {
        Failure(line);
        PartFailed(Part("user").Add("position", k), r);
        // Within the count one failed position does not stop the rest. Past it the first real
        // failure ends the loop; otherwise a line that has stopped answering would be asked again
        // for each position up to 65535.
        if (k > count) break;
      }
    }
    Write("");
  }

  void WriteUser(int k, const UserGrant& u) {
    // The short layout carries no password, type or expiry: those stay empty.
    const bool full = u.layout != UserLayout::kShort;
    // Unlike the other items this one has no "part" field. All six fields are present for either
    // layout, so a reader of the output finds the same keys for each user.
    host_.AddItem(JobItem()
                      .Add("position", k)
                      .Add("card", u.card_number)
                      .Add("user-id", u.user_id)
                      .Add("password", full ? u.password : "")
                      .Add("user-type", full ? u.user_type : "")
                      .Add("expiry", full ? u.expiry : ""));
    Write("    读取第" + std::to_string(k) + "位用户信息:" + "卡号：" + u.card_number +
          " 用户ID：" + u.user_id + " 密码：" + (full ? u.password : "") +
          " 用户类型:" + (full ? u.user_type : "") + " 用户有效期：" + (full ? u.expiry : ""));
  }

  Link& link_;
  JobHost& host_;
  JobOutcome outcome_;
};

}  // namespace

JobOutcome ReadAllInformation(Link& link, JobHost& host) {
  return ReadAll(link, host).Run();
}

}  // namespace rt8100::jobs
