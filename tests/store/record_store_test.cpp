// The record store against both engines: identity and idempotent insert,
// every query filter, migration from an older schema, two writers at once.
#include "store/record_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "store/engine.h"
#include "store_engines.h"

namespace rt8100::store {
namespace {

using testing::PostgresEngine;
using testing::SqliteEngine;

StoredRecord Make(int group, int id, int position, const std::string& when,
                  const std::string& source, int remark, const std::string& name = "") {
  StoredRecord r;
  r.address = {group, id};
  r.controller_name = name;
  r.ring_position = position;
  r.record.Source = source;
  r.record.EventDate = Date{std::stoi(when.substr(0, 4)), std::stoi(when.substr(5, 2)),
                            std::stoi(when.substr(8, 2))};
  r.record.EventTime = TimeOfDay{std::stoi(when.substr(11, 2)), std::stoi(when.substr(14, 2)),
                                 std::stoi(when.substr(17, 2))};
  r.record.Status = 0x40;
  r.record.Remark = static_cast<std::uint8_t>(remark);
  r.title = "title";
  r.collected_at = "2026-12-16 00:00:00";
  r.collected_by = "laptop-1";
  return r;
}

template <typename Engine>
class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { RT8100_CREATE_ENGINE_OR_SKIP(engine_); }
  void TearDown() override {
    store_.reset();
    engine_.Destroy();
  }

