/*
 * Runs one job on every controller of a site, with one thread per line and the controllers of a
 * line one after another in their listed order. RunSite finds the addresses that occur on several
 * lines and hands a Runner the shared Context. Each worker opens its line, gives each controller
 * its own output file and a FileHost, and calls the function of the job's kind. The Outcome that
 * comes back becomes a row, counted and passed to the observer under one mutex. The stop function
 * is asked between controllers and, through FileHost::Running, within a job. SelectSite cuts a
 * site down to the chosen lines and controllers, and the remaining functions turn kinds, results
 * and durations into text.
 */
#include "jobs/site_run.h"

#include "jobs/grant_sync.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "commands/logon.h"
#include "commands/records.h"
#include "jobs/collection_state.h"
#include "jobs/controller_init.h"
#include "jobs/grant_file.h"
#include "jobs/line_probe.h"
#include "jobs/link_doctor.h"
#include "jobs/parameter_report.h"
#include "jobs/read_all.h"
#include "jobs/record_collection.h"
#include "jobs/record_journal.h"
#include "link/tcp_client.h"

namespace rt8100::jobs {

namespace fs = std::filesystem;

SiteObserver::~SiteObserver() = default;

namespace {

struct JobName {
  SiteJobKind kind;
  const char* name;
};

// The single source for SiteJobName, SiteJobByName and SiteJobKinds. The order here is the order
// SiteJobKinds returns, and a kind without an entry is named "?" and cannot be found by name.
constexpr JobName kJobNames[] = {
    {SiteJobKind::kReadClock, "read-clock"},
    {SiteJobKind::kSetClock, "set-clock"},
    {SiteJobKind::kDoctor, "doctor"},
    {SiteJobKind::kParameterReport, "parameter-report"},
    {SiteJobKind::kReadAll, "read-all"},
    {SiteJobKind::kCollectRecords, "collect-records"},
    {SiteJobKind::kExportGrants, "export-grants"},
    {SiteJobKind::kCompareGrants, "compare-grants"},
    {SiteJobKind::kSyncGrants, "sync-grants"},
    {SiteJobKind::kInitialise, "initialise"},
};

// Only exactly 1 stays singular, so 0 gives "0 records". The word must form its plural with a
// plain s, and only its end changes: "failure line" becomes "failure lines".
std::string Plural(long n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Seconds from the computer's local time to the given wall time (positive:
// the controller is ahead).
long long OffsetFromNow(const Date& date, const TimeOfDay& time) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  // -1 lets mktime work out whether daylight saving applies on that date. A fixed 0 would put the
  // offset an hour out in summer where clocks change.
  tm.tm_isdst = -1;
  const std::time_t at = std::mktime(&tm);
  return static_cast<long long>(std::difftime(at, std::time(nullptr)));
}

// A controller's job writes into its own file; a routine's failure lines are
// counted for the row. The job ends as its stop button would end it when
// the run is stopped, when the line is gone, or after give_up_after
// exchanges in a row of this controller brought no reply (a silent
// controller must not hold up the rest of its line).
class FileHost final : public JobHost {
 public:
  // The link counts silent exchanges for the whole line, so the count found here becomes the base.
  // With 6 already counted and a limit of 3, this controller is given up at 9 and does not pay for
  // its silent neighbour. A null link, as the doctor passes, switches off the checks of the line
  // and of silence.
  FileHost(std::ofstream& out, ControllerAddress address, const std::function<bool()>& stop,
           const Link* link, int give_up_after)
      : out_(out), address_(address), stop_(stop), link_(link), give_up_after_(give_up_after) {
    if (link_ != nullptr) base_ = last_ = link_->exchanges_without_reply();
  }
  void AddLine(const std::string& text) override {
    out_ << text << '\n';
    // Blank lines are written but not remembered, so last_line keeps the last text that says
    // something.
    if (!text.empty()) last_line = text;
  }
  void AddErrorLine(const std::string& text) override {
    ++error_lines;
    AddLine(text);
  }
  // Besides answering whether to go on, this is where the end of a job is detected and recorded,
  // which is why the fields it changes are mutable. A stop request returns false without setting
  // ended_, so ended() stays empty and the job's own outcome stands in the row.
  bool Running() const override {
    if (stop_()) return false;
    // Once ended_ is set the answer stays false, even if the controller replies later. This early
    // return also keeps the closing line below from being written twice.
    if (link_ == nullptr || !ended_.empty()) return ended_.empty();
    if (link_->line_lost()) {
      ended_ = link_->kind() == LinkKind::kTcp ? "the connection was closed"
                                               : "the serial line failed";
    } else {
      const int count = link_->exchanges_without_reply();
      // The count can only fall when a reply has reset it, so from then on the whole count belongs
      // to this controller. With a base of 6 and a limit of 3, counts of 7 and 8 go on. A reply
      // that brings the count down to 1 sets the base to 0, and the job then ends at 3.
      if (count < last_) base_ = 0;  // a reply came in between
      last_ = count;
      // A limit of 0 or less never gives up on a silent controller. The job then ends only by
      // itself, by the stop function or by the loss of the line.
      if (give_up_after_ > 0 && count - base_ >= give_up_after_) {
        ended_ = "no reply to " + std::to_string(give_up_after_) + " exchanges in a row";
      }
    }
    if (!ended_.empty()) out_ << ended_ << "; job ended\n";
    return ended_.empty();
  }
  ControllerAddress Address() const override { return address_; }
  // Why the host ended the job; empty when it did not.
  const std::string& ended() const { return ended_; }
  int error_lines = 0;
  std::string last_line;  // what a row says of a job that ended without a reason

