/*
 * Reads the controllers of a site into one report and adds charts of their records per day from
 * the record store. ReadSiteReport sets up the report and the progress count, then SiteReader lays
 * out the rows and starts one thread per line. Each thread writes only to its own line and that
 * line's controllers, so the rows need no lock; the JobHost is shared and is used under a mutex.
 * The charts are filled after all threads have ended, and they find their controllers by the order
 * in which the rows were laid out.
 */
#include "jobs/site/site_report.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "commands/door_params.h"
#include "commands/logon.h"
#include "commands/records.h"
#include "commands/time_segments.h"
#include "commands/users.h"
#include "jobs/readout/parameter_report.h"
#include "jobs/site/site_job.h"
#include "link/controller_identity.h"
#include "link/frame_trace.h"
#include "link/link_open.h"
#include "link/tcp_client.h"
#include "store/record_store.h"

namespace rt8100::jobs {

namespace {

using Clock = std::chrono::steady_clock;

// The line's figures, from the frames themselves: every request is one
// exchange, a request without a reply text a time-out, and the time from a
// request to its reply text the reply's time.
class LineCounter final : public FrameTrace {
 public:
  explicit LineCounter(report::LineReport& line) : line_(line) {}
  // Only the pointer is kept, so the text must outlive the counter; the callers here pass string
  // literals.
  void SetWhat(const char* what) { what_ = what; }
  void TraceStart() override {}
  void TraceRequest(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string& frame) override {
    ++line_.exchanges;
    line_.request_bytes += static_cast<long>(frame.size());
    sent_ = Clock::now();
  }
  void TraceRawReply(const std::string& reply) override {
    line_.reply_bytes += static_cast<long>(reply.size());
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_).count());
    // On a tie the earlier read stays named as the slowest.
    if (ms > line_.slowest_ms) {
      line_.slowest_ms = ms;
      line_.slowest_what = what_;
    }
  }
  void TraceReply(const std::string&, const std::string&) override {}
  void TraceNoReply() override { ++line_.timeouts; }

 private:
  report::LineReport& line_;
  Clock::time_point sent_;
  const char* what_ = "";
};

std::string LinkText(const LinkSettings& s) {
  if (s.kind == LinkKind::kTcp) return "tcp " + s.host + ":" + std::to_string(s.tcp_port);
  return "serial " + s.serial_port + ", " + std::to_string(s.baud) + " baud";
}

std::string Trim(const std::string& text) {
  const auto a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return text.substr(a, text.find_last_not_of(' ') - a + 1);
}

// The parameter report's lines as sections: a line indented by two spaces
// opens one (its caption, less a trailing "："), the deeper ones are its
// items; a line of one space ends nothing and is dropped.
void AddReportSections(const std::vector<std::string>& lines,
                       std::vector<report::SettingsSection>& into) {
  for (const std::string& raw : lines) {
    const std::string text = Trim(raw);
    if (text.empty()) continue;
    // The indentation is looked up in the raw line, because `text` has already lost it. A deep
    // line that comes before any caption falls through and becomes a caption itself.
    const bool item = raw.rfind("    ", 0) == 0;
    if (item && !into.empty()) {
      into.back().lines.push_back(text);
      continue;
    }
    // This line carries its value in itself, so it becomes the only item of a section with a fixed
    // title.
    if (text.rfind("感应卡的种类", 0) == 0) {
      into.push_back({"读卡器格式", {text}});
      continue;
    }
    std::string title = text;
    const std::string colon = "：";
    // The full-width colon takes several bytes in UTF-8, so the whole ending is compared and not
    // just the last char. A caption made of the colon alone is kept.
    if (title.size() > colon.size() &&
        title.compare(title.size() - colon.size(), colon.size(), colon) == 0) {
      title.erase(title.size() - colon.size());
    }
    if (title.rfind("读取", 0) == 0) title.erase(0, std::strlen("读取"));
    into.push_back({title, {}});
  }
}

// Days of the chart, oldest first, as "YYYY-MM-DD".
std::vector<std::string> DaysBack(int days) {
  std::vector<std::string> out;
  // Read once, so the list stays consecutive even if midnight passes during the loop.
  const std::time_t now = std::time(nullptr);
  for (int i = days - 1; i >= 0; --i) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // The day may drop to 0 or below; mktime carries it into the month before, so one day back
    // from 1 March is day 0 of March and becomes the last of February.
    tm.tm_mday -= i;
    tm.tm_hour = 12;  // away from a daylight-saving edge
    tm.tm_isdst = -1;
    std::mktime(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    out.emplace_back(buf);
  }
  return out;
}

