// Collection into the record store, against the simulator's controller line
// in-process and both engines: every record once, and a store that stops
// taking records mid-collection stops the job with nothing lost.
#include "store/store_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "jobs/records/record_collection.h"
#include "jobs/records/record_journal.h"
#include "link/link.h"
#include "link/transport.h"
#include "sim/demo.h"
#include "sim/line.h"
#include "store_engines.h"
#include "support/lossy_line.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace rt8100::store {
namespace {

using testing::PostgresEngine;
using testing::SqliteEngine;

using test::LossyLine;
using test::RecordingHost;

// SQL that makes the store refuse every insert once it holds `rows` rows, as
// a full disk or a revoked grant would.
std::string RefuseAfter(const SqliteEngine&, int rows) {
  // The trigger counts the rows already present before each insert: with rows = 5 the first five
  // go in, and the sixth finds 5 >= 5 and is aborted with the text 'disk full'.
  return "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN (SELECT count(*) FROM records) >= " +
         std::to_string(rows) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
}
// PostgreSQL triggers need a function to call. RETURN NEW lets the row through; a BEFORE row
// trigger that returned NULL would skip the insert without an error. The $$ quoting lets 'disk
// full' keep its plain quotes inside the body.
std::string RefuseAfter(const PostgresEngine&, int rows) {
  return "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF (SELECT count(*) FROM "
         "records) >= " +
         std::to_string(rows) +
         " THEN RAISE EXCEPTION 'disk full'; END IF; "
         "RETURN NEW; END $$ LANGUAGE plpgsql;"
         "CREATE TRIGGER refuse BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION refuse();";
}
std::string Allow(const SqliteEngine&) {
  return "DROP TRIGGER refuse;";
}
// Trigger names belong to their table in PostgreSQL, hence ON records. The function refuse() stays
// behind until the database is dropped.
std::string Allow(const PostgresEngine&) {
  return "DROP TRIGGER refuse ON records;";
}

// The simulated line, the engine's database and the journal file last for a whole test, so a
// second Collect() carries on from what the first one left in them.
template <typename Engine>
class StoreSinkTest : public ::testing::Test {
 protected:
  // The skip, the failure and the ASSERT each return from the function they stand in, so they
  // belong here directly: googletest then leaves out the test body.
  void SetUp() override {
    RT8100_CREATE_ENGINE_OR_SKIP(engine_);
    sim::Controller& c = *line_.controllers()[0];
    sim::SeedDemo(c, sim::SimTime{1000000, 0});
    c.logged_on = true;
    // Taken after seeding and before any collection: the number the tests expect to find in the
    // store.
    unread_ = c.records.Unread();
    ASSERT_FALSE(journal_folder_.path().empty());
    journal_path_ = journal_folder_.File("controller-0-1.csv");
  }
  // Runs even when SetUp skipped or failed, so Destroy() has to cope with an engine that was never
  // created.
  void TearDown() override { engine_.Destroy(); }

  // One run of the job into the store and, last, the journal.
  jobs::CollectTally Collect(RecordStore& store, int drop_every) {
    // Link, transport, journal and sink are built afresh for each run, as in a restarted
    // collector.
    LossyLine transport(line_, drop_every);
    Link link;
    link.UseTransport(transport, LinkKind::kTcp);
    jobs::RecordJournal journal;
    std::string error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(journal.Open(journal_path_, error)) << error;
    StoreSink sink(store);
    RecordingHost host;
    jobs::CollectOptions options;
    options.until_empty = true;
    options.sinks = {&sink, &journal};
    options.fast_failure_ms = 0;
    return jobs::CollectRecords(link, host, options);
  }

  std::size_t Stored(RecordStore& store) {
    std::vector<StoredRecord> all;
    std::string error;
    EXPECT_TRUE(store.Find({}, all, error)) << error;
    return all.size();
  }

  // Goes through a connection of its own while the store is open. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  void Exec(const std::string& sql) {
    std::string error;
    ASSERT_TRUE(engine_.Exec(sql, error)) << error;
  }

  long JournalRows() {
    std::ifstream in(journal_path_);
    // A file with just its header gives 0, while a missing or empty one gives -1 and so fails a
    // comparison with 0.
    long rows = -1;  // the header
    for (std::string line; std::getline(in, line);) ++rows;
    return rows;
  }

  Engine engine_;
  sim::ControllerLine line_{{{0, 1}}, sim::ControllerSettings{}};
  int unread_ = 0;
  test::TempDir journal_folder_{"rt8100-store-sink"};
  std::string journal_path_;
};

TYPED_TEST_SUITE(StoreSinkTest, testing::Engines, testing::EngineNames);

TYPED_TEST(StoreSinkTest, EveryRecordOnceDespiteLostReplies) {
  std::string error;
  auto store = OpenRecordStore(this->engine_.where, OpenFor::kWriting, error);
  ASSERT_NE(store, nullptr) << error;
  const jobs::CollectTally tally = this->Collect(*store, 7);
  EXPECT_EQ(tally.records, this->unread_);
  // Shows that replies really were lost; otherwise the counts would prove nothing about recovery.
  EXPECT_GT(tally.recovered, 0);
  EXPECT_EQ(this->Stored(*store), static_cast<std::size_t>(this->unread_));
  std::vector<StoredRecord> titled;
  RecordQuery refusals;
  refusals.kinds = {KindClass::kRefusal};
  ASSERT_TRUE(store->Find(refusals, titled, error)) << error;
  // Guards the titled[0] below.
  ASSERT_FALSE(titled.empty());
  EXPECT_EQ(titled[0].title.find(' '), std::string::npos) << "stored without its blanks";
  EXPECT_FALSE(titled[0].collected_at.empty());
}