  std::unique_ptr<RecordStore> Open(OpenFor purpose = OpenFor::kWriting) {
    std::string error;
    auto store = OpenRecordStore(engine_.where, purpose, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }

  bool Add(RecordStore& store, const StoredRecord& r) {
    bool inserted = false;
    std::string error;
    EXPECT_TRUE(store.Add(r, inserted, error)) << error;
    return inserted;
  }

  std::vector<StoredRecord> Find(RecordStore& store, const RecordQuery& q = {}) {
    std::vector<StoredRecord> out;
    std::string error;
    EXPECT_TRUE(store.Find(q, out, error)) << error;
    return out;
  }

  void Exec(const std::string& sql) {
    std::string error;
    ASSERT_TRUE(engine_.Exec(sql, error)) << error;
  }

  Engine engine_;
  std::unique_ptr<RecordStore> store_;
};

TYPED_TEST_SUITE(RecordStoreTest, testing::Engines, testing::EngineNames);

TYPED_TEST(RecordStoreTest, RereadSlotIsStoredOnceWhileRealEventsInOneSecondAreKept) {
  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  const StoredRecord a = Make(0, 1, 100, "2026-12-15 10:30:15", "0000123456", 0);
  EXPECT_TRUE(this->Add(*store, a));
  // The same slot read again after a lost reply, by this or another collector.
  StoredRecord again = a;
  again.collected_by = "laptop-2";
  again.collected_at = "2026-12-16 00:00:05";
  EXPECT_FALSE(this->Add(*store, again));

  struct Case {
    const char* what;
    StoredRecord record;
  } kept[] = {
      {"the next event in the same second",
       Make(0, 1, 101, "2026-12-15 10:30:15", "0000123456", 0)},
      {"the slot again after the ring wrapped",
       Make(0, 1, 100, "2026-12-20 08:00:00", "0000123456", 0)},
      {"another controller's slot", Make(0, 2, 100, "2026-12-15 10:30:15", "0000123456", 0)},
      {"another status",
       [&] {
         StoredRecord r = a;
         r.record.Status = 0x41;
         return r;
       }()},
  };
  for (const Case& c : kept) EXPECT_TRUE(this->Add(*store, c.record)) << c.what;

  const auto all = this->Find(*store);
  ASSERT_EQ(all.size(), 5u);
  // What was stored first stays as it was.
  const auto first = std::find_if(all.begin(), all.end(), [](const StoredRecord& r) {
    return r.ring_position == 100 && r.address.id == 1 && r.record.Status == 0x40 &&
           r.record.EventDate.day == 15;
  });
  ASSERT_NE(first, all.end());
  EXPECT_EQ(first->collected_by, "laptop-1");
  EXPECT_EQ(first->record.Source, "0000123456");
  EXPECT_EQ(EventTimeText(first->record), "2026-12-15 10:30:15");
  EXPECT_EQ(first->title, "title");
}

TYPED_TEST(RecordStoreTest, EveryFilterOfTheQuery) {
  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  // Positions name the records; kinds: 0 card open, 1 typed ID, 5 alarm,
  // 8 unregistered card, 3 manual open, 6 power failure.
  const StoredRecord rows[] = {
      Make(0, 1, 1, "2026-12-14 09:00:00", "0000123456", 0, "正门"),
      Make(0, 1, 2, "2026-12-15 10:30:15", "0000123456", 0x88, "正门"),  // bit 7 set
      Make(0, 1, 3, "2026-12-15 10:30:15", "0000077800", 1, "正门"),
      Make(0, 2, 4, "2026-12-15 12:00:00", "0000123456", 8, "车库"),
      Make(0, 2, 5, "2026-12-16 07:59:59", "00000000FF", 5, "车库"),
      Make(1, 1, 6, "2026-12-16 08:00:00", "0000000000", 3),
      Make(1, 1, 7, "2026-12-17 00:00:00", "0000000000", 6),
  };
  for (const StoredRecord& r : rows) this->Add(*store, r);

  auto query = [](auto fill) {
    RecordQuery q;
    fill(q);
    return q;
  };
  struct Case {
    const char* what;
    RecordQuery query;
    std::vector<int> positions;  // newest first
  } cases[] = {
      {"nothing set", {}, {7, 6, 5, 4, 3, 2, 1}},
      {"card", query([](RecordQuery& q) { q.card = "0000123456"; }), {4, 2, 1}},
      {"user ID", query([](RecordQuery& q) { q.user_id = "00077800"; }), {3}},
      {"controller",
       query([](RecordQuery& q) {
         q.controller = ControllerAddress{0, 2};
       }),
       {5, 4}},
      {"name", query([](RecordQuery& q) { q.name = "正门"; }), {3, 2, 1}},
      {"since", query([](RecordQuery& q) { q.since = "2026-12-16 08:00:00"; }), {7, 6}},
      {"until", query([](RecordQuery& q) { q.until = "2026-12-15 10:30:15"; }), {3, 2, 1}},
      {"one day",
       query([](RecordQuery& q) {
         q.since = *TimeBound("2026-12-15", false);
         q.until = *TimeBound("2026-12-15", true);
       }),
       {4, 3, 2}},
      {"refusals", query([](RecordQuery& q) { q.kinds = {KindClass::kRefusal}; }), {4, 2}},
      {"alarms and door events",
       query([](RecordQuery& q) {
         q.kinds = {KindClass::kAlarm, KindClass::kDoor};
       }),
       {6, 5}},
      {"card opens of one card",
       query([](RecordQuery& q) {
         q.card = "0000123456";
         q.kinds = {KindClass::kCardOpen};
       }),
       {1}},
      {"limit", query([](RecordQuery& q) { q.limit = 2; }), {7, 6}},
      {"no match", query([](RecordQuery& q) { q.card = "'; DROP TABLE records; --"; }), {}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const StoredRecord& r : this->Find(*store, c.query)) got.push_back(r.ring_position);
    EXPECT_EQ(got, c.positions) << c.what;
  }
  EXPECT_EQ(this->Find(*store).size(), 7u) << "the table outlived the hostile card";
}

TYPED_TEST(RecordStoreTest, OlderSchemaIsMigratedKeepingItsRecords) {
  // A store written before the collecting host was kept.
  this->Exec(detail::SchemaSteps(TypeParam::kIdColumn, TypeParam::kKeyedTable)[0] +
             TypeParam::MarkVersion(1) +
             "INSERT INTO records (controller_group, controller_id, ring_position, event_time, "
             "source, status, remark, kind, title, collected_at) VALUES (0, 1, 9, "
             "'2026-01-02 03:04:05', '0000123456', 64, 0, 0, '刷卡开门记录', "
             "'2026-01-02 04:00:00');");
  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(this->Add(*store,
                         [] {
                           StoredRecord r = Make(0, 1, 9, "2026-01-02 03:04:05", "0000123456", 0);
                           r.title = "刷卡开门记录";
                           return r;
                         }()))
      << "the identity survived the migration";
  EXPECT_TRUE(this->Add(*store, Make(0, 1, 10, "2026-01-02 03:04:06", "0000123456", 0)));
  const auto all = this->Find(*store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].title, "刷卡开门记录");
  EXPECT_EQ(all[1].collected_by, "");
  EXPECT_EQ(all[0].collected_by, "laptop-1");
  store.reset();
  // Opening again finds nothing to do.
  EXPECT_NE(this->Open(OpenFor::kReading), nullptr);
}

TYPED_TEST(RecordStoreTest, VersionTwoStoreIsRebuiltKeepingEveryFieldAndTheIdentity) {
  // A store as version 2 left it (a numbered table, the identity as a
  // unique index, an event-time index), written with that version's SQL.
  const auto steps = detail::SchemaSteps(TypeParam::kIdColumn, TypeParam::kKeyedTable);
  auto named = [](StoredRecord r, const char* by) {
    r.collected_by = by;
    return r;
  };
  const StoredRecord old[] = {
      named(Make(0, 1, 7, "2026-12-15 10:30:15", "0000123456", 0, "正门"), "laptop-1"),
      named(Make(0, 2, 3, "2026-12-15 10:30:15", "0000654321", 0x88, "车库"), "laptop-2"),
      named(Make(1, 1, 9, "2026-12-14 09:00:00", "00000000FF", 5), "laptop-1"),
      named(Make(0, 1, 8, "2026-12-15 10:30:15", "0000123456", 0, "正门"), "laptop-2"),
  };
  std::string sql = steps[0] + steps[1] + TypeParam::MarkVersion(2);
  for (const StoredRecord& r : old) {
    std::string values;
    // Version 2's twelve columns: the link and its labels came with 4.
    const std::vector<std::string> all = detail::InsertValues(r);
    for (std::size_t i = 0; i < 12; ++i) {
      values += (values.empty() ? "'" : ", '") + all[i] + "'";
    }
    sql +=
        "INSERT INTO records (controller_group, controller_id, controller_name, "
        "ring_position, event_time, source, status, remark, kind, title, collected_at, "
        "collected_by) VALUES (" +
        values + ");";
  }
  this->Exec(sql);

  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  // Newest first; in one second the higher controller, then the later slot.
  std::vector<std::string> got;
  for (const StoredRecord& r : this->Find(*store)) got.push_back(RecordCsvRow(r));
  EXPECT_EQ(got, (std::vector<std::string>{RecordCsvRow(old[1]), RecordCsvRow(old[3]),
                                           RecordCsvRow(old[0]), RecordCsvRow(old[2])}));
  EXPECT_FALSE(this->Add(*store, old[0])) << "the identity survived the rebuild";
  EXPECT_TRUE(this->Add(*store, Make(0, 1, 9, "2026-12-15 10:30:16", "0000123456", 0)));
  RecordQuery card;
  card.card = "0000123456";
  std::vector<int> positions;
  for (const StoredRecord& r : this->Find(*store, card)) positions.push_back(r.ring_position);
  EXPECT_EQ(positions, (std::vector<int>{9, 8, 7}));
  store.reset();
  EXPECT_NE(this->Open(OpenFor::kReading), nullptr);
}

TYPED_TEST(RecordStoreTest, TwoBusesWithTheSameAddressesKeepTheirOwnRecords) {
  // A store of version 3 holds a record of 0:1 from before links had names.
  const auto steps = detail::SchemaSteps(TypeParam::kIdColumn, TypeParam::kKeyedTable);
  this->Exec(steps[0] + steps[1] + steps[2] + TypeParam::MarkVersion(3) +
             "INSERT INTO records (controller_group, controller_id, controller_name, "
             "ring_position, event_time, source, status, remark, kind, title, collected_at, "
             "collected_by) VALUES (0, 1, '', 5, '2026-12-15 10:30:15', '0000123456', 64, 0, 0, "
             "'title', '2026-12-16 00:00:00', 'laptop-1');");
  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  auto on = [](StoredRecord r, const char* link, const char* line) {
    r.link = link;
    r.site = "office";
    r.line = line;
    return r;
  };
  // The same slot, second and card on both buses: every bus numbers from 1,
  // and a door's events repeat.
  const StoredRecord a =
      on(Make(0, 1, 5, "2026-12-15 10:30:15", "0000123456", 0), "tcp:127.0.0.1:2001", "bus-a");
  const StoredRecord b = on(Make(0, 1, 5, "2026-12-15 10:30:15", "0000123456", 0),
                            "serial:/dev/serial/by-id/usb-x", "bus-b");
  EXPECT_TRUE(this->Add(*store, a)) << "the old record has no link: a new one is not it";
  EXPECT_TRUE(this->Add(*store, b)) << "the other bus's 0:1 is another controller";
  EXPECT_FALSE(this->Add(*store, a)) << "read again on its own bus: a repeat";

  struct Case {
    const char* what;
    RecordQuery query;
    std::vector<std::string> links;
  };
  RecordQuery by_line, by_link, by_site, by_address;
  by_line.line = "bus-b";
  by_link.link = "tcp:127.0.0.1:2001";
  by_site.site = "office";
  by_address.controller = ControllerAddress{0, 1};
  const Case cases[] = {
      {"by line", by_line, {"serial:/dev/serial/by-id/usb-x"}},
      {"by link", by_link, {"tcp:127.0.0.1:2001"}},
      {"by site", by_site, {"tcp:127.0.0.1:2001", "serial:/dev/serial/by-id/usb-x"}},
      {"by address, every link",
       by_address,
       {"tcp:127.0.0.1:2001", "serial:/dev/serial/by-id/usb-x", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const StoredRecord& r : this->Find(*store, c.query)) got.push_back(r.link);
    EXPECT_EQ(got, c.links) << c.what;
  }
  const auto all = this->Find(*store, by_line);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].site, "office");
  EXPECT_EQ(all[0].line, "bus-b");
}