class SiteReader {
 public:
  SiteReader(const Site& site, const SiteReportOptions& options, JobHost& host,
             report::SiteReport& out)
      : site_(site), options_(options), host_(host), out_(out) {}

  void Run() {
    // Index of the next line's first controller in the flat list: lines with 3 and 2 controllers
    // start at 0 and 3.
    std::size_t at = 0;
    for (const SiteLine& line : site_.lines) {
      report::LineReport l;
      l.name = line.name;
      l.link = LinkText(line.link);
      l.controllers = static_cast<int>(line.controllers.size());
      out_.lines.push_back(l);
      first_of_line_.push_back(at);
      for (const SiteController& c : line.controllers) {
        report::ControllerReport r;
        r.line = line.name;
        r.name = c.name;
        r.address = AddressLabel(c.address);
        // Both vectors must reach their full size before the threads start, since the workers hold
        // references and pointers into them.
        out_.controllers.push_back(r);
      }
      at += line.controllers.size();
    }
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < site_.lines.size(); ++i) {
      workers.emplace_back([this, i] { Line(i); });
    }
    // The charts write to the same controller rows, so every worker has to be done first.
    for (std::thread& t : workers) t.join();
    FillRecordCharts(site_, options_.store, options_.days, out_);
  }

 private:
  bool Running() {
    // The workers of all lines ask the same host, so even this question takes the lock.
    std::lock_guard lock(mutex_);
    return host_.Running();
  }
  void Say(const std::string& text) {
    std::lock_guard lock(mutex_);
    host_.AddLine(text);
    host_.StepProgress();
  }

  void Line(std::size_t index) {
    const SiteLine& line = site_.lines[index];
    report::LineReport& l = out_.lines[index];
    const auto t0 = Clock::now();
    report::ControllerReport* first = &out_.controllers[first_of_line_[index]];
    Link link;
    TcpClient client;
    std::string why = Open(line, link, client);
    l.opened = why.empty();
    if (!l.opened) {
      l.why = why;
      l.verdict = "线路无法打开";
      // Each controller of a line that did not open still gets its reason and one progress step.
      for (std::size_t i = 0; i < line.controllers.size(); ++i) {
        first[i].why = "线路无法打开：" + why;
        Say(line.name + " " + ControllerLabel(line.controllers[i]) + ": " + first[i].why);
      }
      l.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      return;
    }
    LineCounter counter(l);
    // Added after the line is open and before the first read, so the figures cover the reads
    // alone.
    link.AddListener(counter);
    for (std::size_t i = 0; i < line.controllers.size(); ++i) {
      report::ControllerReport& r = first[i];
      // Asked before each controller; after a stop the remaining ones keep their rows, with the
      // stop as the reason.
      if (!Running()) {
        r.why = "读取已停止";
        continue;
      }
      One(link, counter, line.controllers[i].address, r, l);
      if (r.reached) ++l.reached;
      Say(line.name + " " + ControllerLabel(line.controllers[i]) + ": " +
          (r.reached ? "已读取" : r.why));
    }
    // The counter is destroyed before the link, being declared after it, so the link must let go
    // of it first.
    link.RemoveListener(counter);
    if (line.link.kind == LinkKind::kTcp)
      client.Close();
    else
      link.CloseSerialLink();
    l.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (l.reached == l.controllers)
      l.verdict = l.timeouts == 0 ? "正常" : "正常，有超时";
    else if (l.reached == 0)
      l.verdict = "无控制器应答";
    else
      l.verdict = "部分控制器无应答";
  }

  // Empty when the line is open, else why not.
  static std::string Open(const SiteLine& line, Link& link, TcpClient& client) {
    const LinkSettings& s = line.link;
    const LinkOpenOutcome opened = OpenLink(link, client, s);
    switch (opened.error) {
      case LinkOpenError::kNone:
        return {};
      case LinkOpenError::kTcpStart:
      case LinkOpenError::kTcpConnect:
        return "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port);
      case LinkOpenError::kSerialOpen: {
        // The port's own explanation is preferred, and the system's error text is used only when
        // it has none.
        const std::string& held = link.serial_port().error();
        return "cannot open " + s.serial_port + ": " +
               (!held.empty() ? held : std::strerror(opened.system_error));
      }
      case LinkOpenError::kSerialParity:
        return "cannot set the parity of " + s.serial_port;
    }
    return "cannot open the line";
  }

  // One read with one more try after a time-out: a lost frame on a busy
  // bus is no finding about the controller. `silent` counts reads in a row
  // that got no reply; at the limit the controller's remaining reads are
  // left.
  template <typename F>
  CommandResult Read(LineCounter& counter, report::LineReport& l, const char* what, int& silent,
                     F&& read) {
    // Returns the failure without sending anything. With a limit of 2, two reads in a row without
    // a reply make every later read of this controller end here, which spares the line their
    // time-outs.
    if (options_.give_up_after > 0 && silent >= options_.give_up_after) return kResultLinkFailure;
    counter.SetWhat(what);
    CommandResult r = read();
    // Only silence is tried again; a refusal is an answer and would just be repeated. After a stop
    // there is no second try.
    if (r == kResultLinkFailure && Running()) {
      ++l.retries;
      r = read();
    }
    // A read and its second try count as one, and any reply, even a refusal, sets the count back
    // to 0.
    silent = r == kResultLinkFailure ? silent + 1 : 0;
    return r;
  }

  void One(Link& link, LineCounter& counter, ControllerAddress a, report::ControllerReport& r,
           report::LineReport& l) {
    int silent = 0;
    Date date;
    TimeOfDay time;
    int weekday = 0;
    // The clock comes first because it decides whether the controller counts as reached; when it
    // fails, none of the other reads is sent.
    const CommandResult clock = Read(counter, l, "读取时间", silent,
                                     [&] { return ReadClock(link, a, date, time, weekday); });
    if (clock != 0) {
      r.why = clock == kResultLinkFailure
                  ? "无应答（" + std::to_string(link.reply_timeout()) + " ms 内）"
                  : "读取时间失败：" + FailureText(clock, link.reply_timeout());
      return;
    }
    r.reached = true;
    r.clock = FormatDate(date) + " " + FormatTime(time);
    // Worked out before the other reads, whose duration would otherwise be added to the offset.
    r.clock_offset_s = OffsetFromNow(date, time);
    std::string version;
    if (Read(counter, l, "读取型号版本", silent,
             [&] { return ReadModelVersion(link, a, version); }) == 0) {
      r.version = version;
    } else {
      r.version = "（未能读取）";
    }
    int users = 0;
    if (Read(counter, l, "读取用户数量", silent, [&] { return ReadUserCount(link, a, users); }) ==
        0) {
      r.users = users;
    }
    int unread = -1;
    // ReadRecordCount reports failure as a negative number, which is turned into a link failure
    // here so that Read tries again. If Read sends nothing, `unread` keeps its -1 and the row gets
    // no figure.
    Read(counter, l, "读取记录信息", silent, [&] {
      unread = ReadRecordCount(link, a);
      return unread < 0 ? kResultLinkFailure : 0;
    });
    if (unread >= 0) r.unread = unread;
    std::vector<std::string> lines;
    Read(counter, l, "读取门禁参数", silent, [&] {
      // The read may run twice; without clearing, lines from the broken first try would appear
      // again in the report.
      lines.clear();
      return AccessParameterReport(
          link, a, [&lines](const std::string& line) { lines.push_back(line); }, nullptr,
          [this] { return Running(); });
    });
    // The result of the read is not looked at, so whatever lines arrived before a failure are
    // still shown.
    AddReportSections(lines, r.settings);
    report::SettingsSection calendar{"日历", {}};
    int day1 = 0, day2 = 0;
    if (Read(counter, l, "读取每周休息日", silent,
             [&] { return ReadRestDays(link, a, day1, day2); }) == 0) {
      calendar.lines.push_back("每周休息日：" + std::to_string(day1) + " ;" + std::to_string(day2));
    } else {
      calendar.lines.push_back("读取每周休息日失败！");
    }
    int count = 0;
    std::string holidays;
    if (Read(counter, l, "读取节假日", silent,
             [&] { return ReadHolidays(link, a, count, holidays); }) == 0) {
      calendar.lines.push_back("节假日数量：" + std::to_string(count));
      if (count > 0) calendar.lines.push_back(Trim(HolidayLine(count, holidays)));
    } else {
      calendar.lines.push_back("读取节假日失败！");
    }
    r.settings.push_back(calendar);
  }

  const Site& site_;
  const SiteReportOptions& options_;
  JobHost& host_;
  report::SiteReport& out_;
  std::vector<std::size_t> first_of_line_;
  std::mutex mutex_;
};

}  // namespace

