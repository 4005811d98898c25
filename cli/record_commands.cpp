// rt8100ctl's record collection and rendering: `collect-records` runs the
// collection job of the console's collection window and prints exactly its
// log lines; `render-record` renders one record INFO without a link.
#include <memory>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/grant_args.h"
#include "cli/job_stdout.h"
#include "cli/json_shapes.h"
#include "commands/logon.h"
#include "jobs/records/collection_opener.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_text.h"
#include "link/codec.h"
#include "link/result_codes.h"

namespace rt8100::cli {

namespace {

struct CollectArgs {
  long count = 0;
  bool until_empty = false;
  std::string csv;
  int give_up_after = 10;
  std::string store;  // --store; empty: RT8100_STORE or the default file
  int interval_ms = jobs::kEmptyRingWaitMs;
  LogOnChoice logon;  // logged on first when given
};

CollectArgs ParseCollectArgs(Args& a) {
  CollectArgs out;
  out.until_empty = a.Has("--until-empty");
  out.give_up_after = GiveUpAfter(a);
  if (a.Has("--count")) out.count = a.OptionNumber("--count", 1, 1000000000);
  if (a.Has("--interval")) out.interval_ms = a.OptionNumber("--interval", 0, 86400000);
  if (a.Has("--csv")) {
    out.csv = a.Option("--csv");
    if (out.csv.empty()) a.Fail("--csv needs a file name");
  }
  if (a.Has("--store")) {
    out.store = a.Option("--store");
    if (out.store.empty()) a.Fail("--store needs a file or a postgresql:// URL");
  }
  out.logon = ChooseLogOn(a);
  return out;
}

// With --json, each record as one JSON line in the shape every record has
// (as records gives it), and whether it was read again after a lost reply;
// written as the record is shown, once the journal and the store have it on
// the disk.
class JsonRecordSink final : public jobs::RecordSink {
 public:
  explicit JsonRecordSink(JsonOutput& json) : json_(json) {}
  jobs::SinkResult Take(const jobs::CollectedRecord& r) override {
    json_.Item(RecordItem(store::StoredRecord(r, store::RecordOwner{}), std::nullopt)
                   .Add("again", r.again));
    return jobs::SinkResult::Kept();
  }