// Collectors on two computers feeding one database: the second is refused,
// told who collects, until the first is done; a collector whose session
// ended learns that it no longer holds the lease.
TYPED_TEST(RecordStoreTest, OneCollectorPerControllerAcrossComputers) {
  auto first = this->Open();
  auto second = this->Open();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  RecordStore::LeaseHolder holder;
  std::string error;
  const std::string bus_a = "tcp:127.0.0.1:2001 0:1";
  EXPECT_EQ(first->TakeLease(bus_a, holder, error), RecordStore::Lease::kTaken) << error;
  EXPECT_TRUE(first->LeaseHeld(error)) << error;
  if (std::string(TypeParam::kName) == "SQLite") {
    // One computer's collectors meet at the journal's lock instead.
    EXPECT_EQ(second->TakeLease(bus_a, holder, error), RecordStore::Lease::kTaken);
    return;
  }
  EXPECT_EQ(second->TakeLease(bus_a, holder, error), RecordStore::Lease::kHeld);
  EXPECT_EQ(holder.pid, ::getpid());
  EXPECT_FALSE(holder.host.empty());
  EXPECT_EQ(holder.since.size(), 19u) << holder.since;
  EXPECT_EQ(second->TakeLease("tcp:127.0.0.1:2002 0:1", holder, error), RecordStore::Lease::kTaken)
      << "the same address on another bus is another controller";

  first.reset();
  auto third = this->Open();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->TakeLease(bus_a, holder, error), RecordStore::Lease::kTaken)
      << "let go of with the store: " << error;
  // Its session ended by the server (a restart, a dropped network).
  this->Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");
  EXPECT_FALSE(third->LeaseHeld(error));
  EXPECT_NE(error.find("lease"), std::string::npos) << error;
}