// Expects out.controllers in the order of the site's lines and their controllers, as
// SiteReader::Run lays them out, and a span of at least 1, since the first and last day bound the
// query.
void FillRecordCharts(const Site& site, const std::string& where, int span,
                      report::SiteReport& out) {
  const std::vector<std::string> days = DaysBack(span);
  if (where.empty()) {
    for (report::ControllerReport& c : out.controllers) c.records_note = "未指定记录库。";
    return;
  }
  std::string error;
  std::unique_ptr<store::RecordStore> s =
      store::OpenRecordStore(where, store::OpenFor::kReading, error);
  if (s == nullptr) {
    for (report::ControllerReport& c : out.controllers) {
      c.records_note = "记录库无法打开：" + error;
    }
    return;
  }
  // One count over the span for every controller at once, done by the
  // store: the span's rows never leave it.
  std::map<std::tuple<std::string, int, int>, report::ControllerReport*> charts;
  std::map<std::string, std::size_t> index;
  // The size is taken before the insertion, so the days get 0, 1, 2 and so on, matching their
  // places in c.days.
  for (const std::string& d : days) index.emplace(d, index.size());
  std::size_t at = 0;
  for (const SiteLine& line : site.lines) {
    const std::string link = LinkName(line.link);
    for (const SiteController& sc : line.controllers) {
      report::ControllerReport& c = out.controllers[at++];
      c.days.clear();
      // Every day gets an entry, so a day without records shows as zero instead of being left out.
      for (const std::string& d : days) c.days.push_back({d, {}});
      charts[{link, sc.address.group, sc.address.id}] = &c;
    }
  }
  const bool ok = s->CountPerDay(
      days.front() + " 00:00:00", days.back() + " 23:59:59",
      [&](const store::RecordStore::DayCount& n) {
        const auto chart = charts.find({n.link, n.address.group, n.address.id});
        // The store may hold counts for lines and controllers that are not part of this site; they
        // are passed over.
        if (chart == charts.end()) return;
        const auto day = index.find(n.day);
        if (day == index.end()) return;
        const int k = static_cast<int>(store::ClassOfKind(n.kind));
        // Keeps a class outside the report's range from being written past the counts.
        if (k >= 0 && k < report::kRecordClasses) {
          chart->second->days[day->second].counts[k] += n.count;
        }
      },
      error);
  if (!ok) {
    // Counts delivered before the failure stay in the charts, so the note is what marks them as
    // incomplete.
    for (report::ControllerReport& c : out.controllers) {
      c.records_note = "读取记录库失败：" + error;
    }
  }
}

namespace {

std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

report::SiteReport ReadSiteReport(const Site& site, const SiteReportOptions& options,
                                  JobHost& host) {
  report::SiteReport out;
  out.site = site.name;
  out.date = NowText();
  out.by = options.by;
  out.version = options.version;
  out.days = options.days;
  out.clock_max_offset_s = options.clock_max_offset_s;
  int total = 0;
  for (const SiteLine& line : site.lines) total += static_cast<int>(line.controllers.size());
  // Progress is measured in controllers, matching the one step that Say makes for each.
  host.SetProgressMax(total);
  SiteReader(site, options, host, out).Run();
  return out;
}

// Tries the account's full name, then its login name, then USER, and gives "" if there is none of
// them.
std::string TechnicianName() {
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr) {
    std::string gecos = pw->pw_gecos != nullptr ? pw->pw_gecos : "";
    // By convention the field goes on with office and phone numbers after the first comma; without
    // a comma substr keeps it whole.
    gecos = gecos.substr(0, gecos.find(','));
    if (!gecos.empty()) return gecos;
    if (pw->pw_name != nullptr) return pw->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

int NotReachedCount(const report::SiteReport& report) {
  return static_cast<int>(report.controllers.size()) - report.Reached();
}

}  // namespace rt8100::jobs
