// rt8100ctl site: a job over every controller of a site file.
//
//   site check FILE
//   site report FILE [--out report.pdf] [--days N] [--by NAME] [--format pdf|html]
//   site run FILE JOB [ARGS] [--only NAME] [--line NAME] [--out OUT]
//                            [--system-password P] [--keyboard-password K] [--retries N]
//
// Rows go to stdout as each controller finishes (tab-separated: line,
// controller, result, duration, what was done; or JSON Lines with the
// program's --json),
// then a summary. Each controller's own lines go to OUT/<line>/<name>.txt.
// Exit status: the first of 2, 1, 4, 3 that a controller's row earned (see
// exit_status.h), else 0; 2 also for a usage error or a site file that
// cannot be read or does not pass the check.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/grant_args.h"
#include "cli/job_stdout.h"
#include "cli/json_output.h"
#include "cli/json_shapes.h"
#include "cli/port_release.h"
#include "cli/site_settings_commands.h"
#include "jobs/site/site_file.h"
#include "jobs/site/site_report.h"
#include "jobs/site/site_run.h"
#include "link/safe_text.h"
#include "link/version.h"
#include "store/record_store.h"

namespace rt8100::cli {

namespace {

struct SiteArgs {
  bool check = false;
  bool report = false;
  int days = 30;
  std::string by;
  bool html = false;
  std::string file;
  jobs::SiteJob job;
  jobs::SiteSelection selection;
  std::string out;
  std::string store;          // --store; empty: RT8100_STORE or the default file
  SiteSettingsArgs settings;  // plan, pull, apply: settings.verb is set
};
SiteArgs ParseSiteArgs(Args& a) {
  SiteArgs s;
  std::vector<std::string> positional;
  auto split = [](const std::string& text, std::vector<std::string>& into) {
    std::size_t at = 0;
    while (at <= text.size()) {
      const auto comma = text.find(',', at);
      const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
      if (!item.empty()) into.push_back(item);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  };
  for (std::size_t i = 1; i < a.size(); ++i) positional.push_back(a.Text(i));
  if (a.Has("--only")) split(a.Option("--only"), s.selection.only);
  if (a.Has("--line")) split(a.Option("--line"), s.selection.lines);
  if (a.Has("--out")) s.out = a.Option("--out");
  if (a.Has("--store")) {
    s.store = a.Option("--store");
    if (s.store.empty()) a.Fail("--store needs a file or a postgresql:// URL");
  }
  // Options, else the environment: a site file never holds a password.
  s.job.passwords = ChooseLogOn(a).passwords;
  if (a.Has("--retries")) s.job.retries = a.OptionNumber("--retries", 1, 1000000);
  s.job.give_up_after = GiveUpAfter(a);
  const std::string& verb = a.Text(0);
  const bool settings = verb == "plan" || verb == "pull" || verb == "apply";
  if (verb != "check" && verb != "run" && verb != "report" && !settings) {
    a.Fail("wants check FILE, run FILE JOB, report FILE, plan FILE, pull FILE or apply FILE");
  }
  s.check = verb == "check";
  s.report = verb == "report";
  if (a.Has("--days")) s.days = a.OptionNumber("--days", 1, 366);
  if (a.Has("--by")) s.by = a.Option("--by");
  if (a.Has("--format")) {
    const std::string format = a.Option("--format");
    if (format != "pdf" && format != "html") a.Fail("--format wants pdf or html");
    s.html = format == "html";
  }
  if (!s.report && (a.Has("--days") || a.Has("--by") || a.Has("--format")))
    a.Fail("--days, --by and --format belong to report");
  if (a.Has("--yes") && verb != "apply") a.Fail("--yes is for apply");
  if (a.Has("--write-unreadable") && verb != "apply") a.Fail("--write-unreadable is for apply");
  if (!a.ok()) return s;
  if (positional.empty()) {
    a.Fail("no site FILE given");
    return s;
  }
  s.file = positional.front();
  if (settings) {
    SiteSettingsArgs& t = s.settings;
    t.verb = verb;
    t.file = s.file;
    t.selection = s.selection;
    t.out = s.out;
    t.yes = a.Has("--yes");
    t.write_unreadable = a.Has("--write-unreadable");
    t.passwords = s.job.passwords;
    t.give_up_after = s.job.give_up_after;
  }
  if (s.check || s.report || settings) {
    if (positional.size() > 1) a.Fail(verb + " takes one FILE");
    return s;
  }
  if (positional.size() < 2) {
    a.Fail("no JOB given");
    return s;
  }
  const std::string& job = positional[1];
  if (!jobs::SiteJobByName(job, s.job.kind)) {
    std::string names;
    for (jobs::SiteJobKind k : jobs::SiteJobKinds()) {
      names += (names.empty() ? "" : ", ") + std::string(jobs::SiteJobName(k));
    }
    a.Fail("unknown job \"" + job + "\" (jobs: " + names + ")");
    return s;
  }
  const std::size_t extra = positional.size() - 2;
  if (jobs::SiteJobTakesPath(s.job.kind)) {
    if (extra != 1)
      a.Fail(job + " wants one " +
             (s.job.kind == jobs::SiteJobKind::kExportGrants ? "DIR" : "FILE or DIR"));
    else
      s.job.path = positional[2];
  } else if (s.job.kind == jobs::SiteJobKind::kSetClock) {
    if (extra == 2) {
      Args when({positional[2], positional[3]});
      s.job.date = when.DateArg(0, "date");
      s.job.time = when.TimeArg(1, "time");
      if (!when.ok()) a.Fail(when.error());
      s.job.clock_given = true;
    } else if (extra != 0) {
      a.Fail("set-clock takes both a date and a time, or neither");
    }
  } else if (extra != 0) {
    a.Fail(job + " takes no arguments");
  }
  return s;
}

// 0 when the site is read; 2 when the file cannot be read or fails its
// check (LoadSite says which).
int Load(CliContext& c, const std::string& file, jobs::Site& site) {
  std::vector<jobs::SiteError> errors;
  if (jobs::LoadSite(file, site, errors)) return 0;
  for (const jobs::SiteError& e : errors) {
    c.err << "rt8100ctl: site: " << SafeText(file) << ": " << SafeText(jobs::SiteErrorText(e))
          << '\n';
  }
  return kExitUsage;
}

int Check(CliContext& c, const std::string& file) {
  jobs::Site site;
  if (const int loaded = Load(c, file, site); loaded != 0) return loaded;
  std::size_t controllers = 0;
  for (const jobs::SiteLine& line : site.lines) {
    controllers += line.controllers.size();
    const LinkSettings& l = line.link;
    if (c.json != nullptr) {
      jobs::JobItem item;
      item.Add("line", line.name);
      if (l.kind == LinkKind::kTcp) {
        item.Add("tcp", l.host + ":" + std::to_string(l.tcp_port));
      } else {
        item.Add("serial", l.serial_port)
            .Add("baud", l.baud)
            .Add("parity", std::string(ParityName(l.parity)));
      }
      c.json->Item(item.Add("controllers", static_cast<long long>(line.controllers.size())));
      continue;
    }
    c.out << "line " << SafeText(line.name) << ": "
          << SafeText(l.kind == LinkKind::kTcp
                          ? "tcp " + l.host + ":" + std::to_string(l.tcp_port)
                          : "serial " + l.serial_port + ", " + std::to_string(l.baud) +
                                " baud, parity " + ParityName(l.parity))
          << ", " << line.controllers.size() << " controller"
          << (line.controllers.size() == 1 ? "" : "s") << '\n';
  }
  if (c.json != nullptr) {
    c.json->summary.Add("lines", static_cast<long long>(site.lines.size()))
        .Add("controllers", static_cast<long long>(controllers));
    return 0;
  }
  PrintValue(c.out, "lines", static_cast<long long>(site.lines.size()));
  PrintValue(c.out, "controllers", static_cast<long long>(controllers));
  return 0;
}

// A row's result in the words every result has: ok, no_reply (not reached
// on its line), failed (anything else, a stop included).
const char* RowResultWord(const jobs::SiteRow& row) {
  if (row.result == jobs::SiteResult::kOk) return "ok";
  if (row.result == jobs::SiteResult::kFailed && row.failure == jobs::SiteFailure::kUnreachable) {
    return "no_reply";
  }
  return "failed";
}

// The status one controller's row earns. A row not reached was left by a
// stop, which the signal's own status reports.
int RowExit(const jobs::SiteRow& row) {
  if (row.result != jobs::SiteResult::kFailed) return kExitOk;
  switch (row.failure) {
    case jobs::SiteFailure::kUnreachable:
      return kExitUnreachable;
    case jobs::SiteFailure::kDifferences:
      return kExitDifferences;
    case jobs::SiteFailure::kFile:
      return kExitUsage;
    case jobs::SiteFailure::kFailed:
      break;
  }
  return kExitFailed;
}

std::string DatedFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "site-%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Rows on stdout as they come; on a terminal, a progress line on stderr per
// line ("bus-a 3/8"), erased before each row and at the end.
class RowPrinter final : public jobs::SiteObserver {
 public:
  RowPrinter(CliContext& c, PortReleaseOnSignal& release)
      : c_(c), json_(c.json), release_(release), bar_(isatty(STDERR_FILENO) == 1) {}
  ~RowPrinter() override { Erase(); }

  void ControllerStarted(const std::string& line, int position, int count) override {
    progress_[line] = {position, count};
    Draw();
  }
  void RowDone(const jobs::SiteRow& row) override {
    Erase();
    if (row.result == jobs::SiteResult::kNotReached) not_reached_.push_back(row);
    exit_ = CombinedExit({exit_, RowExit(row)});
    if (json_ != nullptr) {
      jobs::JobItem item;
      item.Add("controller", row.controller);
      AddAddress(item, row.address, row.line).Add("result", RowResultWord(row));
      // A row says what was done or why it failed in words; the controller's
      // code is in them where it answered one.
      item.Add("code", nullptr)
          .Add("words",
               row.result == jobs::SiteResult::kNotReached ? "not reached (stopped)" : row.done)
          .Add("ms", std::llround(row.seconds * 1000));
      if (row.output.empty()) {
        item.Add("output", nullptr);
      } else {
        item.Add("output", row.output);
      }
      json_->Item(item);
    } else {
      const std::string address = jobs::AddressLabel(row.address);
      // Names and reasons come from the site file and the line: escaped, so
      // that a control character in them cannot drive the terminal.
      c_.out << SafeText(row.line) << '\t' << SafeText(row.controller)
             << (row.controller == address ? "" : " (" + address + ")") << '\t'
             << jobs::SiteResultName(row.result) << '\t' << jobs::DurationText(row.seconds) << '\t'
             << SafeText(row.done) << std::endl;
    }
    auto& p = progress_[row.line];
    p.first = p.first + 1;
    Draw();
  }
  void PortOpened(const SerialPort& port) override { release_.Watch(port); }
  void PortClosing(const SerialPort& port) override { release_.Forget(port); }

  const std::vector<jobs::SiteRow>& not_reached() const { return not_reached_; }
  // The first of 2, 1, 4, 3 that a row earned, else 0.
  int exit() const { return exit_; }
  void Erase() {
    if (!drawn_) return;
    c_.err << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

 private:
  void Draw() {
    if (!bar_) return;
    std::string text;
    for (const auto& [line, p] : progress_) {
      text += (text.empty() ? "" : "  ") + SafeText(line) + " " +
              std::to_string(std::min(p.first, p.second)) + "/" + std::to_string(p.second);
    }
    c_.err << "\r\x1b[K" << text << std::flush;
    drawn_ = true;
  }

  CliContext& c_;
  JsonOutput* json_;  // --json: rows as JSON Lines
  PortReleaseOnSignal& release_;
  bool bar_;
  bool drawn_ = false;
  std::map<std::string, std::pair<int, int>> progress_;  // done (or in hand), count
  std::vector<jobs::SiteRow> not_reached_;
  int exit_ = kExitOk;
};

int Run(CliContext& c, const SiteArgs& args) {
  jobs::Site site;
  if (const int loaded = Load(c, args.file, site); loaded != 0) return loaded;
  jobs::Site selected;
  std::string error;
  if (!jobs::SelectSite(site, args.selection, selected, error)) {
    c.err << "rt8100ctl: site run: " << error << '\n';
    return kExitUsage;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  if ((args.job.kind == jobs::SiteJobKind::kCompareGrants ||
       args.job.kind == jobs::SiteJobKind::kSyncGrants) &&
      !fs::exists(args.job.path, ec)) {
    c.err << "rt8100ctl: site run: no file or folder " << args.job.path << '\n';
    return kExitUsage;
  }
  const std::string out = args.out.empty() ? DatedFolder() : args.out;
  fs::create_directories(out, ec);
  if (!fs::is_directory(out, ec)) {
    c.err << "rt8100ctl: site run: cannot make the folder " << out << '\n';
    return kExitUsage;
  }
  std::size_t total = 0;
  for (const jobs::SiteLine& line : selected.lines) total += line.controllers.size();
  jobs::SiteJob job = args.job;
  if (job.kind == jobs::SiteJobKind::kCollectRecords) {
    // Every controller's records in the one store, named as the site file
    // names the controller.
    const std::string where = store::ChosenStore(args.store);
    // Made (and brought up to date) once here: the lines' workers then only
    // open it, and a store that cannot be written stops the run before a
    // record is read.
    if (store::OpenRecordStore(where, store::OpenFor::kWriting, error) == nullptr) {
      c.err << "rt8100ctl: site run: cannot open the record store: " << error << '\n';
      return 1;
    }
    job.record_store = where;
  }

  // The port release first: the stop flag's SIGINT and SIGTERM handlers must
  // be the ones in force while the lines run.
  PortReleaseOnSignal release;
  release.Install();
  const auto t0 = std::chrono::steady_clock::now();
  jobs::SiteSummary summary;
  std::vector<jobs::SiteRow> not_reached;
  int exit = kExitOk;
  {
    StopOnSignals signals;
    RowPrinter printer(c, release);
    summary = jobs::RunSite(selected, job, out, printer, [] { return StopRequested(); });
    printer.Erase();
    not_reached = printer.not_reached();
    exit = printer.exit();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (c.json != nullptr) {
    c.json->summary.Add("job", jobs::SiteJobName(args.job.kind))
        .Add("controllers", static_cast<long long>(total))
        .Add("ok", summary.ok)
        .Add("failed", summary.failed)
        .Add("not_reached", summary.not_reached)
        .Add("stopped", summary.stopped)
        .Add("ms", std::llround(seconds * 1000))
        .Add("out", out);
  } else {
    c.out << jobs::SiteJobName(args.job.kind) << ": " << total << " controller"
          << (total == 1 ? "" : "s") << ", " << summary.ok << " ok, " << summary.failed
          << " failed, "
          << (summary.stopped > 0 ? std::to_string(summary.stopped) + " stopped, " : std::string())
          << summary.not_reached << " not reached, in " << jobs::DurationText(seconds)
          << "; output in " << out << std::endl;
  }
  if (!not_reached.empty()) {
    c.err << "rt8100ctl: site run: stopped; not reached:";
    for (const jobs::SiteRow& row : not_reached) c.err << ' ' << row.line << '/' << row.controller;
    c.err << '\n';
  } else if (summary.failed > 0) {
    c.err << "rt8100ctl: site run: " << summary.failed << " of " << total << " controller"
          << (total == 1 ? "" : "s") << " failed\n";
  }
  return exit;
}

// One line per controller on stderr as it is read, so that stdout keeps
// only the summary (or the JSON).
class ReportProgress final : public jobs::JobHost {
 public:
  explicit ReportProgress(std::ostream& err) : err_(err) {}
  void AddLine(const std::string& text) override { err_ << text << std::endl; }
  bool Running() const override { return !StopRequested(); }
  ControllerAddress Address() const override { return {}; }

 private:
  std::ostream& err_;
};

int Report(CliContext& c, const SiteArgs& args) {
  jobs::Site site;
  if (const int loaded = Load(c, args.file, site); loaded != 0) return loaded;
  jobs::Site selected;
  std::string error;
  if (!jobs::SelectSite(site, args.selection, selected, error)) {
    c.err << "rt8100ctl: site report: " << error << '\n';
    return kExitUsage;
  }
  jobs::SiteReportOptions options;
  options.days = args.days;
  options.by = args.by.empty() ? jobs::TechnicianName() : args.by;
  options.version = kProjectVersion;
  options.give_up_after = args.job.give_up_after;
  options.store = store::ChosenStore(args.store);
  const std::string out = !args.out.empty() ? args.out : args.html ? "report.html" : "report.pdf";
  report::SiteReport report;
  {
    PortReleaseOnSignal release;
    release.Install();
    StopOnSignals signals;
    ReportProgress progress(c.err);
    report = jobs::ReadSiteReport(selected, options, progress);
  }
  const bool written = args.html ? report::WriteReportHtml(report, out, error)
                                 : report::WriteReportPdf(report, out, error);
  const int missing = jobs::NotReachedCount(report);
  // The exit status in one place: 0 every controller reached, 4 some were
  // not, 1 the report could not be written.
  const int exit = !written ? 1 : missing > 0 ? 4 : 0;
  if (c.json != nullptr) {
    c.out << report::ReportJson(report) << std::endl;
    c.json->summary.Add("controllers", static_cast<long long>(report.controllers.size()))
        .Add("reached", report.Reached())
        .Add("out", written ? out : std::string());
  } else {
    c.out << "report: " << report.Reached() << " of " << report.controllers.size()
          << " controllers reached; " << (written ? "written to " + out : "not written")
          << std::endl;
  }
  if (!written) c.err << "rt8100ctl: site report: " << error << '\n';
  if (missing > 0) {
    c.err << "rt8100ctl: site report: not reached:";
    for (const report::ControllerReport& r : report.controllers) {
      if (!r.reached) c.err << ' ' << r.line << '/' << report::ControllerTitle(r);
    }
    c.err << '\n';
  }
  return exit;
}

}  // namespace

void AddSiteCommands(CommandTable& table) {
  CliCommand site{
      "site",
      "check FILE | run FILE JOB [ARGS] | report FILE | plan FILE | pull FILE | apply FILE",
      "check a site file, or run JOB over every controller it lists, one worker per line "
      "(jobs: read-clock, set-clock [DATE TIME], doctor, parameter-report, read-all, "
      "collect-records, export-grants DIR, compare-grants FILE|DIR, sync-grants FILE|DIR, "
      "initialise), or write its handover report (PDF or HTML; nothing is written to a "
      "controller; exit 4 when some controller could not be reached); plan, pull or apply its "
      "wanted settings",
      2,
      64,
      [](Args& a) -> Action {
        const SiteArgs args = ParseSiteArgs(a);
        return [args](CliContext& c) {
          if (args.settings.verb == "plan") return SitePlan(c, args.settings);
          if (args.settings.verb == "pull") return SitePull(c, args.settings);
          if (args.settings.verb == "apply") return SiteApply(c, args.settings);
          return args.check ? Check(c, args.file) : args.report ? Report(c, args) : Run(c, args);
        };
      }};
  site.needs_link = false;
  site.own_exit_codes = true;
  site.json_shape = JsonShape::kItems;
  site.options = [](CommandOptions& o) {
    o.Value("--only", "NAME[,NAME...]", "only these controllers (name, or G-ID when unnamed)");
    o.Value("--line", "NAME[,NAME...]", "only the controllers of these lines");
    o.Value("--store", "FILE|URL",
            "collect-records: the record store, a SQLite file or a postgresql:// URL (default: "
            "RT8100_STORE, else records.sqlite under $XDG_DATA_HOME/rt8100)");
    o.Value("--out", "OUT",
            "folder of the controllers' output (default site-YYYYMMDD-HHMMSS); report: the file "
            "(default report.pdf, report.html); pull: the new site file (default stdout)");
    o.Value("--days", "N", "report: days of records in each chart (default 30)");
    o.Value("--by", "NAME", "report: the technician (default the user's name)");
    o.Value("--format", "pdf|html", "report: a PDF (default) or one HTML file");
    o.Flag("--yes", "apply: apply without asking");
    o.Flag("--write-unreadable", "apply: also write alarm_delay and leave_delay");
    o.Value("--system-password", "P",
            "log-on system password (default: RT8100_SYSTEM_PASSWORD, else 9462)");
    o.Value("--keyboard-password", "K",
            "log-on keyboard password (default: RT8100_KEYBOARD_PASSWORD, else 539706)");
    o.Value("--retries", "N",
            "export, compare, sync: failures of one position in a row (default 10)");
    GiveUpOption(o);
  };
  site.example = "site run office.toml read-clock --line bus-a";
  site.argument_rules = {
      {"check", "read the site file and list its faults (exit 2 when there are any)"},
      {"run", "run JOB over every selected controller, one worker per line"},
      {"report", "read every controller and write the site's handover report"},
      {"plan",
       "compare the file's wanted settings with what each controller holds "
       "(exit 0 all hold, 3 some differ, 4 one not reached, 1 a read refused)"},
      {"pull", "write a site file of what each controller holds (--out NEW, else stdout)"},
      {"apply", "write what plan shows differing, each setting read back"},
      {"ARGS",
       "set-clock: YYYY-MM-DD HH:MM:SS (default now); export-grants: DIR; "
       "compare-grants, sync-grants: FILE or DIR"},
      {"FILE", "a site file (TOML: [[line]] tables; see man 5 rt8100-site)"},
      {"JOB",
       "read-clock, set-clock, doctor, parameter-report, read-all, collect-records, "
       "export-grants, compare-grants, sync-grants or initialise"}};
  table.Add(std::move(site));
}

}  // namespace rt8100::cli
