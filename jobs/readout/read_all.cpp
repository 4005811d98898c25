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

class ReadAll {
 public:
  ReadAll(Link& link, JobHost& host) : link_(link), host_(host) {}

  JobOutcome Run() {
    using Step = void (ReadAll::*)();
    for (Step step : {&ReadAll::RecordPointers, &ReadAll::Parameters, &ReadAll::Segments,
                      &ReadAll::Calendar, &ReadAll::Users}) {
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
  void Failure(const std::string& text) {
    ++outcome_.failures;
    Write(text);
  }
  ControllerAddress Address() const { return host_.Address(); }

  void RecordPointers() {
    rt8100::RecordPointers p;
    const CommandResult r = ReadRecordPointers(link_, Address(), p);
    if (r == 0) {
      // " ,iLoadP=" beside ",iMF=" is how the line has always read.
      Write("  读取记录信息：iSaveP=" + std::to_string(p.iSaveP) +
            " ,iLoadP=" + std::to_string(p.iLoadP) + ",iMF=" + std::to_string(p.iMF));
    } else {
      // Values never read are not shown as if they were.
      Failure("  读取记录信息失败" + ResultCodeText(r));
    }
    Write("");
  }

  void Parameters() {
    CommandResult words = 0;
    const CommandResult r = AccessParameterReport(
        link_, Address(), [this](const std::string& l) { Write(l); }, &words,
        [this] { return StillRunning(); });
    if (r != 0) ++outcome_.failures;
    // The report leaves control words 2 and 3 out without a line.
    if (r == 0 && words != 0) {
      outcome_.unlogged.push_back("control words 2 and 3 not read (result " +
                                  std::to_string(words) + ")");
    }
  }

  void Segments() {
    Write("  读取工作日准进时段");
    for (int group = 1; group <= 4 && StillRunning(); ++group) {
      SegmentList list;
      if (ReadWorkdaySegments(link_, Address(), group, list) == 0) {
        Write("  第" + std::to_string(group) + "组:" + SegmentListText(list));
      } else {
        Failure("  第" + std::to_string(group) + "组" + " 失败");
      }
    }
    Write("");
    if (!StillRunning()) return;

    using DaySetReader = CommandResult (*)(Link&, ControllerAddress, SegmentList&);
    struct DaySet {
      const char* heading;
      DaySetReader read;
    };
    static constexpr DaySet kDaySets[] = {
        {"  读取非工作日准进时段", ReadNonWorkdaySegments},
        {"  读取门常开时段", ReadOpenSegments},
        {"  读取门常闭时段", ReadClosedSegments},
        {"  读取刷卡加密码时段", ReadPasswordSegments},
        {"  读取门磁红外监控时段", ReadMonitorSegments},
    };
    for (const DaySet& set : kDaySets) {
      if (!StillRunning()) return;
      Write(set.heading);
      SegmentList list;
      if (set.read(link_, Address(), list) == 0) {
        // The closed-door set may arrive longer; its first four segments are the set.
        Write("  成功：" + SegmentListText(list.substr(0, kDaySetSegments * kSegmentChars)));
      } else {
        Failure("  失败");
      }
      Write(" ");
    }

    if (!StillRunning()) return;
    Write("  读取星期准进时段");
    for (int group = 1; group <= 16 && !outcome_.stopped; ++group) {
      for (int weekday = 1; weekday <= 7 && StillRunning(); ++weekday) {
        const std::string which =
            "  第" + std::to_string(group) + "组 星期" + std::to_string(weekday);
        SegmentList list;
        if (ReadWeekSegments(link_, Address(), group, weekday, list) == 0) {
          Write(which + " 成功:" + SegmentListText(list));
        } else {
          Failure(which + " 失败");
        }
      }
    }
    Write(" ");
  }

  void Calendar() {
    int count = 0;
    std::string holidays;
    if (ReadHolidays(link_, Address(), count, holidays) == 0) {
      Write("  读取  节假日数量：" + std::to_string(count));
      Write(HolidayLine(count, holidays));
    } else {
      Failure("  读取节假日失败！");
    }
    Write("");
    if (!StillRunning()) return;
    int day1 = 0, day2 = 0;
    if (ReadRestDays(link_, Address(), day1, day2) == 0) {
      Write("  读取  每周休息日：" + std::to_string(day1) + " ;" + std::to_string(day2));
    } else {
      Failure("  读取每周休息日失败！");
    }
    Write("");
  }

  void Users() {
    int count = 0;
    if (ReadUserCount(link_, Address(), count) != 0) {
      Failure("  读取用户数量失败！");
      Write("");
      return;
    }
    Write("  读取  用户数量：" + std::to_string(count));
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
      if (k > count && r == kPastLastUser) break;
      const std::string line = "    读取第" + std::to_string(k) + "位用户信息失败";
      if (r == kEmptyPosition) {
        Write(line);
      } else {
        Failure(line);
        if (k > count) break;
      }
    }
    Write("");
  }

  void WriteUser(int k, const UserGrant& u) {
    // The short layout carries no password, type or expiry: those stay empty.
    const bool full = u.layout != UserLayout::kShort;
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