// A chart's numbers come from the engine: per controller (link and
// address), day and kind, only within the span.
TYPED_TEST(RecordStoreTest, CountsPerControllerDayAndKind) {
  auto store = this->Open();
  ASSERT_NE(store, nullptr);
  auto on = [](StoredRecord r, const char* link) {
    r.link = link;
    return r;
  };
  const StoredRecord rows[] = {
      on(Make(0, 1, 1, "2026-12-14 08:00:00", "0000000001", 0), "tcp:a"),
      on(Make(0, 1, 2, "2026-12-14 09:00:00", "0000000002", 0), "tcp:a"),
      on(Make(0, 1, 3, "2026-12-14 10:00:00", "0000000003", 9), "tcp:a"),
      on(Make(0, 1, 1, "2026-12-14 08:00:00", "0000000001", 0), "tcp:b"),
      on(Make(0, 1, 4, "2026-12-15 23:59:59", "0000000004", 0), "tcp:a"),
      on(Make(0, 1, 5, "2026-12-16 00:00:00", "0000000005", 0), "tcp:a"),  // after the span
  };
  for (const StoredRecord& r : rows) this->Add(*store, r);
  std::map<std::string, long> got;
  std::string error;
  ASSERT_TRUE(store->CountPerDay(
      "2026-12-14 00:00:00", "2026-12-15 23:59:59",
      [&got](const RecordStore::DayCount& n) {
        got[n.link + " " + std::to_string(n.address.group) + ":" + std::to_string(n.address.id) +
            " " + n.day + " " + std::to_string(n.kind)] += n.count;
      },
      error))
      << error;
  EXPECT_EQ(got, (std::map<std::string, long>{{"tcp:a 0:1 2026-12-14 0", 2},
                                              {"tcp:a 0:1 2026-12-14 9", 1},
                                              {"tcp:a 0:1 2026-12-15 0", 1},
                                              {"tcp:b 0:1 2026-12-14 0", 1}}));
}