 private:
  JsonOutput& json_;
};

int Collect(CliContext& c, const CollectArgs& args) {
  // The journal keeps what the CLI collects as it keeps what the window
  // does: the records are gone from the controller once read.
  jobs::CollectionPlan plan;
  plan.address = c.address;
  plan.link = c.link.name();
  plan.store = args.store;
  // A file the operator named goes into a folder that exists, as an export
  // does: a typing error in the folder is refused before anything is read.
  plan.copy_path = args.csv;
  plan.copy_folders = jobs::RecordJournal::Folders::kMustExist;
  std::unique_ptr<JsonRecordSink> json_sink;
  if (c.json != nullptr) {
    json_sink = std::make_unique<JsonRecordSink>(*c.json);
    plan.extra_sinks.push_back(json_sink.get());
  }
  plan.on_notice = [&c](const std::string& text) {
    c.err << "rt8100ctl: collect-records: " << text << '\n';
  };
  jobs::Collection collection;
  jobs::CollectionStep step = jobs::CollectionStep::kNone;
  std::string error;
  if (!collection.Open(plan, step, error)) {
    c.err << "rt8100ctl: collect-records: ";
    switch (step) {
      case jobs::CollectionStep::kJournal:
        c.err << "cannot open the record journal: ";
        break;
      case jobs::CollectionStep::kState:
        c.err << "cannot open the collector's state file: ";
        break;
      case jobs::CollectionStep::kStore:
        c.err << "cannot open the record store: ";
        break;
      case jobs::CollectionStep::kLease:
        // Nothing was sent: the other collector's records are safe.
        c.err << error << "; nothing was read\n";
        return 1;
      case jobs::CollectionStep::kCopy:
        // The file the operator named: a usage error, as for any file.
        c.err << error << '\n';
        return kExitUsage;
      case jobs::CollectionStep::kNone:
        break;
    }
    c.err << error << '\n';
    return 1;
  }
  jobs::CollectOptions options;
  options.count = args.count;
  options.until_empty = args.until_empty;
  options.empty_wait_ms = args.interval_ms;
  options.on_notice = plan.on_notice;

  StopOnSignals signals;
  c.give_up_after = args.give_up_after;
  c.stop_ends_run = args.count == 0 && !args.until_empty;
  StdoutHost host(c);
  if (args.logon.given && jobs::MayExchange(host)) {
    // Moving the load pointer back (a lost reply, a batch an interrupted
    // run did not keep) is a set command.
    const CommandResult logon =
        LogOn(c.link, c.address, args.logon.passwords.system, args.logon.passwords.keyboard);
    if (logon != 0) {
      c.err << "rt8100ctl: collect-records: log-on failed (" << ResultCodeText(logon)
            << "): a record whose reply is lost, or that an interrupted run did not keep, "
               "cannot be read again\n";
    }
  }
  const jobs::CollectTally tally = collection.Run(c.link, host, options);
  c.err << "rt8100ctl: collect-records: " << tally.records << " record"
        << (tally.records == 1 ? "" : "s") << ", " << tally.recovered
        << " recovered after a lost reply";
  if (tally.lost > 0) {
    c.err << ", " << tally.lost << " lost (a reply was lost and the load pointer could not be "
          << "moved back; log on first)";
  }
  if (tally.at_risk > 0) {
    c.err << ", " << tally.at_risk << " at risk (read by an earlier run that ended before "
          << "they were on the disk, and not read again)";
  }
  c.err << "; journal " << collection.journal_path() << ", store " << collection.store_where()
        << '\n';
  if (c.json != nullptr) {
    c.json->summary.Add("records", tally.records)
        .Add("recovered", tally.recovered)
        .Add("lost", tally.lost)
        .Add("at-risk", tally.at_risk)
        .Add("journal", collection.journal_path())
        .Add("store", collection.store_where());
  }
  if (tally.journal_failed) {
    c.err << "rt8100ctl: collect-records: a record could not be written (" << tally.sink_error
          << "); collection stopped\n";
    return 1;
  }
  return host.line_ended() ? 1 : 0;
}

}  // namespace

void AddRecordJobCommands(CommandTable& table) {
  CliCommand collect{
      "collect-records",
      "",
      "collect event records as the collection window does, until SIGINT/SIGTERM, N records "
      "or no unread record; every record is written to the record store and appended to the "
      "record journal (and FILE)",
      0,
      0,
      [](Args& a) -> Action {
        const CollectArgs args = ParseCollectArgs(a);
        return [args](CliContext& c) { return Collect(c, args); };
      }};
  collect.reports_own_failures = true;
  collect.json_shape = JsonShape::kItems;
  collect.options = [](CommandOptions& o) {
    o.Value("--count", "N", "stop after N records, 1 to 1000000000");
    o.Flag("--until-empty", "stop when no unread record is left");
    o.Value("--interval", "MS",
            "with no unread record left, wait MS before asking again, 0 to 86400000 ms "
            "(default 1000)");
    o.Value("--csv", "FILE", "append every record to FILE as well");
    o.Value("--system-password", "P",
            "log on first with this system password, 4 digits (default: "
            "RT8100_SYSTEM_PASSWORD, else 9462; with neither password given here or in the "
            "environment, no log-on)");
    o.Value("--keyboard-password", "K",
            "log on first with this keyboard password, 6 digits (default: "
            "RT8100_KEYBOARD_PASSWORD, else 539706)");
    GiveUpOption(o);
    o.Value("--store", "FILE|URL",
            "the record store: a SQLite file or a postgresql:// URL (default: RT8100_STORE, "
            "else records.sqlite under $XDG_DATA_HOME/rt8100)");
  };
  table.Add(std::move(collect));

  CliCommand render{
      "render-record",
      "INFO",
      "render a 28-character record INFO as the collection window shows it",
      1,
      1,
      [](Args& a) -> Action {
        const std::string info = a.HexText(0, "INFO");
        EventRecord record;
        if (a.ok() && !DecodeEventRecord(info, record)) {
          a.Fail("INFO must be 28 hexadecimal digits, not " + std::to_string(info.size()));
        }
        return [record](CliContext& c) {
          const jobs::RenderedRecord r = jobs::RenderEventRecord(
              record, FormatDate(record.EventDate), FormatTime(record.EventTime));
          if (c.json != nullptr) {
            // The record's fields as every record has them (it was read by
            // no collector), and the lines the collection window shows.
            std::string title = jobs::RecordTitle(static_cast<int>(record.Kind()));
            while (!title.empty() && title.front() == ' ') title.erase(0, 1);
            while (!title.empty() && title.back() == ' ') title.pop_back();
            jobs::JobItem item;
            item.Add("event_time", store::EventTimeText(record))
                .Add("source", record.Source)
                .Add("status", static_cast<int>(record.Status))
                .Add("remark", static_cast<int>(record.Remark))
                .Add("kind", static_cast<int>(record.Kind()))
                .Add("title", title)
                .Add("rendered", r.main_line);
            std::string details;
            for (const std::string& line : r.details)
              details += (details.empty() ? "" : "\n") + line;
            item.Add("details", details);
            c.json->SetObject(item);
            return 0;
          }
          c.out << r.main_line << '\n';
          for (const std::string& line : r.details) {
            c.out << std::string(jobs::kDetailIndent, ' ') << line << '\n';
          }
          return 0;
        };
      }};
  render.needs_link = false;
  table.Add(std::move(render));
}

}  // namespace rt8100::cli