TYPED_TEST(StoreSinkTest, StoreThatStopsTakingRecordsStopsCollectionLosingNothing) {
  std::string error;
  auto store = OpenRecordStore(this->engine_.where, OpenFor::kWriting, error);
  ASSERT_NE(store, nullptr) << error;
  // Comes after OpenRecordStore, since the trigger needs the records table to exist. Five is low
  // enough to be reached within the first batch, which the expected tally of 0 records depends on.
  this->Exec(RefuseAfter(this->engine_, 5));
  const int load_before = this->line_.controllers()[0]->records.load();

  const jobs::CollectTally stopped = this->Collect(*store, 0);
  EXPECT_TRUE(stopped.journal_failed);
  EXPECT_NE(stopped.sink_error.find("the record store cannot be written"), std::string::npos)
      << stopped.sink_error;
  // The engine's own message, here the trigger's 'disk full', has to reach the tally.
  EXPECT_NE(stopped.sink_error.find("full"), std::string::npos) << stopped.sink_error;
  EXPECT_EQ(stopped.lost, 0);
  EXPECT_EQ(stopped.records, 0) << "nothing of a batch that was not kept is shown";
  // SQLite stores a batch in one transaction, PostgreSQL record by record:
  // the first five may stand, and are dropped as repeats when read again.
  EXPECT_LE(this->Stored(*store), 5u);
  EXPECT_EQ(this->JournalRows(), 0) << "the journal forgot the batch that went back";
  // The whole batch is back on the controller.
  EXPECT_EQ(this->line_.controllers()[0]->records.Unread(), this->unread_);
  EXPECT_EQ(this->line_.controllers()[0]->records.load(), load_before);

  // The same open store is used again, so it must recover from the refusal without being reopened.
  this->Exec(Allow(this->engine_));
  const jobs::CollectTally rest = this->Collect(*store, 0);
  EXPECT_FALSE(rest.journal_failed) << rest.sink_error;
  // Counts what was collected, including records the store already held from the stopped run; the
  // row count below shows that those were not stored twice.
  EXPECT_EQ(rest.records, this->unread_);
  EXPECT_EQ(this->Stored(*store), static_cast<std::size_t>(this->unread_));
  EXPECT_EQ(this->JournalRows(), this->unread_);
}

TYPED_TEST(StoreSinkTest, KeepsWhatWasCollectedUnderTheControllerName) {
  std::string error;
  auto store = OpenRecordStore(this->engine_.where, OpenFor::kWriting, error);
  ASSERT_NE(store, nullptr) << error;
  // Slot 0 is a real slot, not the store's "unknown" position; and a record
  // read again after a killed run is the same record.
  jobs::CollectedRecord collected;
  // Handed straight to the sink, without the simulator, so that every field has a known value to
  // compare.
  collected.address = {1, 7};
  collected.record.EventDate = Date{2026, 12, 15};
  collected.record.EventTime = TimeOfDay{10, 30, 15};
  collected.record.Source = "0000123456";
  collected.record.Status = 0x40;
  collected.record.Remark = 0x88;
  collected.title = "无效用户刷卡记录";
  collected.collected_at = "2026-12-16 08:00:00";
  StoreSink sink(*store, {"tcp:127.0.0.1:2001", "office", "bus-a", "正门"});
  ASSERT_TRUE(sink.Take(collected));
  // The same record marked as read again: Take() still succeeds, but it counts as a repeat and
  // adds no row, giving stored 1 and repeats 1.
  collected.again = true;
  ASSERT_TRUE(sink.Take(collected));
  ASSERT_TRUE(sink.Flush());
  EXPECT_EQ(sink.stored(), 1);
  EXPECT_EQ(sink.repeats(), 1);

  std::vector<StoredRecord> all;
  ASSERT_TRUE(store->Find({}, all, error)) << error;
  ASSERT_EQ(all.size(), 1u);
  const StoredRecord& r = all[0];
  EXPECT_EQ(r.address.group, 1);
  EXPECT_EQ(r.address.id, 7);
  EXPECT_EQ(r.controller_name, "正门");
  EXPECT_EQ(r.link, "tcp:127.0.0.1:2001");
  EXPECT_EQ(r.site, "office");
  EXPECT_EQ(r.line, "bus-a");
  EXPECT_EQ(r.ring_position, 0);
  EXPECT_EQ(EventTimeText(r.record), "2026-12-15 10:30:15");
  EXPECT_EQ(r.record.Source, collected.record.Source);
  EXPECT_EQ(r.record.Status, collected.record.Status);
  EXPECT_EQ(r.record.Remark, collected.record.Remark);
  EXPECT_EQ(r.title, collected.title);
  EXPECT_EQ(r.collected_at, collected.collected_at);
  // Never set on the collected record, so it has to be filled in on the way to the store.
  EXPECT_FALSE(r.collected_by.empty()) << "this host's name";
}

}  // namespace
}  // namespace rt8100::store