 private:
  std::ofstream& out_;
  ControllerAddress address_;
  // Held by reference, like out_: the function and the stream must both outlive the host. In One
  // they do, because the stream is declared before the host and the function belongs to the caller
  // of RunSite.
  const std::function<bool()>& stop_;
  const Link* link_;
  int give_up_after_;
  mutable int base_ = 0;
  mutable int last_ = 0;
  mutable std::string ended_;
};

// What a job function hands back for its row. `done` holds the result when ok is true and the
// reason when it is false.
struct Outcome {
  bool ok = false;
  std::string done;
};

// Shared by all the workers and read without a lock. That holds because shared_addresses is filled
// before the first thread starts and is not changed afterwards. The references point at RunSite's
// arguments, so a Context must not outlive that call.
struct Context {
  const SiteJob& job;
  const std::string& out_dir;
  const std::function<bool()>& stop;
  std::set<std::pair<int, int>> shared_addresses;  // on more than one selected line
};

// The grant file of a controller inside a folder: controller-G-ID.txt, kept
// in a sub-folder per line when another line has a controller at the same
// address.
std::string GrantFileIn(const Context& context, const std::string& dir, const SiteLine& line,
                        const SiteController& c) {
  const std::string file = "controller-" + AddressLabel(c.address) + ".txt";
  const fs::path per_line = fs::path(dir) / SafeFileName(line.name) / file;
  // Without the sub-folder, two lines with a controller at the same address would use one file,
  // and an export of one would overwrite the other's users.
  if (context.shared_addresses.count({c.address.group, c.address.id}) > 0) {
    return per_line.string();
  }
  std::error_code ec;
  // An address that is not shared among the lines of this run may have been shared in a run over
  // more lines. A file already present in the line's sub-folder is therefore preferred to the one
  // directly in `dir`. An error from the check counts as no such file.
  if (fs::exists(per_line, ec)) return per_line.string();
  return (fs::path(dir) / file).string();
}

Outcome DoReadClock(Link& link, FileHost& host, ControllerAddress address) {
  Date date;
  TimeOfDay time;
  int weekday = 0;
  const CommandResult r = ReadClock(link, address, date, time, weekday);
  if (r != 0) return {false, FailureText(r, link.reply_timeout())};
  const std::string at = FormatDate(date) + " " + FormatTime(time);
  host.AddLine("date: " + FormatDate(date));
  host.AddLine("time: " + FormatTime(time));
  host.AddLine("weekday: " + std::to_string(weekday));
  const long long offset = OffsetFromNow(date, time);
  // The text carries the direction, so the number is made positive first: an offset of -3 reads "3
  // seconds behind".
  const std::string off = offset == 0 ? "same as this computer"
                          : offset > 0 ? Plural(offset, "second") + " ahead"
                                       : Plural(-offset, "second") + " behind";
  return {true, "clock " + at + " (" + off + ")"};
}

// Tries to set the clock without a log-on, and logs on and tries once more only if the controller
// answers that it is not logged on. A second such answer is reported as a failure, so this cannot
// loop.
Outcome DoSetClock(Link& link, FileHost& host, ControllerAddress address, const SiteJob& job) {
  Date date = job.date;
  TimeOfDay time = job.time;
  if (!job.clock_given) CurrentDateTime(date, time);
  CommandResult r = SetClock(link, address, date, time);
  if (r == kRtnNotLoggedOn) {
    // Setting the clock needs a log-on, as the grant jobs log on: only when
    // the controller asks for it.
    if (!MayExchange(host)) return {false, "stopped before its end"};
    const CommandResult logon =
        LogOn(link, address, job.passwords.system, job.passwords.keyboard);
    host.AddLine(logon == 0 ? "权限确认成功" : "权限确认失败");
    if (logon != 0) return {false, "log-on " + FailureText(logon, link.reply_timeout())};
    if (!MayExchange(host)) return {false, "stopped before its end"};
    // The log-on took time on the line, so the computer's time is read again, or the controller
    // would be set late by that much. A date and time given with the job are sent unchanged.
    if (!job.clock_given) CurrentDateTime(date, time);
    r = SetClock(link, address, date, time);
  }
  if (r != 0) return {false, FailureText(r, link.reply_timeout())};
  const std::string at = FormatDate(date) + " " + FormatTime(time);
  host.AddLine("date: " + FormatDate(date));
  host.AddLine("time: " + FormatTime(time));
  return {true, "clock set to " + at};
}

Outcome DoParameterReport(Link& link, FileHost& host, ControllerAddress address) {
  CommandResult words = 0;
  bool stopped = false;
  // The last argument answers whether to go on and notes the opposite in `stopped`. The report's
  // own result does not have to show a stop, so the flag is what keeps a report cut short from
  // being called written.
  const CommandResult r = AccessParameterReport(
      link, address, [&host](const std::string& l) { host.AddLine(l); }, &words,
      [&host, &stopped] { return !(stopped = !MayExchange(host)); });
  if (r != 0) return {false, FailureText(r, link.reply_timeout())};
  if (stopped) return {false, "stopped before its end"};
  // The control words have a result of their own, so the report can succeed while they fail. The
  // row is then failed and names them as the part that is missing.
  if (words != 0) return {false, "control words 2 and 3: " + FailureText(words, link.reply_timeout())};
  return {true, "report written"};
}

// A stop is looked at before the failures, so a job that was stopped after some failure lines is
// reported as stopped.
Outcome FromJobOutcome(const JobOutcome& outcome, const std::string& what) {
  if (outcome.stopped) return {false, "stopped before its end"};
  if (outcome.failures > 0) return {false, Plural(outcome.failures, "failure line")};
  return {true, what};
}

// The controller's record journal: the one rt8100ctl collect-records and the
// collection window keep for its address, so that a read an earlier run left
// unfinished is settled whichever tool runs next; in a sub-folder per line
// when another line of the run has a controller at the same address.
std::string JournalPathOf(const Context& context, const SiteLine& line, const SiteController& c) {
  const std::string own = DefaultJournalPath(c.address);
  // An empty default path is passed on as it is, and DoCollect turns it into the row's reason.
  // Putting the line's folder in front of it would make a journal relative to the working
  // directory.
  if (own.empty() || context.shared_addresses.count({c.address.group, c.address.id}) == 0) {
    return own;
  }
  const fs::path path(own);
  return (path.parent_path() / SafeFileName(line.name) / path.filename()).string();
}

// Collects until the controller has no more records and writes each to up to three places: an
// optional store, a copy beside the output file and the journal. Everything that can fail to open
// is opened before the collection starts, so a bad path or store ends the job before any record is
// collected.
Outcome DoCollect(Link& link, FileHost& host, ControllerAddress address, const SiteJob& job,
                  const std::string& name, const std::string& journal_path,
                  const std::string& copy_path) {
  // Nothing is read unless the controller answers the pointer read: on a
  // silent controller the collection itself would wait for records forever.
  RecordPointers pointers;
  const CommandResult r = ReadRecordPointers(link, address, pointers);
  if (r != 0) return {false, FailureText(r, link.reply_timeout())};
  if (journal_path.empty()) return {false, "no place for the record journal (HOME unset)"};
  RecordJournal journal;
  RecordJournal copy;
  CollectionState state;
  std::string error;
  if (!journal.Open(journal_path, error)) return {false, "cannot open the journal: " + error};
  if (!journal.notice().empty()) host.AddErrorLine(journal.notice());
  // The state file's place is derived from the journal's path, so the journal has to be open
  // first.
  if (!state.Open(StatePathBeside(journal.path()), error)) {
    return {false, "cannot open the collector's state file: " + error};
  }
  if (!state.notice().empty()) host.AddErrorLine(state.notice());
  if (!copy.Open(copy_path, error)) return {false, "cannot open " + copy_path + ": " + error};
  std::unique_ptr<RecordSink> store;
  if (job.record_sink) {
    // The sink factory is called on the line's own thread without a lock, so it may run on several
    // threads at once. A null return is a failure, with the reason expected in `error`. Without a
    // factory there is simply no store.
    store = job.record_sink(name, error);
    if (store == nullptr) return {false, "cannot open the record store: " + error};
  }
  CollectOptions options;
  // The sinks are handed over as plain pointers to locals of this function, which keeps ownership
  // of them. They stay valid because CollectRecords returns before the locals go out of scope.
  options.until_empty = true;
  // The journal last: a row there means every sink has the record.
  if (store != nullptr) options.sinks.push_back(store.get());
  options.sinks.push_back(&copy);
  options.sinks.push_back(&journal);
  options.state = &state;
  options.journal = &journal;
  const CollectTally tally = CollectRecords(link, host, options);
  std::string done = Plural(tally.records, "record") + " collected";
  if (tally.recovered > 0) done += ", " + std::to_string(tally.recovered) + " recovered";
  if (tally.lost > 0) done += ", " + std::to_string(tally.lost) + " lost";
  if (tally.at_risk > 0) done += ", " + std::to_string(tally.at_risk) + " at risk";
  // A record that could not be kept weighs more than a stop, so it is tested first and its cause
  // goes into the row. The counts are put in front in each case, so that a failed row still tells
  // how far the collection came.
  if (tally.journal_failed) return {false, done + "; not kept: " + tally.sink_error};
  if (tally.stopped) return {false, done + "; stopped before the last"};
  // Recovered records do not fail the row, but lost ones or ones at risk do. "12 records
  // collected, 1 recovered" is ok, while "12 records collected, 2 lost" is failed.
  return {tally.lost == 0 && tally.at_risk == 0, done};
}

Outcome DoExport(Link& link, FileHost& host, const SiteJob& job, const std::string& file) {
  std::error_code ec;
  // The error_code form does not throw when the folder cannot be made. An exception that left a
  // worker thread would end the whole process, not just this controller's job.
  fs::create_directories(fs::path(file).parent_path(), ec);
  GrantStart start;
  start.passwords = job.passwords;
  // Answers with the fixed path whatever it is asked, since nobody is there to choose a file. The
  // path is captured by value, so the function does not depend on the parameter's lifetime.
  start.choose_file = [file](const std::string&) { return std::optional(file); };
  start.limits.max_position_failures = job.retries;
  const GrantJobOutcome outcome = StartGrantExport(link, host, start);
  if (outcome.ok()) {
    std::vector<std::string> lines;
    std::string error;
    int users = 0;
    if (ReadGrantFile(file, lines, error)) {
      for (const std::string& l : lines) {
        // The number of users is taken from the finished file by classifying its trimmed lines, so
        // other kinds of line in it do not count.
        users += ClassifyGrantLine(TrimGrantLine(l)) == GrantLineKind::kUser ? 1 : 0;
      }
    }
    return {true, Plural(users, "user") + " exported to " + file};
  }
  // A reason given by the export itself goes first. Only without one is the text made from whether
  // it completed and from the last line it wrote.
  if (!outcome.reason.empty()) return {false, outcome.reason};
  return {false, std::string(outcome.completed ? "failure lines written" : "did not run to its end") +
                     (host.last_line.empty() ? "" : " (last line: " + host.last_line + ")")};
}

Outcome DoCompare(Link& link, FileHost& host, const SiteJob& job, const std::string& file) {
  std::vector<std::string> lines;
  std::string error;
  // The file is read before the controller is asked for anything, so a wrong path costs no time on
  // the line.
  if (!ReadGrantFile(file, lines, error)) return {false, "cannot read " + file + ": " + error};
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
  // Any difference makes the row failed, although the comparison itself ran to its end. The
  // differences stand in the output file and the row gives only their number.
  return {false, Plural(static_cast<long>(differences.size()), "difference") + " from " + file};
}

// The controller made to hold the file's users, writing only the
// differences; its users as they were are kept in a snapshot first.
Outcome DoSync(Link& link, FileHost& host, const SiteJob& job, const std::string& file) {
  GrantStart start;
  start.passwords = job.passwords;
  start.choose_file = [file](const std::string&) { return std::optional(file); };
  start.limits.max_position_failures = job.retries;
  const SyncOutcome outcome = StartGrantSync(link, host, start, false);
  // The counts go into the row on failure too, so that it shows what the sync had done before it
  // ended.
  const std::string summary = SyncSummary(outcome.counts);
  if (outcome.job.ok()) return {true, summary + " (" + file + ")"};
  if (!outcome.job.reason.empty()) return {false, outcome.job.reason + "; " + summary};
  return {false, summary + (host.last_line.empty() ? "" : " (last line: " + host.last_line + ")")};
}

// Picks the function for the job's kind. Several of the routines get no address as an argument,
// and only the host carries it, so `host` must have been made for this same controller `c`.
Outcome RunOne(Link& link, FileHost& host, const Context& context, const SiteLine& line,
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
      return DoCollect(link, host, c.address, job, c.name, JournalPathOf(context, line, c),
                       base + ".csv");
    case SiteJobKind::kExportGrants:
      return DoExport(link, host, job, GrantFileIn(context, job.path, line, c));
    case SiteJobKind::kCompareGrants: {
      std::error_code ec;
      // The path may be a folder with a file per controller or a single file that every selected
      // controller is held against. A path that does not exist, or cannot be examined, is taken as
      // a file, so the reason in the row names it as given.
      const bool dir = fs::is_directory(job.path, ec);
      return DoCompare(link, host, job, dir ? GrantFileIn(context, job.path, line, c) : job.path);
    }
    case SiteJobKind::kSyncGrants: {
      std::error_code ec;
      const bool dir = fs::is_directory(job.path, ec);
      return DoSync(link, host, job, dir ? GrantFileIn(context, job.path, line, c) : job.path);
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

// The probes of the doctor, kept to the listed address: on a shared bus the
// sweep over other IDs would find a listed neighbour and call it the answer.
Outcome RunDoctor(ProbeLine& probe, FileHost& host, const SiteLine& line, ControllerAddress address) {
  DoctorSettings settings;
  settings.tcp = line.link.kind == LinkKind::kTcp;
  settings.serial_port = line.link.serial_port;
  settings.baud = line.link.baud;
  settings.parity = line.link.parity;
  settings.host = line.link.host;
  settings.tcp_port = line.link.tcp_port;
  settings.address = address;
  settings.timeout_ms = line.link.timeout_ms;
  settings.sweep_addresses = false;
  const DoctorReport r = DiagnoseLine(probe, settings, host);
  // A controller that answers but lacks the version command still counts as working. The diagnosis
  // text goes into the row only when the verdict is a failure.
  const bool works = r.verdict == Verdict::kWorks || r.verdict == Verdict::kNoVersionCommand;
  return {works, std::string(VerdictName(r.verdict)) + (works ? "" : ": " + r.text)};
}

// Holds what the line threads share during one run: the site and the context, which they only
// read, and the observer and the summary, which they use under mutex_.
class Runner {
 public:
  Runner(const Site& site, Context& context, SiteObserver& observer)
      : site_(site), context_(context), observer_(observer) {}

  SiteSummary Run() {
    std::vector<std::thread> workers;
    for (const SiteLine& line : site_.lines) {
      // Each thread keeps a reference to its element of site_.lines, so the site must not change
      // until the threads are joined.
      workers.emplace_back([this, &line] { Line(line); });
    }
    // All threads are joined before the summary is read, so it is returned without taking the
    // lock.
    for (std::thread& t : workers) t.join();
    return summary_;
  }

 private:
  void Report(SiteRow row) {
    // The lock is held while the observer runs, so its calls come one at a time, though from
    // different threads. A slow observer holds up the reports of every line, and one that waited
    // for another line's report would block the run.
    std::lock_guard lock(mutex_);
    switch (row.result) {
      case SiteResult::kOk: ++summary_.ok; break;
      case SiteResult::kFailed: ++summary_.failed; break;
      case SiteResult::kNotReached: ++summary_.not_reached; break;
    }
    observer_.RowDone(row);
  }

  void Started(const SiteLine& line, int position) {
    std::lock_guard lock(mutex_);
    observer_.ControllerStarted(line.name, position,
                                static_cast<int>(line.controllers.size()));
  }

  // Called after the line has opened and again before it is closed, so the observer can use the
  // port and the link during both calls. A doctor run over TCP has neither and causes no event.
  void PortEvent(const SerialPort* port, const std::string& line, Link* link, bool opened) {
    std::lock_guard lock(mutex_);
    if (port != nullptr) {
      if (opened) observer_.PortOpened(*port);
      else observer_.PortClosing(*port);
    }
    if (link != nullptr) {
      if (opened) observer_.LinkOpened(line, *link);
      else observer_.LinkClosing(line, *link);
    }
  }

  // The result is left at the default of SiteRow. NotReached reports the row just like that, while
  // FailAll and One set the result themselves.
  SiteRow RowOf(const SiteLine& line, const SiteController& c) {
    SiteRow row;
    row.line = line.name;
    row.controller = ControllerLabel(c);
    row.address = c.address;
    return row;
  }

  // Each controller's output file; a second name that comes out the same
  // once made safe gets its address added.
  std::vector<std::string> OutputBases(const SiteLine& line) {
    std::vector<std::string> bases;
    std::set<std::string> used;
    const fs::path dir = fs::path(context_.out_dir) / SafeFileName(line.name);
    for (const SiteController& c : line.controllers) {
      std::string name = SafeFileName(ControllerLabel(c));
      // insert says whether the name was still free. If two labels both come out as Hall, the
      // second, at address 0-2, writes to Hall-0-2, where it would otherwise truncate the first
      // one's file.
      if (!used.insert(name).second) {
        name += "-" + AddressLabel(c.address);
        used.insert(name);
      }
      // One base for each controller in the same order, since Line uses the same index for both
      // lists. The extension is added later: .txt for the output and .csv for collected records.
      bases.push_back((dir / name).string());
    }
    return bases;
  }

  void FailAll(const SiteLine& line, std::size_t from, const std::string& why) {
    for (std::size_t i = from; i < line.controllers.size(); ++i) {
      SiteRow row = RowOf(line, line.controllers[i]);
      row.result = SiteResult::kFailed;
      row.done = why;
      Report(row);
    }
  }

  // Opens the line as the job needs it: a probe line for the doctor, a link
  // for everything else. Empty on success, else why.
  struct OpenLine {
    Link link;
    TcpClient client;
    SerialProbeLine serial_probe;
    std::unique_ptr<TcpProbeLine> tcp_probe;
    // Set only for the doctor. A null probe is how Line and One know that the job runs over
    // `link`.
    ProbeLine* probe = nullptr;
    const SerialPort* port = nullptr;
  };

  std::string Open(const SiteLine& line, OpenLine& open) {
    const LinkSettings& s = line.link;
    const bool tcp = s.kind == LinkKind::kTcp;
    if (context_.job.kind == SiteJobKind::kDoctor) {
      if (tcp) {
        open.client.host = s.host;
        open.client.port = s.tcp_port;
        // A connection gets at least a second, even when the reply timeout is shorter: 300 ms
        // becomes 1000, and 2500 ms stays.
        if (!open.client.Open() || !open.client.WaitConnected(std::max(s.timeout_ms, 1000))) {
          return "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port);
        }
        open.tcp_probe = std::make_unique<TcpProbeLine>(open.client);
        open.probe = open.tcp_probe.get();
        return {};
      }
      if (!open.serial_probe.Open(s.serial_port, s.baud, s.parity)) {
        return "cannot open " + s.serial_port + ": " + open.serial_probe.why();
      }
      open.probe = &open.serial_probe;
      open.port = &open.serial_probe.port();
      return {};
    }
    std::string why;
    if (tcp) {
      why = "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port);
      // The handler puts the system's error text into the local `why`. It captures locals by
      // reference, so it has to be cleared before this function returns, or a later error would
      // write to a variable that is gone.
      open.client.on_error = [&why, &s](SocketErrorKind, int code) {
        why = "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port) +
              (code != 0 ? std::string(": ") + std::strerror(code) : "");
      };
    }
    const LinkOpenOutcome opened = OpenLink(open.link, open.client, s);
    // Gives an error that is still waiting in the client one more chance to reach on_error, so
    // that the row can name the cause and not just the address.
    if (tcp && !opened.ok()) open.client.ProcessEvents(0);
    open.client.on_error = nullptr;
    // Asked whether or not the opening succeeded: if only the parity failed, the port may still be
    // open, and Line sees from open.port that it has to close it.
    if (!tcp && open.link.serial_port().IsOpen()) open.port = &open.link.serial_port();
    switch (opened.error) {
      case LinkOpenError::kNone:
        return {};
      case LinkOpenError::kTcpStart:
      case LinkOpenError::kTcpConnect:
        return why;
      case LinkOpenError::kSerialOpen: {
        const std::string& held = open.link.serial_port().error();
        // The port's own error text is preferred, and the system's text for the error number is
        // used only when there is none.
        return "cannot open " + s.serial_port + ": " +
               (!held.empty() ? held : std::strerror(opened.system_error));
      }
      case LinkOpenError::kSerialParity:
        return "cannot set the parity of " + s.serial_port;
    }
    return "cannot open the line";
  }

  // The body of one worker thread. Whatever happens to the line, each of its controllers gets
  // exactly one row: from One, from FailAll or from NotReached.
  void Line(const SiteLine& line) {
    const std::vector<std::string> bases = OutputBases(line);
    std::error_code ec;
    fs::create_directories(fs::path(context_.out_dir) / SafeFileName(line.name), ec);
    // Asked before the line is opened, so that a stopped run does not wait for connections it no
    // longer needs.
    if (context_.stop()) {
      NotReached(line, 0);
      return;
    }
    OpenLine open;
    if (const std::string why = Open(line, open); !why.empty()) {
      if (open.port != nullptr) open.link.CloseSerialLink();
      FailAll(line, 0, why);
      return;
    }
    Link* link = open.probe == nullptr ? &open.link : nullptr;
    PortEvent(open.port, line.name, link, true);
    for (std::size_t i = 0; i < line.controllers.size(); ++i) {
      if (context_.stop()) {
        NotReached(line, i);
        // Leaves the loop but not the function, so the observer still gets the closing event that
        // matches the opening one.
        break;
      }
      Started(line, static_cast<int>(i));
      Report(One(open, line, line.controllers[i], bases[i]));
    }
    PortEvent(open.port, line.name, link, false);
    if (line.link.kind == LinkKind::kTcp) open.client.Close();
  }

  void NotReached(const SiteLine& line, std::size_t from) {
    for (std::size_t i = from; i < line.controllers.size(); ++i) {
      Report(RowOf(line, line.controllers[i]));
    }
  }

  SiteRow One(OpenLine& open, const SiteLine& line, const SiteController& c,
              const std::string& base) {
    SiteRow row = RowOf(line, c);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string path = base + ".txt";
    // Binary mode keeps the line ends as written on every platform, and truncation drops the
    // output of an earlier run with the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Outcome outcome;
    if (!out) {
      outcome = {false, "cannot write " + path};
    } else {
      // Set only once the file is open, so a row never names an output file that could not be
      // created.
      row.output = path;
      FileHost host(out, c.address, context_.stop, open.probe != nullptr ? nullptr : &open.link,
                    context_.job.give_up_after);
      outcome = open.probe != nullptr ? RunDoctor(*open.probe, host, line, c.address)
                                      : RunOne(open.link, host, context_, line, c, base);
      // The row names why the host ended the job, whatever the job made of it.
      if (!host.ended().empty()) outcome = {false, host.ended() + "; job ended"};
      // Written text may sit in the stream's buffer, so an error such as a full disk can show up
      // only at the flush. The check comes last and overrides even a successful job, because its
      // output is incomplete.
      out.flush();
      if (!out) outcome = {false, "cannot write " + path};
    }
    // A steady clock is used so that a change of the computer's time during the job cannot distort
    // the duration. The opening of the line is not part of it.
    row.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    row.result = outcome.ok ? SiteResult::kOk : SiteResult::kFailed;
    row.done = outcome.done;
    return row;
  }

  const Site& site_;
  Context& context_;
  SiteObserver& observer_;
  std::mutex mutex_;
  SiteSummary summary_;
};

}  // namespace

const char* SiteJobName(SiteJobKind kind) {
  for (const JobName& j : kJobNames) {
    if (j.kind == kind) return j.name;
  }
  return "?";
}

// The name must match exactly, including case. When it is unknown, `kind` is left as it was.
bool SiteJobByName(std::string_view name, SiteJobKind& kind) {
  for (const JobName& j : kJobNames) {
    if (name == j.name) {
      kind = j.kind;
      return true;
    }
  }
  return false;
}

const std::vector<SiteJobKind>& SiteJobKinds() {
  // Built from the table on the first call and kept for the life of the program, so callers may
  // hold on to the reference. The language makes this first initialisation safe between threads.
  static const std::vector<SiteJobKind> kinds = [] {
    std::vector<SiteJobKind> out;
    for (const JobName& j : kJobNames) out.push_back(j.kind);
    return out;
  }();
  return kinds;
}

// These are the kinds for which RunOne reads job.path.
bool SiteJobTakesPath(SiteJobKind kind) {
  return kind == SiteJobKind::kExportGrants || kind == SiteJobKind::kCompareGrants ||
         kind == SiteJobKind::kSyncGrants;
}

const char* SiteResultName(SiteResult result) {
  switch (result) {
    case SiteResult::kOk: return "ok";
    case SiteResult::kFailed: return "failed";
    case SiteResult::kNotReached: return "not reached";
  }
  return "?";
}

std::string DurationText(double seconds) {
  char buf[32];
  if (seconds < 10) std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  else if (seconds < 100) std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  else std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  return buf;
}

// Positive results are codes the controller answered with, so the text quotes the code and its
// words if it has any. The others arose on this side. Callers test for 0 first, since success has
// no text of its own here.
std::string FailureText(CommandResult result, int timeout_ms) {
  if (result > 0) {
    const std::string words(ResultCodeWords(result));
    return "answered " + std::to_string(result) + (words.empty() ? "" : " (" + words + ")");
  }
  if (result == kResultLinkFailure) {
    return "no reply within " + std::to_string(timeout_ms) + " ms";
  }
  if (result == kResultCheckFailed) return "the reply failed its checks";
  return "failed with result " + std::to_string(result);
}

bool SelectSite(const Site& site, const SiteSelection& selection, Site& selected,
                std::string& error) {
  // Emptied before `site` is read, so the two must not be the same object. On a false return it
  // may hold a partial selection and should not be used.
  selected = {};
  std::set<std::string> lines_seen, only_seen;
  for (const SiteLine& line : site.lines) {
    const bool line_wanted =
        selection.lines.empty() ||
        std::find(selection.lines.begin(), selection.lines.end(), line.name) !=
            selection.lines.end();
    if (line_wanted) lines_seen.insert(line.name);
    // The copy keeps the line's name and link settings, and only the controller list is built
    // anew.
    SiteLine kept = line;
    kept.controllers.clear();
    for (const SiteController& c : line.controllers) {
      // By what the rows call it: a named controller by its name only, so
      // that "0-2" cannot also pick a named one at that address.
      const std::string label = ControllerLabel(c);
      bool wanted = selection.only.empty();
      for (const std::string& n : selection.only) {
        if (n == label) {
          wanted = true;
          // Noted even when the line itself is not wanted. A controller that exists on a line left
          // out therefore leads to "no controller is selected" and not to a claim that there is
          // none of that name.
          only_seen.insert(n);
        }
      }
      if (wanted && line_wanted) kept.controllers.push_back(c);
    }
    // A line left without controllers is dropped, so RunSite starts no thread for it and does not
    // open it.
    if (!kept.controllers.empty()) selected.lines.push_back(std::move(kept));
  }
  for (const std::string& n : selection.lines) {
    if (lines_seen.count(n) == 0) {
      error = "no line named \"" + n + "\"";
      return false;
    }
  }
  for (const std::string& n : selection.only) {
    if (only_seen.count(n) == 0) {
      error = "no controller named \"" + n + "\"";
      return false;
    }
  }
  if (selected.lines.empty()) {
    error = "no controller is selected";
    return false;
  }
  return true;
}

SiteSummary RunSite(const Site& site, const SiteJob& job, const std::string& out_dir,
                    SiteObserver& observer, const std::function<bool()>& stop_requested) {
  // Every worker calls stop_requested, with no lock around it, so it must bear being called from
  // several threads at once.
  Context context{job, out_dir, stop_requested, {}};
  std::map<std::pair<int, int>, int> lines_at;
  for (const SiteLine& line : site.lines) {
    // A set per line counts an address once for each line. Two controllers at 0-2 on one line give
    // 1, which is not shared, while one at 0-2 on each of two lines gives 2 and is.
    std::set<std::pair<int, int>> here;
    for (const SiteController& c : line.controllers) here.insert({c.address.group, c.address.id});
    for (const auto& a : here) ++lines_at[a];
  }
  for (const auto& [a, n] : lines_at) {
    if (n > 1) context.shared_addresses.insert(a);
  }
  // Returns only when every line has finished, so the references in `context` stay valid for all
  // the workers.
  return Runner(site, context, observer).Run();
}

}  // namespace rt8100::jobs
