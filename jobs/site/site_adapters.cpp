#include "jobs/site/site_adapters.h"
#include "jobs/site/site_job.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands/logon.h"
#include "commands/records.h"
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_sync.h"
#include "jobs/line/link_doctor.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/parameter_report.h"
#include "jobs/readout/read_all.h"
#include "jobs/records/collection_opener.h"
#include "link/gb2312.h"

namespace rt8100::jobs {

namespace fs = std::filesystem;

namespace {

std::string Plural(long n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A controller's grant file under DIR: DIR/<line>/controller-G-ID.txt, one
// path for a given site file whatever --only or --line selects, so that a
// later compare over another selection finds it. By address, not by name:
// a renamed door must not be paired with another door's users.
std::string GrantFileIn(const std::string& dir, const SiteLine& line, const SiteController& c) {
  const std::string file = "controller-" + AddressLabel(c.address) + ".txt";
  return (fs::path(dir) / SafeFileName(line.name) / file).string();
}

// The file to read: the line's own, else one an earlier export wrote
// straight into DIR (DIR/controller-G-ID.txt).
std::string GrantFileToRead(const std::string& dir, const SiteLine& line, const SiteController& c) {
  const std::string own = GrantFileIn(dir, line, c);
  std::error_code ec;
  if (fs::exists(own, ec)) return own;
  const fs::path older = fs::path(dir) / ("controller-" + AddressLabel(c.address) + ".txt");
  return fs::exists(older, ec) ? older.string() : own;
}

// The address the export's first header line names ("$导出门禁授权，网络分组：0
// 设备ID：1 ..."), when it names one.
std::optional<ControllerAddress> HeaderAddress(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    const std::string_view line = TrimGrantLine(raw);
    if (ClassifyGrantLine(line) != GrantLineKind::kHeader) break;
    const std::optional<std::string> text = Gb2312ToUtf8(std::string(line));
    if (!text) continue;
    const auto group_at = text->find("网络分组：");
    const auto id_at = text->find("设备ID：");
    if (group_at == std::string::npos || id_at == std::string::npos) continue;
    const auto number = [&text](std::size_t at) {
      int n = 0, digits = 0;
      for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9' && digits < 4; ++at) {
        n = n * 10 + ((*text)[at] - '0');
        ++digits;
      }
      return digits > 0 ? n : -1;
    };
    const int group = number(group_at + std::string("网络分组：").size());
    const int id = number(id_at + std::string("设备ID：").size());
    if (group < 0 || id < 0) continue;
    return ControllerAddress{group, id};
  }
  return std::nullopt;
}

// A file taken from a folder must be the one exported from this controller:
// a file moved or copied into another's place would otherwise give this
// controller another door's users. Empty when it is; else why not.
std::string HeaderMismatch(const std::string& file, const std::vector<std::string>& lines,
                           ControllerAddress address) {
  const std::optional<ControllerAddress> named = HeaderAddress(lines);
  if (!named) return file + " names no controller in its header (网络分组/设备ID); not used";
  if (named->group == address.group && named->id == address.id) return {};
  return file + " was exported from " + AddressLabel(*named) + ", not " + AddressLabel(address) +
         "; not used";
}

SiteOutcome DoReadClock(Link& link, FileHost& host, ControllerAddress address) {
  Date date;
  TimeOfDay time;
  int weekday = 0;
  const CommandResult r = ReadClock(link, address, date, time, weekday);
  if (r != 0) return {false, FailureText(r, link)};
  const std::string at = FormatDate(date) + " " + FormatTime(time);
  host.AddLine("date: " + FormatDate(date));
  host.AddLine("time: " + FormatTime(time));
  host.AddLine("weekday: " + std::to_string(weekday));
  const long long offset = OffsetFromNow(date, time);
  const std::string off = offset == 0  ? "same as this computer"
                          : offset > 0 ? Plural(offset, "second") + " ahead"
                                       : Plural(-offset, "second") + " behind";
  return {true, "clock " + at + " (" + off + ")"};
}

SiteOutcome DoSetClock(Link& link, FileHost& host, ControllerAddress address, const SiteJob& job) {
  Date date = job.date;
  TimeOfDay time = job.time;
  if (!job.clock_given) CurrentDateTime(date, time);
  CommandResult r = SetClock(link, address, date, time);
  if (r == kRtnNotLoggedOn) {
    // Setting the clock needs a log-on, as the grant jobs log on: only when
    // the controller asks for it.
    if (!MayExchange(host)) return {false, "stopped before its end"};
    const CommandResult logon = LogOn(link, address, job.passwords.system, job.passwords.keyboard);
    host.AddLine(logon == 0 ? "权限确认成功" : "权限确认失败");
    if (logon != 0) return {false, "log-on " + FailureText(logon, link)};
    if (!MayExchange(host)) return {false, "stopped before its end"};
    if (!job.clock_given) CurrentDateTime(date, time);
    r = SetClock(link, address, date, time);
  }
  if (r != 0) return {false, FailureText(r, link)};
  const std::string at = FormatDate(date) + " " + FormatTime(time);
  host.AddLine("date: " + FormatDate(date));
  host.AddLine("time: " + FormatTime(time));
  return {true, "clock set to " + at};
}

SiteOutcome DoParameterReport(Link& link, FileHost& host, ControllerAddress address) {
  CommandResult words = 0;
  bool stopped = false;
  const CommandResult r = AccessParameterReport(
      link, address, [&host](const std::string& l) { host.AddLine(l); }, &words,
      [&host, &stopped] { return !(stopped = !MayExchange(host)); });
  if (r != 0) return {false, FailureText(r, link)};
  if (stopped) return {false, "stopped before its end"};
  if (words != 0) return {false, "control words 2 and 3: " + FailureText(words, link)};
  return {true, "report written"};
}

SiteOutcome FromJobOutcome(const JobOutcome& outcome, const std::string& what) {
  if (outcome.stopped) return {false, "stopped before its end"};
  if (outcome.failures > 0) return {false, Plural(outcome.failures, "failure line")};
  return {true, what};
}

// Where a site run kept the controller's journal before journals had a
// folder per link: in a sub-folder named after the line when another line
// of the run had a controller at the same address, else with every other.
std::string EarlierJournalOf(const SiteLine& line, const SiteController& c) {
  const fs::path path(DefaultJournalPath(c.address));
  if (path.empty()) return {};
  return (path.parent_path() / SafeFileName(line.name) / path.filename()).string();
}

// The controller's journal is the one rt8100ctl collect-records and the
// collection window keep for it (its link and address), so that a read an
// earlier run left unfinished is settled whichever tool runs next.
SiteOutcome DoCollect(Link& link, FileHost& host, const SiteContext& context, const SiteLine& line,
                      const SiteController& c, const std::string& copy_path) {
  const SiteJob& job = context.job;
  const ControllerAddress address = c.address;
  // Nothing is read unless the controller answers the pointer read: on a
  // silent controller the collection itself would wait for records forever.
  RecordPointers pointers;
  const CommandResult r = ReadRecordPointers(link, address, pointers);
  if (r != 0) return {false, FailureText(r, link)};
  if (DataFolder("records").empty()) {
    return {false, "no place for the record journal (HOME unset)"};
  }
  CollectionPlan plan;
  plan.address = address;
  plan.link = link.name();
  plan.earlier_journals = {EarlierJournalOf(line, c)};
  plan.site = context.site_name;
  plan.line = line.name;
  plan.store = job.record_store;
  plan.controller_name = c.name;
  plan.copy_path = copy_path;
  plan.on_notice = [&host](const std::string& notice) { host.AddErrorLine(notice); };
  Collection collection;
  CollectionStep step = CollectionStep::kNone;
  std::string error;
  if (!collection.Open(plan, step, error)) {
    switch (step) {
      case CollectionStep::kLease:
        return {false, error + "; nothing was read"};
      case CollectionStep::kJournal:
        return {false, "cannot open the journal: " + error};
      case CollectionStep::kState:
        return {false, "cannot open the collector's state file: " + error};
      case CollectionStep::kCopy:
        return {false, "cannot open " + copy_path + ": " + error};
      case CollectionStep::kStore:
      case CollectionStep::kNone:
        break;
    }
    return {false, "cannot open the record store: " + error};
  }
  // A reply lost on the line consumes its record; reading it again moves
  // the load pointer back, which the controller allows only after a log-on.
  // Logged on here as the collection window's operator would be.
  if (MayExchange(host)) {
    const CommandResult logon = LogOn(link, address, job.passwords.system, job.passwords.keyboard);
    host.AddLine(logon == 0 ? "权限确认成功" : "权限确认失败");
    if (logon != 0) {
      host.AddLine("log-on " + FailureText(logon, link) +
                   ": a record whose reply is lost on the line cannot be read again");
    }
  }
  CollectOptions options;
  options.until_empty = true;
  const CollectTally tally = collection.Run(link, host, options);
  std::string done = Plural(tally.records, "record") + " collected";
  if (tally.recovered > 0) done += ", " + std::to_string(tally.recovered) + " recovered";
  if (tally.lost > 0) done += ", " + std::to_string(tally.lost) + " lost";
  if (tally.at_risk > 0) done += ", " + std::to_string(tally.at_risk) + " at risk";
  if (tally.journal_failed) return {false, done + "; not kept: " + tally.sink_error};
  if (tally.stopped) return {false, done + "; stopped before the last"};
  return {tally.lost == 0 && tally.at_risk == 0, done};
}

SiteOutcome DoExport(Link& link, FileHost& host, const SiteJob& job, const std::string& file) {
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  GrantStart start;
  start.passwords = job.passwords;
  start.choose_file = [file](const std::string&) { return std::optional(file); };
  start.limits.max_position_failures = job.retries;
  const GrantJobOutcome outcome = StartGrantExport(link, host, start);
  if (outcome.ok()) {
    std::vector<std::string> lines;
    std::string error;
    int users = 0;
    if (ReadGrantFile(file, lines, error)) {
      for (const std::string& l : lines) {
        users += ClassifyGrantLine(TrimGrantLine(l)) == GrantLineKind::kUser ? 1 : 0;
      }
    }
    return {true, Plural(users, "user") + " exported to " + file};
  }
  if (!outcome.reason.empty()) return {false, outcome.reason};
  return {false,
          std::string(outcome.completed ? "failure lines written" : "did not run to its end") +
              (host.last_line.empty() ? "" : " (last line: " + host.last_line + ")")};
}

// `from_folder`: the file was picked by address from DIR, and its header
// must name this controller.
SiteOutcome DoCompare(Link& link, FileHost& host, const SiteJob& job, const std::string& file,
                      bool from_folder) {
  std::vector<std::string> lines;
  std::string error;
  if (!ReadGrantFile(file, lines, error)) {
    return {false, "cannot read " + file + ": " + error, SiteFailure::kFile};
  }
  if (from_folder) {
    if (std::string why = HeaderMismatch(file, lines, host.Address()); !why.empty()) {
      return {false, why, SiteFailure::kFile};
    }
  }
  std::vector<StoredGrant> users;
  if (!ReadControllerGrants(link, host, job.passwords, {job.retries}, users, error)) {
    return {false, "cannot read the controller's users: " + error};
  }
  const std::vector<std::string> differences = CompareGrants(lines, users);
  for (const std::string& d : differences) host.AddLine(d);
  if (differences.empty()) {
    host.AddLine("no difference: " + std::to_string(users.size()) + " users");
    return {true, "same as " + file + " (" + Plural(static_cast<long>(users.size()), "user") + ")"};
  }
  return {false, Plural(static_cast<long>(differences.size()), "difference") + " from " + file,
          SiteFailure::kDifferences};
}

// The controller made to hold the file's users, writing only the
// differences; its users as they were are kept in a snapshot first.
SiteOutcome DoSync(Link& link, FileHost& host, const SiteJob& job, const std::string& file,
                   bool from_folder) {
  if (from_folder) {
    std::vector<std::string> lines;
    std::string error;
    if (!ReadGrantFile(file, lines, error)) {
      return {false, "cannot read " + file + ": " + error, SiteFailure::kFile};
    }
    if (std::string why = HeaderMismatch(file, lines, host.Address()); !why.empty()) {
      return {false, why, SiteFailure::kFile};
    }
  }
  GrantStart start;
  start.passwords = job.passwords;
  start.choose_file = [file](const std::string&) { return std::optional(file); };
  start.limits.max_position_failures = job.retries;
  const SyncOutcome outcome = StartGrantSync(link, host, start, false);
  const std::string summary = SyncSummary(outcome.counts);
  if (outcome.job.ok()) return {true, summary + " (" + file + ")"};
  if (!outcome.job.reason.empty()) return {false, outcome.job.reason + "; " + summary};
  return {false, summary + (host.last_line.empty() ? "" : " (last line: " + host.last_line + ")")};
}

}  // namespace