TYPED_TEST(RecordStoreTest, NewerSchemaIsRefused) {
  this->Exec(TypeParam::MarkVersion(kSchemaVersion + 1));
  std::string error;
  EXPECT_EQ(OpenRecordStore(this->engine_.where, OpenFor::kWriting, error), nullptr);
  EXPECT_NE(error.find("newer than this program's"), std::string::npos) << error;
}

TYPED_TEST(RecordStoreTest, CollectorsAtOnceOnOneDatabase) {
  // All read the same 300 slots (a controller collected from several
  // places, each recovering lost replies) and 300 of their own
  // controller's each; two store record by record, two in batches of 25
  // (as the collection does), which a SQLite store of one process commits
  // together.
  constexpr int kShared = 300;
  constexpr int kBatch = 25;
  auto collector = [this](int own_id, bool batched, long& inserted_total, std::string& failure) {
    std::string error;
    auto store = OpenRecordStore(this->engine_.where, OpenFor::kWriting, error);
    if (store == nullptr) {
      failure = error;
      return;
    }
    std::vector<StoredRecord> batch;
    for (int i = 0; i < kShared; ++i) {
      const char* seconds[] = {"00", "01", "02"};
      for (const StoredRecord& r :
           {Make(0, 1, i, "2026-12-15 10:00:" + std::string(seconds[i % 3]), "0000123456", 0),
            Make(0, own_id, i, "2026-12-15 11:00:00", "0000654321", 0)}) {
        if (batched) {
          batch.push_back(r);
          continue;
        }
        bool inserted = false;
        if (!store->Add(r, inserted, error)) {
          failure = error;
          return;
        }
        inserted_total += inserted;
      }
      if (batched && (batch.size() >= 2 * kBatch || i + 1 == kShared)) {
        long inserted = 0;
        if (!store->AddAll(batch, inserted, error)) {
          failure = error;
          return;
        }
        inserted_total += inserted;
        batch.clear();
      }
    }
  };
  constexpr int kCollectors = 4;
  std::string failures[kCollectors];
  long inserted[kCollectors] = {};
  std::vector<std::thread> threads;
  for (int c = 0; c < kCollectors; ++c) {
    threads.emplace_back(collector, 2 + c, c >= 2, std::ref(inserted[c]), std::ref(failures[c]));
  }
  for (std::thread& t : threads) t.join();
  long total = 0;
  for (int c = 0; c < kCollectors; ++c) {
    EXPECT_EQ(failures[c], "");
    total += inserted[c];
  }
  auto reader = this->Open(OpenFor::kReading);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(this->Find(*reader).size(), (1u + kCollectors) * kShared);
  EXPECT_EQ(total, (1 + kCollectors) * kShared) << "each record counted new once";
  RecordQuery shared;
  shared.controller = ControllerAddress{0, 1};
  EXPECT_EQ(this->Find(*reader, shared).size(), static_cast<std::size_t>(kShared));
}

