// The record store: every collected record in one table of a database, so
// that a technician can ask "what did card 0000123456 do last Tuesday" of
// all controllers at once instead of opening journals by hand.
//
// Two engines behind one interface: SQLite (a file, the default) and
// PostgreSQL (a `postgresql://` URL) for sites where several collectors
// feed one place. The CSV journal stays beside it as it was.
//
// A record's identity is its controller (its link and its address, see
// link/controller_identity.h), the ring position it was read from, its
// event time and its fields. Storing is idempotent on that
// identity: reading the same slot again (a lost reply read once more, two
// collectors on one controller) never doubles a record, while two real
// events in the same second sit in different slots and are both kept.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/records.h"
#include "jobs/records/record_sink.h"

namespace rt8100::store {

// The families the query command and the chart know records by.
enum class KindClass { kCardOpen, kRefusal, kAlarm, kDoor, kOther };
inline constexpr KindClass kKindClasses[] = {KindClass::kCardOpen, KindClass::kRefusal,
                                             KindClass::kAlarm, KindClass::kDoor,
                                             KindClass::kOther};
KindClass ClassOfKind(int kind);
// "card-open", "refusal", "alarm", "door", "other".
const char* KindClassName(KindClass kind_class);
// The chart's legend: "刷卡开门", "拒绝", "报警", "门事件", "其他".
const char* KindClassCaption(KindClass kind_class);
std::optional<KindClass> ParseKindClass(std::string_view name);

// Whose records a collection stores: the controller's link, and the names a
// site file gives its site, its line and the controller (labels: they are
// kept with each record but are not its identity).
struct RecordOwner {
  std::string link;
  std::string site;
  std::string line;
  std::string name;
};

// A collected record as the store keeps it: what the collection read, and
// whose it is. `again` belongs to the collection: the store tells a repeat
// by the record's identity, so the flag is cleared on the way in and never
// stored.
struct StoredRecord : jobs::CollectedRecord {
  // A record built here rather than collected has not been read from any
  // slot yet: its ring position is unknown (-1) until set.
  StoredRecord() { ring_position = -1; }
  StoredRecord(const jobs::CollectedRecord& collected, const RecordOwner& owner)
      : jobs::CollectedRecord(collected),
        controller_name(owner.name),
        link(owner.link),
        site(owner.site),
        line(owner.line) {
    again = false;
  }

  std::string controller_name;  // from a site file; empty otherwise
  std::string link;             // the controller's link; empty: not known
  std::string site;             // the site file's [site] name; empty otherwise
  std::string line;             // the site file's name of the line; empty otherwise
  std::string collected_by;     // the collecting host's name; empty: this host's
};

// "YYYY-MM-DD HH:MM:SS" of the record's event, as the store keeps it.
std::string EventTimeText(const EventRecord& record);

// Every set field narrows the result; empty fields and an empty kind list
// match everything.
struct RecordQuery {
  std::string card;     // the source field, 10 hex digits
  std::string user_id;  // typed-ID opens of this 8-digit user ID
  std::optional<ControllerAddress> controller;
  std::string link;   // the controller's link, as LinkName() gives it
  std::string site;   // the site file's name of the site
  std::string line;   // the site file's name of the line
  std::string name;   // the controller's name
  std::string since;  // event time >= this "YYYY-MM-DD HH:MM:SS"
  std::string until;  // event time <= this
  std::vector<KindClass> kinds;
  long limit = 0;  // 0: no limit
};

// The CSV of query results (the query command's and the query window's
// export): a header and one line per record, without its line end. The
// names and order of the record's JSON (dist/schema/record.json), then
// where it was collected.
inline constexpr const char* kRecordCsvHeader =
    "event_time,group,id,line,name,ring_position,source,status,remark,kind,kind_class,title,"
    "collected_at,collected_by,site,link";
std::string RecordCsvRow(const StoredRecord& record);

// `YYYY-MM-DD[ HH:MM[:SS]]` as a bound: a lower bound starts the span it
// names, an upper one ends it ("2026-12-15" as an upper bound is
// "2026-12-15 23:59:59"). Nothing when the text is not such a time.
std::optional<std::string> TimeBound(std::string_view text, bool upper);

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // Where the records go, fit for a message: a URL's password is left out.
  virtual const std::string& Where() const = 0;
  // Stores one record in a transaction of its own. `inserted` says whether
  // it was new; a record already stored is left as it is. False with a
  // reason when it could not be stored.
  virtual bool Add(const StoredRecord& record, bool& inserted, std::string& error) = 0;
  // Stores a batch and has it on the disk when it returns true; `inserted`
  // counts the new ones. Records already stored are left as they are. On
  // false some may be stored and some not. SQLite stores the batch in one
  // transaction; the default stores each record as Add does.
  virtual bool AddAll(const std::vector<StoredRecord>& records, long& inserted, std::string& error);
  // Hands each record the query finds to `visit`, newest event first (within
  // one second the higher controller address first, and a controller's
  // later ring position first), one at a time as the engine reads them, so
  // that a listing of millions of rows needs the memory of one. `visit`
  // returns false to stop. False with a reason when the query failed
  // (records already visited stand).
  using Visit = std::function<bool(const StoredRecord&)>;
  virtual bool Each(const RecordQuery& query, const Visit& visit, std::string& error) = 0;
  // Every record the query finds, appended to `out` in that order.
  bool Find(const RecordQuery& query, std::vector<StoredRecord>& out, std::string& error);

