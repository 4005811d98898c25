// The SQLite engine's write-ahead log. The copier: the collector's log
// stays within its limit while the copier's thread copies it, nothing is
// lost, and a reader that keeps older frames in use neither blocks the
// collector nor keeps the log long once it has gone. The whole engine (its
// frame-joining VFS and its copier): a collector killed at any moment
// leaves every record it had committed, in a file SQLite finds sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "store/log_copier.h"
#include "store/record_store.h"
#include "support/temp_dir.h"

namespace rt8100::store::detail {
namespace {

// Small limits, so that a few thousand commits go through many cycles.
constexpr LogCopier::Limits kSmall{.wake_frames = 40, .caught_up_frames = 8, .most_frames = 160};
constexpr long kPageSize = 4096;
constexpr long kFrameSize = kPageSize + 24;
constexpr long kLogHeader = 32;

class LogCopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    db_ = Connect();
    Exec(db_,
         "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
         "CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID; "
         "CREATE INDEX t_v ON t (v)");
  }
  void TearDown() override {
    copier_.reset();
    sqlite3_close(db_);
  }

  sqlite3* Connect() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    return db;
  }
  static void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
  }
  // One commit of one row whose keys land all over both b-trees, as the
  // card index's do.
  void Insert(int n) {
    const std::string key = std::to_string((n * 7919L) % 100003) + "-" + std::to_string(n);
    Exec(db_, "INSERT INTO t VALUES ('" + key + "', '" + std::string(40, 'a' + n % 26) +
                  std::to_string(n) + "')");
  }
  long LogBytes() const {
    struct stat st {};
    return ::stat((path_ + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
  }
  long Count(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const long n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  test::TempDir dir_{"rt8100-log-copier"};
  std::string path_ = dir_.File("t.sqlite");
  sqlite3* db_ = nullptr;
  std::unique_ptr<LogCopier> copier_;
};

TEST_F(LogCopierTest, LogStaysWithinItsLimitAndEveryCommitIsKept) {
  copier_ = LogCopier::Start(path_, kSmall);
  ASSERT_NE(copier_, nullptr);
  copier_->Serve(db_);
  // A commit here writes a few frames; one that splits pages, a few more.
  const long limit = kLogHeader + (kSmall.most_frames + 16) * kFrameSize;
  long longest = 0;
  for (int n = 0; n < 3000; ++n) {
    Insert(n);
    longest = std::max(longest, LogBytes());
    ASSERT_LE(longest, limit) << "after commit " << n;
  }
  // Without copies the log would hold thousands of frames.
  EXPECT_GE(longest, kLogHeader + kSmall.wake_frames * kFrameSize);

  sqlite3* reader = Connect();
  EXPECT_EQ(Count(reader), 3000);
  sqlite3_close(reader);
  // Everything the copier and the collector copied is in the file itself:
  // a program that opens it without its log finds every row.
  copier_.reset();
  sqlite3_close(db_);
  db_ = nullptr;
  ASSERT_NE(::access((path_ + "-wal").c_str(), F_OK), 0) << "the last close removes the log";
  db_ = Connect();
  EXPECT_EQ(Count(db_), 3000);
}

TEST_F(LogCopierTest, ReaderHoldingOldFramesNeitherBlocksTheCollectorNorKeepsTheLogLong) {
  copier_ = LogCopier::Start(path_, kSmall);
  ASSERT_NE(copier_, nullptr);
  copier_->Serve(db_);
  for (int n = 0; n < 100; ++n) Insert(n);

  // A query window in the middle of reading: its snapshot keeps every
  // frame after it in the log.
  sqlite3* reader = Connect();
  Exec(reader, "BEGIN");
  EXPECT_EQ(Count(reader), 100);
  for (int n = 100; n < 1100; ++n) Insert(n);
  EXPECT_EQ(Count(reader), 100);
  const long held = LogBytes();
  EXPECT_GT(held, kLogHeader + kSmall.most_frames * kFrameSize);
  Exec(reader, "COMMIT");
  EXPECT_EQ(Count(reader), 1100);
  sqlite3_close(reader);

  // Once the reader has gone, the log is started again from its beginning
  // after one more commit: the file keeps its length and the next thousand
  // commits (thousands of frames) reuse it.
  for (int n = 1100; n < 2100; ++n) Insert(n);
  EXPECT_LE(LogBytes(), held + 16 * kFrameSize);
  EXPECT_EQ(Count(db_), 2100);
}

TEST(SqliteEngine, KilledCollectorLeavesEveryCommittedRecordInASoundFile) {
  test::TempDir dir("rt8100-killed-collector");
  const std::string path = dir.File("records.sqlite");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Enough records for the copier's rounds and several new starts of the
  // log: the kill may come in any of them.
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

}  // namespace
}  // namespace rt8100::store::detail