// Engine-free rules.

TEST(RecordStoreRules, PasswordsNeverShow) {
  struct Case {
    const char* where;
    const char* shown;
  } cases[] = {
      {"postgresql://collector:s3cr%40t@db.example/records",
       "postgresql://collector:***@db.example/records"},
      {"postgres://u:p@ss@host:5433/db?sslmode=require",
       "postgres://u:***@host:5433/db?sslmode=require"},
      {"postgresql://collector@db/records?password=hunter2&sslmode=require",
       "postgresql://collector@db/records?password=***&sslmode=require"},
      {"postgresql:///records?host=/run/postgresql", "postgresql:///records?host=/run/postgresql"},
      {"/home/me/records.sqlite", "/home/me/records.sqlite"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactedWhere(c.where), c.shown);
}

TEST(RecordStoreRules, FailedConnectionNamesNoPassword) {
  // Nothing listens on this socket folder: libpq fails at once.
  std::string error;
  EXPECT_EQ(OpenRecordStore("postgresql://u:hunter2@/db?host=/nonexistent-rt8100&password=hunter2",
                            OpenFor::kWriting, error),
            nullptr);
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

TEST(RecordStoreRules, TimeBounds) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;  // empty: refused
  } cases[] = {
      {"2026-12-15", "2026-12-15 00:00:00", "2026-12-15 23:59:59"},
      {"2026-12-15 10:30", "2026-12-15 10:30:00", "2026-12-15 10:30:59"},
      {"2026-12-15 10:30:15", "2026-12-15 10:30:15", "2026-12-15 10:30:15"},
      {"2026-13-01", "", ""},
      {"2026-12-15 24:00", "", ""},
      {"2026-12-15T10:30", "", ""},
      {"yesterday", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeBound(c.text, false).value_or(""), c.lower) << c.text;
    EXPECT_EQ(TimeBound(c.text, true).value_or(""), c.upper) << c.text;
  }
}

TEST(RecordStoreRules, SqliteFileIsPrivateAndReadingCreatesNothing) {
  SqliteEngine engine;
  std::string error;
  ASSERT_TRUE(engine.Create(error));
  const std::string nested = (engine.folder / "a" / "b" / "records.sqlite").string();
  EXPECT_EQ(OpenRecordStore(nested, OpenFor::kReading, error), nullptr);
  EXPECT_NE(error.find("no record store"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(engine.folder / "a"));
  ASSERT_NE(OpenRecordStore(nested, OpenFor::kWriting, error), nullptr) << error;
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((engine.folder / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  engine.Destroy();
}

}  // namespace
}  // namespace rt8100::store
