// rt8100ctl records: finds collected records in the record store, newest
// first, in the collection window's rendering, as CSV or as JSON Lines.
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "jobs/record_text.h"
#include "store/record_store.h"

namespace rt8100::cli {

namespace {

enum class Format { kText, kCsv, kJson };

struct RecordsArgs {
  store::RecordQuery query;
  Format format = Format::kText;
  std::string store;
};

// "G:ID", decimal, within the address ranges.
bool ParseController(const std::string& text, ControllerAddress& out) {
  const std::size_t colon = text.find(':');
  auto number = [](const std::string& digits, int lo, int hi, int& value) {
    if (digits.empty() || digits.size() > 3) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= lo && value <= hi;
  };
  return colon != std::string::npos && number(text.substr(0, colon), 0, 15, out.group) &&
         number(text.substr(colon + 1), 1, 254, out.id);
}

RecordsArgs ParseRecordsArgs(Args& a) {
  RecordsArgs out;
  store::RecordQuery& q = out.query;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& option = a.Text(i);
    if (option == "--json") {
      out.format = Format::kJson;
      continue;
    }
    if (i + 1 >= a.size()) {
      a.Fail(option.starts_with("--") ? option + " needs a value"
                                      : "unknown argument \"" + option + "\"");
      break;
    }
    const std::string& value = a.Text(++i);
    if (option == "--card") {
      q.card = a.CardArg(i, "--card");
    } else if (option == "--user-id") {
      q.user_id = a.UserIdArg(i, "--user-id");
    } else if (option == "--controller") {
      ControllerAddress address;
      if (!ParseController(value, address)) {
        a.Fail("--controller must be GROUP:ID (group 0-15, ID 1-254), not \"" + value + "\"");
      }
      q.controller = address;
    } else if (option == "--name") {
      q.name = value;
    } else if (option == "--since" || option == "--until") {
      const auto bound = store::TimeBound(value, option == "--until");
      if (!bound) a.Fail(option + " must be YYYY-MM-DD[ HH:MM[:SS]], not \"" + value + "\"");
      (option == "--since" ? q.since : q.until) = bound.value_or("");
    } else if (option == "--kind") {
      // A list (refusal,alarm) or the option again.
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
    } else if (option == "--limit") {
      q.limit = a.Number(i, "--limit", 1, 1000000000);
    } else if (option == "--format") {
      if (value == "text") out.format = Format::kText;
      else if (value == "csv") out.format = Format::kCsv;
      else if (value == "json") out.format = Format::kJson;
      else a.Fail("--format must be text, csv or json, not \"" + value + "\"");
    } else if (option == "--store") {
      out.store = value;
      if (value.empty()) a.Fail("--store needs a file or a postgresql:// URL");
    } else {
      a.Fail("unknown option \"" + option + "\"");
    }
  }
  if (q.controller && !q.name.empty()) a.Fail("--controller and --name exclude each other");
  return out;
}

// The database may hold what other programs wrote: a control byte in a name
// or a title must not reach the terminal.
std::string Escaped(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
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

void PrintText(std::ostream& out, const std::vector<store::StoredRecord>& rows) {
  const store::StoredRecord* previous = nullptr;
  for (const store::StoredRecord& r : rows) {
    // Newest first mixes controllers: say whose records follow when that
    // changes.
    if (previous == nullptr || previous->address.group != r.address.group ||
        previous->address.id != r.address.id || previous->controller_name != r.controller_name) {
      out << "控制器 " << r.address.group << ':' << r.address.id
          << (r.controller_name.empty() ? "" : " " + Escaped(r.controller_name)) << '\n';
    }
    previous = &r;
    const jobs::RenderedRecord rendered = jobs::RenderEventRecord(
        r.record, FormatDate(r.record.EventDate), FormatTime(r.record.EventTime));
    out << rendered.main_line << '\n';
    for (const std::string& line : rendered.details) {
      out << std::string(jobs::kDetailIndent, ' ') << line << '\n';
    }
  }
}

void PrintCsv(std::ostream& out, const std::vector<store::StoredRecord>& rows) {
  out << store::kRecordCsvHeader << '\n';
  for (const store::StoredRecord& r : rows) out << store::RecordCsvRow(r) << '\n';
}

void PrintJson(std::ostream& out, const std::vector<store::StoredRecord>& rows) {
  for (const store::StoredRecord& r : rows) {
    const int kind = r.record.Remark & 0x7F;
    out << "{\"event_time\":" << JsonString(store::EventTimeText(r.record))
        << ",\"group\":" << r.address.group << ",\"id\":" << r.address.id
        << ",\"name\":" << JsonString(r.controller_name)
        << ",\"ring_position\":" << r.ring_position
        << ",\"source\":" << JsonString(r.record.Source)
        << ",\"status\":" << static_cast<int>(r.record.Status)
        << ",\"remark\":" << static_cast<int>(r.record.Remark) << ",\"kind\":" << kind
        << ",\"kind_class\":" << JsonString(store::KindClassName(store::ClassOfKind(kind)))
        << ",\"title\":" << JsonString(r.title)
        << ",\"collected_at\":" << JsonString(r.collected_at)
        << ",\"collected_by\":" << JsonString(r.collected_by) << "}\n";
  }
}

int FindRecords(CliContext& c, const RecordsArgs& args) {
  std::string error;
  const auto store =
      store::OpenRecordStore(store::ChosenStore(args.store), store::OpenFor::kReading, error);
  if (store == nullptr) {
    c.err << "rt8100ctl: records: " << error << '\n';
    return 1;
  }
  std::vector<store::StoredRecord> rows;
  if (!store->Find(args.query, rows, error)) {
    c.err << "rt8100ctl: records: " << error << '\n';
    return 1;
  }
  switch (args.format) {
    case Format::kText:
      PrintText(c.out, rows);
      break;
    case Format::kCsv:
      PrintCsv(c.out, rows);
      break;
    case Format::kJson:
      PrintJson(c.out, rows);
      break;
  }
  c.err << "rt8100ctl: records: " << rows.size() << " record" << (rows.size() == 1 ? "" : "s")
        << " from " << store->Where() << '\n';
  return 0;
}

}  // namespace

void AddRecordQueryCommand(CommandTable& table) {
  CliCommand records{
      "records",
      "[--card C] [--user-id U] [--controller G:ID | --name N] [--since T] [--until T] "
      "[--kind K] [--limit N] [--format text|csv|json] [--json] [--store FILE|URL]",
      "find collected records in the record store, newest first; T is YYYY-MM-DD[ HH:MM[:SS]] "
      "of the event's local time, K card-open, refusal, alarm, door or other (a list with ',')",
      0, 40, [](Args& a) -> Action {
        const RecordsArgs args = ParseRecordsArgs(a);
        return [args](CliContext& c) { return FindRecords(c, args); };
      }};
  records.needs_link = false;
  table.Add(std::move(records));
}

}  // namespace rt8100::cli