  // How many records each controller has per day and kind between `since`
  // and `until` ("YYYY-MM-DD HH:MM:SS", both included), counted by the
  // engine: a chart of a month of a busy site needs these few numbers, not
  // the million rows behind them. In no particular order.
  struct DayCount {
    std::string link;
    ControllerAddress address;
    std::string day;  // "YYYY-MM-DD"
    int kind = 0;     // the remark's kind, 0..127
    long count = 0;
  };
  using VisitCount = std::function<void(const DayCount&)>;
  virtual bool CountPerDay(const std::string& since, const std::string& until,
                           const VisitCount& visit, std::string& error) = 0;

  // A lease on a controller for collectors on several computers that feed
  // one database, beside the lock in the journal's folder that keeps the
  // collectors of one computer apart. `identity` is the controller's
  // IdentityText. Held until the store is closed. An engine that only one
  // computer writes (SQLite) has nothing to add and always takes it.
  struct LeaseHolder {
    long pid = 0;
    std::string host;
    std::string since;  // "YYYY-MM-DD HH:MM:SS", the holder's local time
  };
  enum class Lease { kTaken, kHeld, kFailed };
  virtual Lease TakeLease(const std::string& /*identity*/, LeaseHolder& /*holder*/,
                          std::string& /*error*/) {
    return Lease::kTaken;
  }
  // Whether a lease taken is still held: false (with the reason) once the
  // session that held it has ended, when another collector may have it.
  virtual bool LeaseHeld(std::string& /*error*/) { return true; }
};

enum class OpenFor { kWriting, kReading };

// A `postgresql://` (or `postgres://`) URL opens PostgreSQL; anything else is
// a SQLite file, created (0600, its folders 0700) when opened for writing.
// Reading never creates one. The schema is created or brought up to date in
// both cases. Null with a reason that never holds a password.
std::unique_ptr<RecordStore> OpenRecordStore(const std::string& where, OpenFor purpose,
                                             std::string& error);

// $XDG_DATA_HOME/rt8100/records.sqlite (or ~/.local/share/...); empty when
// neither gives a place.
std::string DefaultStorePath();

// The store named by `option` (--store) when set, else by RT8100_STORE, else
// the default path.
std::string ChosenStore(const std::string& option);

bool IsPostgresUrl(std::string_view where);

// `where` fit to show: the password of a URL's user part and a `password=`
// parameter become "***".
std::string RedactedWhere(std::string_view where);

// The schema version this program writes (SQLite's user_version).
inline constexpr int kSchemaVersion = 4;

}  // namespace rt8100::store
