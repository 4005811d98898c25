// The collection opener hands each record to the store, the copy file and
// the journal as it is read and to the caller's own sinks only once all
// three have it on the disk. Failing the store shows the other side: the
// batch goes back on the controller and neither file keeps any of it.
#include "jobs/records/collection_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "sim/demo.h"
#include "sim/line.h"
#include "store/record_store.h"
#include "support/lossy_line.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace rt8100::jobs {
namespace {

// Rows of a journal-format file, its header not counted.
long Rows(const std::string& path) {
  std::ifstream in(path);
  long lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines > 0 ? lines - 1 : 0;
}

long Stored(const std::string& where) {
  std::string error;
  const auto store = store::OpenRecordStore(where, store::OpenFor::kReading, error);
  if (store == nullptr) return -1;
  std::vector<store::StoredRecord> found;
  return store->Find({}, found, error) ? static_cast<long>(found.size()) : -1;
}

// A sink of the caller's own that notes, at each record, how far the files
// and the store had got.
class WatchingSink final : public RecordSink {
 public:
  WatchingSink(const std::string& journal, const std::string& copy, const std::string& store)
      : journal_(journal), copy_(copy), store_(store) {}
  SinkResult Take(const CollectedRecord&) override {
    if (fail) return SinkResult::Failed("refused");
    ++taken;
    seen.push_back({Stored(store_), Rows(copy_), Rows(journal_)});
    return SinkResult::Kept();
  }
  struct Seen {
    long store, copy, journal;
    bool operator==(const Seen&) const = default;
  };
  bool fail = false;
  long taken = 0;
  std::vector<Seen> seen;

 private:
  std::string journal_, copy_, store_;
};

TEST(CollectionOpener, CallersSinksSeeOnlyWhatIsOnTheDisk) {
  enum class Failing { kNone, kStore, kFirstExtra };
  struct Case {
    Failing failing;
    long kept, first, second;
  };
  const Case cases[] = {
      {Failing::kNone, 3, 3, 3},
      {Failing::kStore, 0, 0, 0},
      // What a caller's sink answers is not looked at: it is shown output.
      {Failing::kFirstExtra, 3, 0, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.failing));
    test::TempDir dir("rt8100-opener");
    const std::string journal = dir.File("controller-0-1.csv");
    const std::string copy = dir.File("copy.csv");
    const std::string where = dir.File("records.sqlite");
    {
      std::string error;
      ASSERT_NE(store::OpenRecordStore(where, store::OpenFor::kWriting, error), nullptr) << error;
    }
    if (k.failing == Failing::kStore) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(where.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "CREATE TRIGGER refuse BEFORE INSERT ON records "
                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }

    sim::ControllerLine line({{0, 1}}, sim::ControllerSettings{});
    sim::Controller& controller = *line.controllers()[0];
    sim::SeedDemo(controller, sim::SimTime{1000000, 0});
    controller.logged_on = true;
    const int unread = controller.records.Unread();
    test::LossyLine transport(line, 0, 0);
    Link link;
    link.UseTransport(transport, LinkKind::kTcp);

    WatchingSink first(journal, copy, where), second(journal, copy, where);
    first.fail = k.failing == Failing::kFirstExtra;
    CollectionPlan plan;
    plan.address = {0, 1};
    plan.journal_path = journal;
    plan.store = where;
    plan.copy_path = copy;
    plan.extra_sinks = {&first, &second};
    Collection collection;
    CollectionStep step = CollectionStep::kNone;
    std::string error;
    ASSERT_TRUE(collection.Open(plan, step, error)) << error;

    test::RecordingHost host;
    CollectOptions options;
    options.count = 3;
    // Whatever the caller puts here, the collection's own sinks are used.
    options.sinks = {&second};
    const CollectTally tally = collection.Run(link, host, options);

    EXPECT_EQ(tally.journal_failed, k.failing == Failing::kStore);
    EXPECT_EQ(collection.store_failed(), k.failing == Failing::kStore);
    EXPECT_EQ(Stored(where), k.kept);
    EXPECT_EQ(Rows(copy), k.kept);
    EXPECT_EQ(Rows(journal), k.kept);
    EXPECT_EQ(first.taken, k.first);
    EXPECT_EQ(second.taken, k.second);
    // A batch the store refused is back on the controller for the next run.
    EXPECT_EQ(controller.records.Unread(), unread - k.kept);
    if (k.failing == Failing::kNone) {
      // Each record is seen once the whole batch is in all three.
      const std::vector<WatchingSink::Seen> expected(3, {3, 3, 3});
      EXPECT_EQ(second.seen, expected);
    }
  }
}

TEST(CollectionOpener, NamesTheStepThatCannotOpen) {
  test::TempDir dir("rt8100-opener");
  const std::string blocker = dir.Write("file", "not a folder");
  struct Case {
    std::string journal, copy, store;
    CollectionStep step;
  };
  const Case cases[] = {
      {blocker + "/j.csv", "", "", CollectionStep::kJournal},
      {dir.File("j.csv"), dir.File("missing/copy.csv"), "", CollectionStep::kCopy},
      {dir.File("j.csv"), "", blocker + "/records.sqlite", CollectionStep::kStore},
  };
  for (const Case& k : cases) {
    CollectionPlan plan;
    plan.journal_path = k.journal;
    plan.copy_path = k.copy;
    plan.copy_folders = RecordJournal::Folders::kMustExist;
    if (!k.store.empty()) plan.store = k.store;
    Collection collection;
    CollectionStep step = CollectionStep::kNone;
    std::string error;
    EXPECT_FALSE(collection.Open(plan, step, error)) << k.journal;
    EXPECT_EQ(step, k.step) << k.journal;
    EXPECT_FALSE(error.empty());
  }
}

// A second collector of a controller is refused before it opens anything,
// naming the first; the lease goes with the process that held it, however
// that process ends.
TEST(CollectionOpener, OneCollectorPerControllerAtATime) {
  test::TempDir dir("rt8100-lease");
  CollectionPlan plan;
  plan.address = {0, 1};
  plan.journal_path = dir.File("records/controller-0-1.csv");
  CollectionStep step = CollectionStep::kNone;
  std::string error;
  {
    Collection first;
    ASSERT_TRUE(first.Open(plan, step, error)) << error;
    Collection second;
    EXPECT_FALSE(second.Open(plan, step, error));
    EXPECT_EQ(step, CollectionStep::kLease);
    EXPECT_EQ(
        error.rfind(
            "controller 0:1 is being collected by PID " + std::to_string(::getpid()) + " on ", 0),
        0u)
        << error;
    EXPECT_EQ(second.holder().pid, ::getpid());
  }
  Collection after;
  EXPECT_TRUE(after.Open(plan, step, error)) << "let go of at the end: " << error;
}

TEST(CollectionOpener, TheLeaseDiesWithItsProcess) {
  test::TempDir dir("rt8100-lease");
  CollectionPlan plan;
  plan.address = {0, 1};
  plan.journal_path = dir.File("controller-0-1.csv");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Collection held;
    CollectionStep step = CollectionStep::kNone;
    std::string error;
    const char ok = held.Open(plan, step, error) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  CollectionStep step = CollectionStep::kNone;
  std::string error;
  {
    Collection refused;
    EXPECT_FALSE(refused.Open(plan, step, error));
    EXPECT_EQ(step, CollectionStep::kLease);
    EXPECT_EQ(refused.holder().pid, child);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  Collection next;
  EXPECT_TRUE(next.Open(plan, step, error)) << error;
}

}  // namespace
}  // namespace rt8100::jobs
