/*
 * Puts a controller into a fixed starting configuration, one exchange after another, and logs a
 * line for each result. InitialiseController does the log-on, the clock and the record pointers
 * itself, then passes control to SetDefaultParameters, UserStep, HolidayStep and SegmentStep in
 * that order. The steps return nothing: they count failures and note a stop in the one JobOutcome
 * that their Writer refers to. A refused exchange is logged and the run goes on; a false from
 * MayExchange, asked before each exchange, is what cuts it short.
 */
#include "jobs/readout/controller_init.h"

#include <cstdio>
#include <functional>
#include <string>

#include "commands/commands.h"
#include "jobs/readout/parameter_report.h"

namespace rt8100::jobs {

namespace {

// One code serves for both users and holidays. The steps below treat it as "already empty", so
// running the job twice does not count a failure for an empty store.
constexpr int kNoUsers = kRtnStorageEmpty;
constexpr int kNoHolidays = kRtnStorageEmpty;
constexpr int kNoSuchHoliday = kRtnNoSuchItem;

// An n of 0 or less gives an empty text, so a list of one segment gets no filler.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The whole day as the only segment of a list of `segments`.
std::string WholeDayList(int segments) {
  // For four segments this is the whole day once and then three unused entries, so the list has
  // full length and each slot in the controller is overwritten.
  return std::string(kSegmentWholeDay) + Repeat(kSegmentNotInUse, segments - 1);
}

// Joins the log and the outcome so that a failure line cannot be written without being counted. It
// holds references only, so several Writers over one outcome add to the same counts, as happens
// when InitialiseController calls SetDefaultParameters.
class Writer {
 public:
  Writer(JobHost& host, JobOutcome& outcome) : host_(host), outcome_(outcome) {}
  void Line(const std::string& text) { host_.AddLine(text); }
  void Failure(const std::string& text) {
    ++outcome_.failures;
    Line(text);
  }
  // One of two lines by the result.
  void Outcome(CommandResult r, const std::string& success, const std::string& failure) {
    // Callers pass the command call itself as r, so the exchange is over before this body runs.
    // Both texts are built as arguments too, in an order C++ leaves open, so they must not depend
    // on anything the command changes.
    if (r == 0) {
      Line(success);
    } else {
      Failure(failure);
    }
  }
  // Asked before every exchange.
  bool StillRunning() {
    // The flag is set only when another exchange was still due; a stop that comes after the last
    // one is not recorded. Nothing here clears it again.
    if (MayExchange(host_)) return true;
    outcome_.stopped = true;
    return false;
  }

