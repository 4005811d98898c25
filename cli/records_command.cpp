// rt8100ctl records: finds collected records in the record store, newest
// first, in the collection window's rendering, as CSV or as JSON Lines.
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "cli/json_output.h"
#include "cli/json_shapes.h"
#include "jobs/records/record_text.h"
#include "store/record_store.h"

namespace rt8100::cli {

namespace {

// kJson covers both JSON paths: items handed to the program's --json output, and lines that
// PrintJson writes itself. FindRecords picks between them by whether the context has a JSON
// output.
enum class Format { kText, kCsv, kJson };

// Everything one run needs, filled while the arguments are checked and read once the command runs.
// An empty store means that --store was not given.
struct RecordsArgs {
  store::RecordQuery query;
  Format format = Format::kText;
  std::string store;
};

// "G:ID", decimal, within the address ranges.
bool ParseController(const std::string& text, ControllerAddress& out) {
  // Only the first colon splits the text. In "1:2:3" the ID part is "2:3", whose colon is no
  // digit, so the text is refused.
  const std::size_t colon = text.find(':');
  auto number = [](const std::string& digits, int lo, int hi, int& value) {
    // Three digits at most keep the value at 999 or less, so the sum below cannot overflow.
    // Leading zeros pass: "0:001" gives group 0, ID 1.
    if (digits.empty() || digits.size() > 3) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= lo && value <= hi;
  };
  // The test for npos must come first: without a colon, colon + 1 would wrap to 0 and the whole
  // text would be read as the ID. On failure out may already hold a parsed group, so use it only
  // after true.
  return colon != std::string::npos && number(text.substr(0, colon), 0, 15, out.group) &&
         number(text.substr(colon + 1), 1, 254, out.id);
}

// Turns the options into a query. A bad value is noted with a.Fail and parsing goes on, so the
// result may be half filled. That does no harm because RunCli tests args.ok() after this step and
// returns a usage error before the action can run.
RecordsArgs ParseRecordsArgs(Args& a) {
  RecordsArgs out;
  store::RecordQuery& q = out.query;
  if (a.Has("--card")) {
    // CardArg and UserIdArg read positional values: hand them the option's.
    Args value({a.Option("--card")});
    q.card = value.CardArg(0, "--card");
    // The temporary Args keeps its own error, and RunCli looks only at the outer one, so the
    // message has to be passed on.
    if (!value.ok()) a.Fail(value.error());
  }
  if (a.Has("--user-id")) {
    Args value({a.Option("--user-id")});
    q.user_id = value.UserIdArg(0, "--user-id");
    if (!value.ok()) a.Fail(value.error());
  }
  if (a.Has("--controller")) {
    const std::string& text = a.Option("--controller");
    ControllerAddress address;
    if (!ParseController(text, address)) {
      a.Fail("--controller must be GROUP:ID (group 0-15, ID 1-254), not \"" + text + "\"");
    }
    q.controller = address;
  }
  if (a.Has("--name")) q.name = a.Option("--name");
  if (a.Has("--site")) q.site = a.Option("--site");
  if (a.Has("--line")) q.line = a.Option("--line");
  if (a.Has("--link")) q.link = a.Option("--link");
  for (const char* option : {"--since", "--until"}) {
    if (!a.Has(option)) continue;
    const std::string& text = a.Option(option);
    // One loop serves both bounds: the flag tells TimeBound which end of the named period is
    // wanted, and below it selects the query field to fill.
    const bool upper = std::string(option) == "--until";
    const auto bound = store::TimeBound(text, upper);
    if (!bound)
      a.Fail(std::string(option) + " must be YYYY-MM-DD[ HH:MM[:SS]], not \"" + text + "\"");
    (upper ? q.until : q.since) = bound.value_or("");
  }
  if (a.Has("--kind")) {
    // A list: refusal,alarm.
    const std::string& value = a.Option("--kind");
    // The end of the text counts as a last comma. For "refusal,alarm" (13 characters) the items
    // start at 0 and 8, then from becomes 14 and the loop ends. With <= an empty value or a
    // trailing comma still yields an empty name, which goes through ParseKindClass like the
    // others.
    for (std::size_t from = 0; from <= value.size();) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      const std::string name = value.substr(from, comma - from);
      if (const auto kind = store::ParseKindClass(name)) {
        q.kinds.push_back(*kind);
      } else {
        a.Fail("--kind must be card-open, refusal, alarm, door or other, not \"" + name + "\"");
      }
      from = comma + 1;
    }
  }
  if (a.Has("--limit")) q.limit = a.OptionNumber("--limit", 1, 1000000000);
  if (a.Has("--format")) {
    const std::string& value = a.Option("--format");
    if (value == "text")
      out.format = Format::kText;
    else if (value == "csv")
      out.format = Format::kCsv;
    else if (value == "json")
      out.format = Format::kJson;
    else
      a.Fail("--format must be text, csv or json, not \"" + value + "\"");
  }
  if (a.Has("--store")) {
    out.store = a.Option("--store");
    // An empty string already stands for "not given" in RecordsArgs, so an explicit empty value is
    // refused instead of quietly selecting the default store.
    if (out.store.empty()) a.Fail("--store needs a file or a postgresql:// URL");
  }
  if (q.controller && !q.name.empty()) a.Fail("--controller and --name exclude each other");
  return out;
}

// The database may hold what other programs wrote: a control byte in a name
// or a title must not reach the terminal.
std::string Escaped(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // pass the < 0x20 test and index kDigits out of range. As it is they are copied unchanged, while
  // 0x1B becomes \x1B.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Newest first mixes controllers: say whose records follow when that
// changes, with the line they hang on (two buses both have a 0:1).
class TextPrinter {
 public:
  explicit TextPrinter(std::ostream& out) : out_(out) {}
  void Print(const store::StoredRecord& r) {
    std::string whose = "控制器 ";
    if (!r.line.empty()) whose += Escaped(r.line) + " ";
    whose += std::to_string(r.address.group) + ":" + std::to_string(r.address.id);
    if (!r.controller_name.empty()) whose += " " + Escaped(r.controller_name);
    whose += r.link.empty() ? " (link not known)" : " (" + Escaped(r.link) + ")";
    // The whole heading is compared, link included, so the same address on another link gets a
    // heading of its own. whose_ starts empty and a heading never is, so the first record always
    // prints one. This needs one printer for the whole listing.
    if (whose != whose_) {
      out_ << whose << '\n';
      whose_ = whose;
    }
    const jobs::RenderedRecord rendered = jobs::RenderEventRecord(
        r.record, FormatDate(r.record.EventDate), FormatTime(r.record.EventTime));
    out_ << rendered.main_line << '\n';
    for (const std::string& line : rendered.details) {
      out_ << std::string(jobs::kDetailIndent, ' ') << line << '\n';
    }
  }

 private:
  std::ostream& out_;
  std::string whose_;
};

// Gives a record without a line name no value instead of an empty string; PrintJson makes the same
// distinction by writing null.
std::optional<std::string> LineOf(const store::StoredRecord& r) {
  if (r.line.empty()) return std::nullopt;
  return r.line;
}

// The record's shape everywhere (json_shapes.h), then where it was
// collected: the site file's site and the controller's link.
jobs::JobItem StoredRecordItem(const store::StoredRecord& r) {
  return RecordItem(r, LineOf(r)).Add("site", r.site).Add("link", r.link);
}

// The same object as one line, for --format json without --json.
void PrintJson(std::ostream& out, const store::StoredRecord& r) {
  // The kind is the low seven bits of Remark; the top bit is left out. A Remark of 0x85 is written
  // as remark 133 and kind 5, and the class is derived from the 5.
  const int kind = r.record.Remark & 0x7F;
  out << "{\"event_time\":" << JsonString(store::EventTimeText(r.record))
      << ",\"group\":" << r.address.group << ",\"id\":" << r.address.id
      << ",\"line\":" << (r.line.empty() ? std::string("null") : JsonString(r.line))
      << ",\"name\":" << JsonString(r.controller_name) << ",\"ring_position\":" << r.ring_position
      << ",\"source\":" << JsonString(r.record.Source)
      << ",\"status\":" << static_cast<int>(r.record.Status)
      << ",\"remark\":" << static_cast<int>(r.record.Remark) << ",\"kind\":" << kind
      << ",\"kind_class\":" << JsonString(store::KindClassName(store::ClassOfKind(kind)))
      << ",\"title\":" << JsonString(r.title) << ",\"collected_at\":" << JsonString(r.collected_at)
      << ",\"collected_by\":" << JsonString(r.collected_by) << ",\"site\":" << JsonString(r.site)
      << ",\"link\":" << JsonString(r.link) << "}\n";
}

// Returns 0 when the query ran, even if it found nothing, and 1 when the store could not be opened
// or read. It writes the reason itself, since RunCli adds none for a command without a link.
int FindRecords(CliContext& c, const RecordsArgs& args) {
  std::string error;
  const auto store =
      store::OpenRecordStore(store::ChosenStore(args.store), store::OpenFor::kReading, error);
  if (store == nullptr) {
    c.err << "rt8100ctl: records: " << error << '\n';
    return 1;
  }
  // Each row is printed as it is read: a listing of a million records needs
  // the memory of one.
  long rows = 0;
  TextPrinter text(c.out);
  // Written before the query runs, so a search that finds nothing still gives a CSV with its
  // header.
  if (args.format == Format::kCsv) c.out << store::kRecordCsvHeader << '\n';
  const bool read = store->Each(
      args.query,
      [&](const store::StoredRecord& r) {
        ++rows;
        switch (args.format) {
          case Format::kText:
            text.Print(r);
            break;
          case Format::kCsv:
            c.out << store::RecordCsvRow(r) << '\n';
            break;
          case Format::kJson:
            // Through the program's --json: the same objects, counted in its
            // summary.
            if (c.json != nullptr)
              c.json->Item(StoredRecordItem(r));
            else
              PrintJson(c.out, r);
            break;
        }
        // No row is counted against --limit here; the limit travels in the query.
        return true;
      },
      error);
  // Rows read before the failure are already printed, so a reader of the output must check the
  // exit code to know whether the listing is complete.
  if (!read) {
    c.err << "rt8100ctl: records: " << error << '\n';
    return 1;
  }
  // The count goes to the error stream, which keeps the output to records alone for a pipe or a
  // file. It reads "1 record", but "0 records".
  c.err << "rt8100ctl: records: " << rows << " record" << (rows == 1 ? "" : "s") << " from "
        << store->Where() << '\n';
  return 0;
}

}  // namespace

void AddRecordQueryCommand(CommandTable& table) {
  CliCommand records{
      "records",
      "",
      "find collected records in the record store, newest first, as the collection window "
      "shows them (or as CSV or JSON Lines)",
      0,
      0,
      [](Args& a) -> Action {
        const RecordsArgs args = ParseRecordsArgs(a);
        // The action runs after this lambda has returned, so it holds args by value; a reference
        // would dangle.
        return [args](CliContext& c) {
          RecordsArgs chosen = args;
          // --json wins over --format, so text or CSV lines never mix with the JSON objects. The
          // captured args are const, hence the copy.
          if (c.json) chosen.format = Format::kJson;
          return FindRecords(c, chosen);
        };
      }};
  // RunCli then opens no link before the action and leaves it to the command to report its own
  // failure.
  records.needs_link = false;
  // Its JSON Lines are written as it finds them; the summary closes them.
  records.json_shape = JsonShape::kItems;
  records.example = "records --card 0000123456 --since 2026-12-08 --until 2026-12-08";
  // The names declared here must match those ParseRecordsArgs asks for, and the ranges in the help
  // repeat the limits checked there; change both together.
  records.options = [](CommandOptions& o) {
    o.Value("--card", "C", "records of this card number (1 to 10 hex digits)");
    o.Value("--user-id", "U", "typed-ID openings of this user ID (1 to 8 digits)");
    o.Value("--controller", "G:ID", "records of this controller (group 0-15, ID 1-254)");
    o.Value("--name", "N", "records of the controller a site file names N");
    o.Value("--site", "S", "records collected by a site run of the site named S");
    o.Value("--line", "L", "records of the controllers on the site file's line named L");
    o.Value("--link", "LINK",
            "records of the controllers on this link, as the listing names it "
            "(tcp:192.0.2.15:2001, serial:/dev/serial/by-id/...)");
    o.Value("--since", "T", "events from T on: YYYY-MM-DD[ HH:MM[:SS]], local time");
    o.Value("--until", "T", "events up to the end of T");
    o.Value("--kind", "K", "card-open, refusal, alarm, door or other; a list with ','");
    o.Value("--limit", "N", "at most N records, the newest");
    o.Value("--format", "text|csv|json", "the collection window's lines (text), CSV or JSON Lines");
    o.Value("--store", "FILE|URL",
            "the record store: a SQLite file or a postgresql:// URL (default: RT8100_STORE, "
            "else records.sqlite under $XDG_DATA_HOME/rt8100)");
  };
  table.Add(std::move(records));
}

}  // namespace rt8100::cli