SiteOutcome RunSiteJob(Link& link, FileHost& host, const SiteContext& context, const SiteLine& line,
                       const SiteController& c, const std::string& base) {
  const SiteJob& job = context.job;
  switch (job.kind) {
    case SiteJobKind::kReadClock:
      return DoReadClock(link, host, c.address);
    case SiteJobKind::kSetClock:
      return DoSetClock(link, host, c.address, job);
    case SiteJobKind::kParameterReport:
      return DoParameterReport(link, host, c.address);
    case SiteJobKind::kReadAll:
      return FromJobOutcome(ReadAllInformation(link, host), "read");
    case SiteJobKind::kCollectRecords:
      return DoCollect(link, host, context, line, c, base + ".csv");
    case SiteJobKind::kExportGrants:
      return DoExport(link, host, job, GrantFileIn(job.path, line, c));
    case SiteJobKind::kCompareGrants: {
      std::error_code ec;
      const bool dir = fs::is_directory(job.path, ec);
      return DoCompare(link, host, job, dir ? GrantFileToRead(job.path, line, c) : job.path, dir);
    }
    case SiteJobKind::kSyncGrants: {
      std::error_code ec;
      const bool dir = fs::is_directory(job.path, ec);
      return DoSync(link, host, job, dir ? GrantFileToRead(job.path, line, c) : job.path, dir);
    }
    case SiteJobKind::kInitialise: {
      InitLogOnPasswords passwords{job.passwords.system, job.passwords.keyboard};
      return FromJobOutcome(InitialiseController(link, host, passwords), "initialised");
    }
    case SiteJobKind::kDoctor:
      break;  // runs on a probe line, not on a link
  }
  return {false, "not a job of a link"};
}

SiteOutcome RunSiteDoctor(ProbeLine& probe, FileHost& host, const SiteLine& line,
                          ControllerAddress address) {
  DoctorSettings settings;
  settings.link = line.link;
  // A site's line probes at the time-out its jobs use, not the doctor's own.
  settings.link.timeout_ms = line.link.ReplyTimeoutMs();
  settings.address = address;
  settings.sweep_addresses = false;
  const DoctorReport r = DiagnoseLine(probe, settings, host);
  const bool works = r.verdict == Verdict::kWorks || r.verdict == Verdict::kNoVersionCommand;
  const bool answers = r.verdict == Verdict::kNeedsLogOn || r.verdict == Verdict::kRefuses;
  return {works, std::string(VerdictName(r.verdict)) + (works ? "" : ": " + r.text),
          answers ? SiteFailure::kFailed : SiteFailure::kUnreachable};
}
}  // namespace rt8100::jobs