 private:
  JobHost& host_;
  JobOutcome& outcome_;
};

// Does not ask StillRunning itself; the caller has to do so just before.
void UserStep(Link& link, JobHost& host, Writer& w) {
  const CommandResult r = DeleteAllUsers(link, host.Address());
  if (r == 0) {
    w.Line(" 删除所有用户成功");
  } else if (r == kNoUsers) {
    w.Line(" 用户已为空");
  } else {
    w.Failure(" 删除所有用户：失败！");
  }
  w.Line("");
}

// Makes two exchanges, the deletion and then the rest days. Both "nothing there" codes count as
// done and get their own line.
void HolidayStep(Link& link, JobHost& host, Writer& w) {
  const CommandResult r = DeleteAllHolidays(link, host.Address());
  if (r == 0) {
    w.Line(" 删除所有节假日成功！");
  } else if (r == kNoSuchHoliday) {
    w.Line(" 没有该组节假日！");
  } else if (r == kNoHolidays) {
    w.Line(" 节假日为空！");
  } else {
    w.Failure(" 删除所有节假日失败！");
  }
  w.Line("");
  // A stop here leaves the holidays deleted and the rest days as they were.
  if (!w.StillRunning()) return;
  const int day = DefaultParameters::RestDay;
  const std::string days = std::to_string(day) + " ，" + std::to_string(day);
  w.Outcome(SetRestDays(link, host.Address(), day, day), "  设定每周固定休息日：" + days + " 成功",
            "  设定每周固定休息日：" + days + " 失败");
}

// Runs up to 117 exchanges: 4 workday groups, 1 non-workday set, and 16 week groups of 7 days.
void SegmentStep(Link& link, JobHost& host, Writer& w) {
  w.Line("  设定工作日准进时段");
  const std::string four = WholeDayList(kDaySetSegments);
  const std::string four_text = InitSegmentText(four);
  // The group test comes first, so the running check is not asked for a fifth group. After a stop
  // the spacer line below is still written, and the next check then leaves the function.
  for (int group = 1; group <= 4 && w.StillRunning(); ++group) {
    const std::string which = "    第 " + std::to_string(group) + " 组:" + four_text;
    w.Outcome(SetWorkdaySegments(link, host.Address(), group, four), which + " 成功!",
              which + " 失败!");
  }
  w.Line(" ");
  if (!w.StillRunning()) return;

  w.Line("  设定非工作日准进时段");
  w.Outcome(SetNonWorkdaySegments(link, host.Address(), four), "  " + four_text + "  成功!",
            "  " + four_text + "  失败!");
  w.Line(" ");
  if (!w.StillRunning()) return;

  w.Line("  设定星期准进时段");
  const std::string six = WholeDayList(kWeekDaySegments);
  const std::string six_text = InitSegmentText(six);
  // A break leaves only the weekday loop; this flag carries the stop out to the group loop.
  bool running = true;
  for (int group = 1; group <= 16 && running; ++group) {
    for (int weekday = 1; weekday <= 7; ++weekday) {
      if (!w.StillRunning()) {
        running = false;
        break;
      }
      char which[48];
      // The width of 2 keeps groups 1 to 16 in one column. In UTF-8 the text takes 23 bytes and
      // its terminator, well within the buffer.
      std::snprintf(which, sizeof which, "    第%2d组,星期%2d :", group, weekday);
      w.Outcome(SetWeekSegments(link, host.Address(), group, weekday, six),
                which + six_text + "  成功!", which + six_text + "  失败!");
    }
  }
  w.Line(" ");
}

}  // namespace

std::string InitSegmentText(const std::string& list) {
  std::string text;
  // "08001730" becomes "  08:00->17:30". An incomplete segment at the end is left out, and an
  // empty list gives an empty text.
  for (std::size_t at = 0; at + kSegmentChars <= list.size(); at += kSegmentChars) {
    text += "  " + list.substr(at, 2) + ":" + list.substr(at + 2, 2) + "->" +
            list.substr(at + 4, 2) + ":" + list.substr(at + 6, 2);
  }
  return text;
}

void SetDefaultParameters(Link& link, JobHost& host, JobOutcome& outcome) {
  using D = DefaultParameters;
  Writer w(host, outcome);
  // Each setting is one exchange; the stop flag is read before each.
  auto delay = [&w](const std::function<CommandResult()>& set, const std::string& what,
                    int tenths) {
    // The command arrives as a callable so that it is sent only after this check. Passed as a
    // finished result, it would already have run.
    if (!w.StillRunning()) return;
    w.Outcome(set(), "    设定" + what + "：" + SecondsFixed(tenths) + " 秒",
              "    设定" + what + "：失败");
  };
  // The constant is given twice, to the command and to the log text. Both must be changed
  // together, or the line shows a value that was not written.
  delay([&] { return SetRelayDelay(link, host.Address(), D::RelayDelay); }, "继电器执行时间",
        D::RelayDelay);
  delay([&] { return SetOpenDelay(link, host.Address(), D::OpenDelay); }, "开门等待时间",
        D::OpenDelay);
  delay([&] { return SetAlarmConfirm(link, host.Address(), D::AlarmConfirm); }, "红外报警确认延时",
        D::AlarmConfirm);
  delay([&] { return SetLeaveDelay(link, host.Address(), D::LeaveDelay); },
        "开启红外监控后的等待延时", D::LeaveDelay);
  // The spacers between the delays are written even after a stop, while the delay calls themselves
  // then do nothing.
  w.Line(" ");
  delay([&] { return SetAlarmDelay(link, host.Address(), D::AlarmDelay); }, "安防报警的驱动延时",
        D::AlarmDelay);
  w.Line(" ");

  auto word = [&w](const std::function<CommandResult()>& set, const std::string& which, int value) {
    // Here the spacer belongs to the write, so a stop drops both.
    if (!w.StillRunning()) return;
    w.Outcome(set(), "  设置" + which + "：" + std::to_string(value), "  设置" + which + "：失败");
    w.Line(" ");
  };
  word([&] { return SetControlWord1(link, host.Address(), D::ControlWord1); }, "第一控制字",
       D::ControlWord1);
  word([&] { return SetControlWord2(link, host.Address(), D::ControlWord2); }, "第二控制字",
       D::ControlWord2);
  word([&] { return SetControlWord3(link, host.Address(), D::ControlWord3); }, "第三控制字",
       D::ControlWord3);

  if (!w.StillRunning()) return;
  const char* card = ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(D::ReaderFormat));
  // Each text starts from a std::string because a literal and a char pointer cannot be added. The
  // success line names card type and code type, the failure line only the card type.
  w.Outcome(SetReaderFormat(link, host.Address(), D::ReaderFormat),
            std::string(" 设置感应卡的种类:") + card + "；卡片编号的获取方法:" +
                ReaderFormat::CodeTypeShortText(ReaderFormat::CodeTypeOf(D::ReaderFormat)),
            std::string(" 设置感应卡的种类及卡片编号的获取方法:") + card + " 失败");
  w.Line("");
}

