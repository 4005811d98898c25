#include "store/record_store.h"

#include <unistd.h>

#include <cstdlib>

#include "store/engine.h"

namespace rt8100::store {

namespace {

struct KindClassText {
  KindClass kind_class;
  const char* name;
  const char* caption;
};

constexpr KindClassText kKindClassTexts[] = {
    {KindClass::kCardOpen, "card-open", "刷卡开门"},
    {KindClass::kRefusal, "refusal", "拒绝"},
    {KindClass::kAlarm, "alarm", "报警"},
    {KindClass::kDoor, "door", "门事件"},
    {KindClass::kOther, "other", "其他"},
};

const KindClassText& TextOf(KindClass kind_class) {
  for (const KindClassText& t : kKindClassTexts) {
    if (t.kind_class == kind_class) return t;
  }
  return kKindClassTexts[4];
}

bool Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int Number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

std::string Int(int value) {
  return std::to_string(value);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

KindClass ClassOfKind(int kind) {
  switch (static_cast<RecordKind>(kind)) {
    case RecordKind::kCardOpen:
    case RecordKind::kUserIdOpen:
      return KindClass::kCardOpen;
    case RecordKind::kUnregisteredCard:
    case RecordKind::kExpiredCard:
    case RecordKind::kOutsideTime:
    case RecordKind::kWrongPassword:
      return KindClass::kRefusal;
    case RecordKind::kAlarm:
      return KindClass::kAlarm;
    case RecordKind::kRemoteOpen:
    case RecordKind::kManualKeyOpen:
    case RecordKind::kLinkageOpen:
      return KindClass::kDoor;
    default:
      return KindClass::kOther;
  }
}

const char* KindClassName(KindClass kind_class) {
  return TextOf(kind_class).name;
}
const char* KindClassCaption(KindClass kind_class) {
  return TextOf(kind_class).caption;
}

std::optional<KindClass> ParseKindClass(std::string_view name) {
  for (const KindClassText& t : kKindClassTexts) {
    if (name == t.name) return t.kind_class;
  }
  return std::nullopt;
}

std::string EventTimeText(const EventRecord& record) {
  return FormatDate(record.EventDate) + " " + FormatTime(record.EventTime);
}

std::string RecordCsvRow(const StoredRecord& r) {
  const int kind = r.record.Remark & 0x7F;
  return EventTimeText(r.record) + ',' + Int(r.address.group) + ',' + Int(r.address.id) + ',' +
         CsvField(r.line) + ',' + CsvField(r.controller_name) + ',' + Int(r.ring_position) + ',' +
         CsvField(r.record.Source) + ',' + Int(r.record.Status) + ',' + Int(r.record.Remark) + ',' +
         Int(kind) + ',' + KindClassName(ClassOfKind(kind)) + ',' + CsvField(r.title) + ',' +
         CsvField(r.collected_at) + ',' + CsvField(r.collected_by) + ',' + CsvField(r.site) + ',' +
         CsvField(r.link);
}

std::optional<std::string> TimeBound(std::string_view text, bool upper) {
  // YYYY-MM-DD, then optionally " HH:MM" and ":SS".
  if (!Digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2) ||
      text[7] != '-' || !Digits(text, 8, 2)) {
    return std::nullopt;
  }
  const int month = Number(text, 5, 2), day = Number(text, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::string out(text.substr(0, 10));
  if (text.size() == 10) return out + (upper ? " 23:59:59" : " 00:00:00");
  if (text.size() < 16 || text[10] != ' ' || !Digits(text, 11, 2) || text[13] != ':' ||
      !Digits(text, 14, 2) || Number(text, 11, 2) > 23 || Number(text, 14, 2) > 59) {
    return std::nullopt;
  }
  out += text.substr(10, 6);
  if (text.size() == 16) return out + (upper ? ":59" : ":00");
  if (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2) || Number(text, 17, 2) > 59) {
    return std::nullopt;
  }
  return out + std::string(text.substr(16, 3));
}

bool IsPostgresUrl(std::string_view where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::string RedactedWhere(std::string_view where) {
  std::string out(where);
  if (IsPostgresUrl(where)) {
    // postgresql://user:password@host...: the user part ends at the last '@'
    // before the path, and the password starts after its first ':'.
    const std::size_t begin = out.find("://") + 3;
    const std::size_t path = out.find_first_of("/?#", begin);
    const std::size_t at = out.rfind('@', path == std::string::npos ? out.size() : path);
    if (at != std::string::npos && at >= begin) {
      const std::size_t colon = out.find(':', begin);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // A password parameter, in a URL's query or a key=value string.
  for (std::size_t from = 0;;) {
    const std::size_t key = out.find("password=", from);
    if (key == std::string::npos) break;
    const std::size_t value = key + 9;
    const std::size_t end = out.find_first_of("& ", value);
    out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
    from = value + 3;
  }
  return out;
}

std::string DefaultStorePath() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    return std::string(data_home) + "/rt8100/records.sqlite";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/rt8100/records.sqlite";
  }
  return {};
}

std::string ChosenStore(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("RT8100_STORE"); env != nullptr && env[0] != '\0') return env;
  return DefaultStorePath();
}

std::unique_ptr<RecordStore> OpenRecordStore(const std::string& where, OpenFor purpose,
                                             std::string& error) {
  if (where.empty()) {
    error = "no place for the record store (neither XDG_DATA_HOME nor HOME is set)";
    return nullptr;
  }
  if (IsPostgresUrl(where)) return detail::OpenPostgres(where, purpose, error);
  return detail::OpenSqlite(where, purpose, error);
}

namespace detail {

std::vector<std::string> SchemaSteps(const std::string& id_column, const std::string& keyed_table) {
  // The columns every version since 2 has, in the table's order.
  static constexpr const char* kAllColumns =
      "controller_group, controller_id, controller_name, ring_position, event_time, source, "
      "status, remark, kind, title, collected_at, collected_by";
  // Steps already released stay as they were: they are how an older store
  // reaches the current one.
  return {
      // 1: the table, its identity and the indexes of the everyday queries.
      // The identity's index leads with controller and event time, so that
      // it also serves the queries by controller and span: one index less
      // to write with every record.
      "CREATE TABLE records (" + id_column +
          ", controller_group INTEGER NOT NULL, controller_id INTEGER NOT NULL, "
          "controller_name TEXT NOT NULL DEFAULT '', ring_position INTEGER NOT NULL, "
          "event_time TEXT NOT NULL, source TEXT NOT NULL, status INTEGER NOT NULL, "
          "remark INTEGER NOT NULL, kind INTEGER NOT NULL, title TEXT NOT NULL, "
          "collected_at TEXT NOT NULL, "
          "UNIQUE (controller_group, controller_id, event_time, ring_position, source, status, "
          "remark));"
          "CREATE INDEX records_source ON records (source);",
      // 2: several collectors on one database: who collected a record, and
      // the newest-first listing over every controller.
      "ALTER TABLE records ADD COLUMN collected_by TEXT NOT NULL DEFAULT '';"
      "CREATE INDEX records_time ON records (event_time);",
      // 3: every record is its own commit, and each b-tree it touches is a
      // page more written to the log. The identity, led by event time,
      // becomes the table's key: one b-tree is the table, the uniqueness
      // check and the newest-first order (a span of time, with or without
      // a controller, is a range of it); the source index serves the query
      // by card. Two b-trees per record instead of four. The table is
      // rebuilt, since neither engine can change a table's key in place.
      std::string("CREATE TABLE records_v3 (controller_group INTEGER NOT NULL, "
                  "controller_id INTEGER NOT NULL, controller_name TEXT NOT NULL DEFAULT '', "
                  "ring_position INTEGER NOT NULL, event_time TEXT NOT NULL, "
                  "source TEXT NOT NULL, status INTEGER NOT NULL, remark INTEGER NOT NULL, "
                  "kind INTEGER NOT NULL, title TEXT NOT NULL, collected_at TEXT NOT NULL, "
                  "collected_by TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT records_identity PRIMARY KEY (event_time, controller_group, "
                  "controller_id, ring_position, source, status, remark))") +
          keyed_table + ";" + "INSERT INTO records_v3 (" + kAllColumns + ") SELECT " + kAllColumns +
          " FROM records ORDER BY event_time, controller_group, controller_id, ring_position;"
          "DROP TABLE records;"
          "ALTER TABLE records_v3 RENAME TO records;"
          "CREATE INDEX records_source ON records (source);",
      // 4: a controller is its link and its address. Two buses both number
      // their controllers from 1, so without the link their records met on
      // one identity and the second bus's were dropped as repeats. The
      // link joins the key; the site file's names for the site and the
      // line are kept beside it. Records of earlier versions keep an empty
      // link: their bus is not known.
      std::string("CREATE TABLE records_v4 (link TEXT NOT NULL DEFAULT '', "
                  "site TEXT NOT NULL DEFAULT '', line TEXT NOT NULL DEFAULT '', "
                  "controller_group INTEGER NOT NULL, "
                  "controller_id INTEGER NOT NULL, controller_name TEXT NOT NULL DEFAULT '', "
                  "ring_position INTEGER NOT NULL, event_time TEXT NOT NULL, "
                  "source TEXT NOT NULL, status INTEGER NOT NULL, remark INTEGER NOT NULL, "
                  "kind INTEGER NOT NULL, title TEXT NOT NULL, collected_at TEXT NOT NULL, "
                  "collected_by TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT records_identity_v4 PRIMARY KEY (event_time, link, "
                  "controller_group, controller_id, ring_position, source, status, remark))") +
          keyed_table + ";" + "INSERT INTO records_v4 (" + kAllColumns + ") SELECT " + kAllColumns +
          " FROM records ORDER BY event_time, controller_group, controller_id, ring_position;"
          "DROP TABLE records;"
          "ALTER TABLE records_v4 RENAME TO records;"
          "CREATE INDEX records_source ON records (source);",
  };
}

const std::string& CollectedBy(const StoredRecord& record) {
  static const std::string host = HostName();
  return record.collected_by.empty() ? host : record.collected_by;
}

std::vector<std::string> InsertValues(const StoredRecord& r) {
  return {Int(r.address.group),
          Int(r.address.id),
          r.controller_name,
          Int(r.ring_position),
          EventTimeText(r.record),
          r.record.Source,
          Int(r.record.Status),
          Int(r.record.Remark),
          Int(r.record.Remark & 0x7F),
          r.title,
          r.collected_at,
          CollectedBy(r),
          r.link,
          r.site,
          r.line};
}

std::string InsertSql(const std::function<std::string(int)>& placeholder) {
  std::string sql = kInsert;
  // From the highest so that "%1" does not eat the front of "%10".
  for (int n = kInsertValueCount; n >= 1; --n) {
    const std::string mark = "%" + std::to_string(n);
    sql.replace(sql.find(mark), mark.size(), placeholder(n));
  }
  return sql;
}

Statement QuerySql(const RecordQuery& q, const std::function<std::string(int)>& placeholder) {
  Statement s;
  std::vector<std::string> where;
  auto value = [&](std::string v) {
    s.values.push_back(std::move(v));
    return placeholder(static_cast<int>(s.values.size()));
  };
  if (!q.card.empty()) where.push_back("source = " + value(q.card));
  if (!q.user_id.empty()) {
    // The user ID of a typed-ID open is characters 3-10 of the source.
    where.push_back("kind = 1 AND substr(source, 3, 8) = " + value(q.user_id));
  }
  if (q.controller) {
    where.push_back("controller_group = " + value(Int(q.controller->group)) +
                    " AND controller_id = " + value(Int(q.controller->id)));
  }
  if (!q.link.empty()) where.push_back("link = " + value(q.link));
  if (!q.site.empty()) where.push_back("site = " + value(q.site));
  if (!q.line.empty()) where.push_back("line = " + value(q.line));
  if (!q.name.empty()) where.push_back("controller_name = " + value(q.name));
  if (!q.since.empty()) where.push_back("event_time >= " + value(q.since));
  if (!q.until.empty()) where.push_back("event_time <= " + value(q.until));
  if (!q.kinds.empty()) {
    std::string in;
    for (int kind = 0; kind < 128; ++kind) {
      for (KindClass c : q.kinds) {
        if (ClassOfKind(kind) == c) {
          in += (in.empty() ? "" : ", ") + Int(kind);
          break;
        }
      }
    }
    where.push_back("kind IN (" + in + ")");
  }
  s.sql = std::string("SELECT ") + kColumns + " FROM records";
  for (std::size_t i = 0; i < where.size(); ++i) {
    s.sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  }
  // The identity's order backwards: served by the table's key (and in
  // SQLite by the source index too, whose entries end with that key).
  s.sql +=
      " ORDER BY event_time DESC, link DESC, controller_group DESC, controller_id DESC, "
      "ring_position DESC";
  if (q.limit > 0) s.sql += " LIMIT " + std::to_string(q.limit);
  return s;
}

std::string CountPerDaySql(const std::function<std::string(int)>& placeholder) {
  // A range of the table's key, which leads with the event time.
  return "SELECT link, controller_group, controller_id, substr(event_time, 1, 10), kind, "
         "count(*) FROM records WHERE event_time >= " +
         placeholder(1) + " AND event_time <= " + placeholder(2) +
         " GROUP BY link, controller_group, controller_id, substr(event_time, 1, 10), kind";
}

RecordStore::DayCount DayCountFromRow(const std::vector<std::string>& row) {
  RecordStore::DayCount c;
  c.link = row[0];
  c.address.group = std::atoi(row[1].c_str());
  c.address.id = std::atoi(row[2].c_str());
  c.day = row[3];
  c.kind = std::atoi(row[4].c_str());
  c.count = std::atol(row[5].c_str());
  return c;
}

StoredRecord RecordFromRow(const std::vector<std::string>& row) {
  StoredRecord r;
  auto number = [](const std::string& text) { return std::atoi(text.c_str()); };
  r.address.group = number(row[0]);
  r.address.id = number(row[1]);
  r.controller_name = row[2];
  r.ring_position = number(row[3]);
  const std::string& t = row[4];
  if (t.size() == 19) {
    r.record.EventDate =
        Date{number(t.substr(0, 4)), number(t.substr(5, 2)), number(t.substr(8, 2))};
    r.record.EventTime =
        TimeOfDay{number(t.substr(11, 2)), number(t.substr(14, 2)), number(t.substr(17, 2))};
  }
  r.record.Source = row[5];
  r.record.Status = static_cast<std::uint8_t>(number(row[6]));
  r.record.Remark = static_cast<std::uint8_t>(number(row[7]));
  r.title = row[8];
  r.collected_at = row[9];
  r.collected_by = row[10];
  r.link = row[11];
  r.site = row[12];
  r.line = row[13];
  return r;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace detail

bool RecordStore::AddAll(const std::vector<StoredRecord>& records, long& inserted,
                         std::string& error) {
  inserted = 0;
  for (const StoredRecord& record : records) {
    bool added = false;
    if (!Add(record, added, error)) return false;
    if (added) ++inserted;
  }
  return true;
}

bool RecordStore::Find(const RecordQuery& query, std::vector<StoredRecord>& out,
                       std::string& error) {
  return Each(
      query,
      [&out](const StoredRecord& record) {
        out.push_back(record);
        return true;
      },
      error);
}

}  // namespace rt8100::store
