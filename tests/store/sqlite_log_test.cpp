// The SQLite engine's write-ahead log: a collector killed at any moment
// leaves every record it had committed, in a file SQLite finds sound; a
// file of another program's is refused, and left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "store/record_store.h"
#include "support/temp_dir.h"

namespace rt8100::store::detail {
namespace {

TEST(SqliteEngine, KilledCollectorLeavesEveryCommittedRecordInASoundFile) {
  test::TempDir dir("rt8100-killed-collector");
  const std::string path = dir.File("records.sqlite");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Enough records for several of SQLite's checkpoints and new starts of
  // the log: the kill may come in any of them.
  constexpr int kAtLeast = 6000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string error;
    auto store = OpenRecordStore(path, OpenFor::kWriting, error);
    if (store == nullptr) ::_exit(2);
    for (int n = 0;; ++n) {
      StoredRecord r;
      r.address = {0, 1 + n % 16};
      r.ring_position = n % 16000;
      r.record.EventDate = Date{2026, 12, 1 + n / 86400 % 28};
      r.record.EventTime = TimeOfDay{n / 3600 % 24, n / 60 % 60, n % 60};
      r.record.Source = std::to_string(1000000000 + (n * 7919) % 10000);
      r.title = "刷卡开门记录";
      r.collected_at = "2026-12-16 00:00:00";
      r.collected_by = "test";
      bool inserted = false;
      if (!store->Add(r, inserted, error) || !inserted) ::_exit(3);
      const int stored = n + 1;
      if (::write(pipe_ends[1], &stored, sizeof stored) != sizeof stored) ::_exit(4);
    }
  }
  ::close(pipe_ends[1]);
  int stored = 0;
  int got = 0;
  while (stored < kAtLeast && ::read(pipe_ends[0], &got, sizeof got) == sizeof got) stored = got;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the collector ended by itself: " << WEXITSTATUS(status);
  // Commits it reported between the reading and the kill count too.
  while (::read(pipe_ends[0], &got, sizeof got) == sizeof got) stored = got;
  ::close(pipe_ends[0]);
  ASSERT_GE(stored, kAtLeast);

  // Opened as any other program would, with SQLite's own file access.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  auto single = [db](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
  };
  EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
  const int kept = std::stoi(single("SELECT count(*) FROM records"));
  // The record in flight at the kill may have been committed unreported.
  EXPECT_GE(kept, stored);
  EXPECT_LE(kept, stored + 1);
  sqlite3_close(db);
}

TEST(SqliteEngine, AnotherProgramsDatabaseIsNotARecordStore) {
  test::TempDir dir("rt8100-not-a-store");
  const std::string path = dir.File("inventory.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE parts (name TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const OpenFor purpose : {OpenFor::kWriting, OpenFor::kReading}) {
    std::string error;
    EXPECT_EQ(OpenRecordStore(path, purpose, error), nullptr);
    EXPECT_NE(error.find("not a record store"), std::string::npos) << error;
  }
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'",
                         -1, &stmt, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "parts");
  sqlite3_finalize(stmt);
  sqlite3_stmt* mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete");
  sqlite3_finalize(mode);
  sqlite3_close(db);
}

// A site run's lines open a new store at once: each finds it or makes it,
// none is refused because another made it first.
TEST(SqliteEngine, NewStoreOpenedByManyAtOnce) {
  for (int round = 0; round < 20; ++round) {
    test::TempDir dir("rt8100-new-store");
    const std::string path = dir.File("records.sqlite");
    constexpr int kOpeners = 16;
    std::string errors[kOpeners];
    std::atomic<int> ready{0};
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&path, &ready, &error = errors[i]] {
        // All at the starting line, so that their first looks cross.
        ready.fetch_add(1);
        while (ready.load() < kOpeners) std::this_thread::yield();
        if (OpenRecordStore(path, OpenFor::kWriting, error) != nullptr) error.clear();
      });
    }
    for (std::thread& t : openers) t.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
  }
}

}  // namespace
}  // namespace rt8100::store::detail