JobOutcome InitialiseController(Link& link, JobHost& host, const InitLogOnPasswords& passwords) {
  JobOutcome outcome;
  Writer w(host, outcome);
  // Comes before the first check, so a job stopped at once still leaves an empty log.
  host.ClearLog();
  if (!w.StillRunning()) return outcome;

  w.Outcome(LogOn(link, host.Address(), passwords.system_password, passwords.keyboard_password),
            " 权限确认成功", " 权限确认失败");
  w.Line("");
  if (!w.StillRunning()) return outcome;

  // The clock is read right before it is sent, so time spent on the log-on does not make it late.
  Date date;
  TimeOfDay time;
  CurrentDateTime(date, time);
  if (SetClock(link, host.Address(), date, time) == 0) {
    // The line shows the PC's clock as it reads after the write.
    CurrentDateTime(date, time);
    w.Line(" 设置  日期：" + host.DateText(date) + " 时间：" + host.TimeText(time));
  } else {
    w.Failure(" 设置时间失败");
  }
  w.Line("");
  if (!w.StillRunning()) return outcome;

  // Clearing the records is two exchanges: the pointers read, then the load
  // pointer set to the save pointer; a stop between them changes nothing.
  RecordPointers pointers;
  // `cleared` holds the read's result first and the write's result after that. A failed read
  // therefore skips the write and ends in the same failure line, counted once.
  CommandResult cleared = ReadRecordPointers(link, host.Address(), pointers);
  if (cleared == 0) {
    if (!w.StillRunning()) return outcome;
    // With iSaveP at 500 and iLoadP at 420, the call passes 500 for both. The save pointer has to
    // come from the read just made, since the controller moves it as it stores records.
    cleared = SetRecordPointers(link, host.Address(), pointers.iSaveP, pointers.iSaveP, 0);
  }
  w.Outcome(cleared, " 删除所有记录：成功！", " 删除所有记录：失败！");
  w.Line("");

  if (w.StillRunning()) SetDefaultParameters(link, host, outcome);
  // UserStep and HolidayStep rely on these checks for their first exchange. For the defaults and
  // segments, which ask again themselves, the check also keeps headings and spacers out of the log
  // after a stop.
  if (w.StillRunning()) UserStep(link, host, w);
  if (w.StillRunning()) HolidayStep(link, host, w);
  if (w.StillRunning()) SegmentStep(link, host, w);
  return outcome;
}

}  // namespace rt8100::jobs
