// The SQLite engine: one file, WAL so that a query never waits for the
// collector, synchronous=FULL so that a commit is on the disk when it
// returns (the collector notes a batch as kept, and lets the controller's
// copy go, only after that). A collector commits once a batch, at most once
// a second per line, so the flush costs little. The log is copied into the
// file by SQLite's own checkpoints: a line delivers at most a few dozen
// records a second, far below what plain SQLite keeps up with.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "jobs/durable_files.h"
#include "store/engine.h"

namespace rt8100::store::detail {

namespace {

// How long a writer waits for another process's transaction (a second
// collector on the same file) before it reports the store as busy.
constexpr int kBusyTimeoutMs = 10000;

bool MakeFolders(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (!jobs::SyncFolderOf(folder, error)) return false;
    } else if (errno != EEXIST) {
      error = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The lines of a site run write one file, each worker through a connection
// of its own. SQLite commits one writer at a time and each durable commit
// waits for the disk: the batches that arrive while one commits are
// committed together by the next, one flush for all of them.
struct GroupBatch {
  const std::vector<StoredRecord>* records = nullptr;
  long inserted = 0;
  bool done = false;
  bool ok = false;
  std::string error;
};

struct CommitGroup {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GroupBatch*> waiting;
  bool committing = false;
};

// One group for each file this process writes.
std::shared_ptr<CommitGroup> GroupOf(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<CommitGroup>> groups;
  const std::lock_guard<std::mutex> lock(mutex);
  std::weak_ptr<CommitGroup>& known = groups[path];
  std::shared_ptr<CommitGroup> group = known.lock();
  if (group == nullptr) {
    group = std::make_shared<CommitGroup>();
    known = group;
  }
  return group;
}

class SqliteStore final : public RecordStore {
 public:
  SqliteStore(sqlite3* db, std::string path)
      : db_(db), where_(std::move(path)), group_(GroupOf(where_)) {}
  ~SqliteStore() override {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  const std::string& Where() const override { return where_; }

  bool Prepare(OpenFor purpose, std::string& error) {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    int version = 0;
    if (!UserVersion(version, error)) return false;
    // A file of another program's: adding the records table to it (or even
    // switching it to a write-ahead log) would change a database that is not
    // ours.
    if (version == 0 && HoldsOtherTables()) {
      error = where_ + ": not a record store (it holds other tables and no records table)";
      return false;
    }
    // A small page cache: SQLite drops pages from it by a walk over its
    // whole table after every commit in which the card index split a page,
    // and with a million records that walk over a large cache cost more
    // than the reads it saved.
    if (!UseWriteAheadLog(error) ||
        !Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-4096;", error)) {
      return false;
    }
    if (version > kSchemaVersion) {
      error = where_ + ": the record store has schema version " + std::to_string(version) +
              ", newer than this program's " + std::to_string(kSchemaVersion);
      return false;
    }
    if (version < kSchemaVersion) {
      // IMMEDIATE takes the write lock first, so two programs opening an
      // old file at once migrate it one after the other.
      if (!Exec("BEGIN IMMEDIATE", error)) return false;
      if (!UserVersion(version, error)) return Rollback();
      const std::vector<std::string> steps =
          SchemaSteps("id INTEGER PRIMARY KEY", " WITHOUT ROWID");
      for (int v = version; v < kSchemaVersion; ++v) {
        if (!Exec(steps[v].c_str(), error)) return Rollback();
      }
      if (!Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error) ||
          !Exec("COMMIT", error)) {
        return Rollback();
      }
    }
    if (purpose == OpenFor::kWriting) {
      const std::string sql = InsertSql([](int n) { return "?" + std::to_string(n); });
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
        error = Failure("cannot prepare the insert");
        return false;
      }
    }
    return true;
  }

  bool Add(const StoredRecord& record, bool& inserted, std::string& error) override {
    inserted = false;
    if (insert_ == nullptr) {
      error = where_ + ": opened for reading";
      return false;
    }
    // Numbers bound as numbers and texts without a copy: the insert runs
    // once per record, and each conversion is work on the collection's path.
    const std::string when = EventTimeText(record.record);
    const std::string& by = CollectedBy(record);
    const EventRecord& e = record.record;
    auto text = [this](int n, const std::string& value) {
      // The values outlive the step: SQLite need not copy them.
      sqlite3_bind_text(insert_, n, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    sqlite3_reset(insert_);
    sqlite3_bind_int(insert_, 1, record.address.group);
    sqlite3_bind_int(insert_, 2, record.address.id);
    text(3, record.controller_name);
    text(13, record.link);
    text(14, record.site);
    text(15, record.line);
    sqlite3_bind_int(insert_, 4, record.ring_position);
    text(5, when);
    text(6, e.Source);
    sqlite3_bind_int(insert_, 7, e.Status);
    sqlite3_bind_int(insert_, 8, e.Remark);
    sqlite3_bind_int(insert_, 9, e.Remark & 0x7F);
    text(10, record.title);
    text(11, record.collected_at);
    text(12, by);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) {
      error = Failure("cannot store the record");
      return false;
    }
    inserted = sqlite3_changes(db_) > 0;
    return true;
  }

  // The batch is committed with those of the other connections of this
  // process to the same file that wait at the same time; when that commit
  // fails, every batch in it fails with its reason.
  bool AddAll(const std::vector<StoredRecord>& records, long& inserted,
              std::string& error) override {
    GroupBatch mine;
    mine.records = &records;
    std::unique_lock<std::mutex> lock(group_->mutex);
    group_->waiting.push_back(&mine);
    while (!mine.done) {
      if (group_->committing) {
        group_->changed.wait(lock);
        continue;
      }
      group_->committing = true;
      std::vector<GroupBatch*> batches;
      batches.swap(group_->waiting);
      lock.unlock();
      Commit(batches);
      lock.lock();
      for (GroupBatch* batch : batches) batch->done = true;
      group_->committing = false;
      group_->changed.notify_all();
    }
    inserted = mine.inserted;
    if (!mine.ok) error = mine.error;
    return mine.ok;
  }

  bool Each(const RecordQuery& query, const Visit& visit, std::string& error) override {
    const Statement s = QuerySql(query, [](int n) { return "?" + std::to_string(n); });
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, s.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = Failure("cannot prepare the query");
      return false;
    }
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), s.values[i].c_str(),
                        static_cast<int>(s.values[i].size()), SQLITE_TRANSIENT);
    }
    std::vector<std::string> row(kColumnCount);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < kColumnCount; ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row[c] = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      }
      if (!visit(RecordFromRow(row))) {
        rc = SQLITE_DONE;
        break;
      }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      error = Failure("query failed");
      return false;
    }
    return true;
  }

  bool CountPerDay(const std::string& since, const std::string& until, const VisitCount& visit,
                   std::string& error) override {
    const std::string sql = CountPerDaySql([](int n) { return "?" + std::to_string(n); });
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = Failure("cannot prepare the count");
      return false;
    }
    sqlite3_bind_text(stmt, 1, since.c_str(), static_cast<int>(since.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, until.c_str(), static_cast<int>(until.size()), SQLITE_TRANSIENT);
    std::vector<std::string> row(6);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row[c] = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      }
      visit(DayCountFromRow(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      error = Failure("count failed");
      return false;
    }
    return true;
  }

 private:
  // One transaction for every batch, on this connection.
  void Commit(const std::vector<GroupBatch*>& batches) {
    std::string error;
    // IMMEDIATE: the write lock is waited for here (busy time-out), not
    // met half-way through the batches.
    bool ok = Exec("BEGIN IMMEDIATE", error);
    for (GroupBatch* batch : batches) {
      batch->inserted = 0;
      for (std::size_t i = 0; ok && i < batch->records->size(); ++i) {
        bool added = false;
        ok = Add((*batch->records)[i], added, error);
        if (added) ++batch->inserted;
      }
    }
    if (ok) ok = Exec("COMMIT", error);
    if (!ok) Rollback();
    for (GroupBatch* batch : batches) {
      batch->ok = ok;
      if (!ok) {
        batch->inserted = 0;
        batch->error = error;
      }
    }
  }

  std::string Failure(const std::string& what) const {
    return where_ + ": " + what + ": " + sqlite3_errmsg(db_);
  }

  // Switching a new file to its write-ahead log takes the whole file, and
  // SQLite answers "database is locked" there without waiting: two
  // collectors creating the store at once would see it. Waited for here as
  // for any other lock.
  bool UseWriteAheadLog(std::string& error) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!Exec("PRAGMA journal_mode=WAL", error)) {
      if ((sqlite3_errcode(db_) & 0xFF) != SQLITE_BUSY ||
          std::chrono::steady_clock::now() >= give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  bool Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = where_ + ": " + (message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  bool Rollback() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  // Whether the file holds tables and none of them is a records table.
  bool HoldsOtherTables() {
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT count(*), count(CASE WHEN name IN ('records', 'records_v3', 'records_v4') THEN 1 "
        "END) "
        "FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    bool other = false;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      other = sqlite3_column_int(stmt, 0) > 0 && sqlite3_column_int(stmt, 1) == 0;
    }
    sqlite3_finalize(stmt);
    return other;
  }

  bool UserVersion(int& version, std::string& error) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW) {
      sqlite3_finalize(stmt);
      error = Failure("not a record store");
      return false;
    }
    version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return true;
  }

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
  std::string where_;
  std::shared_ptr<CommitGroup> group_;
};

}  // namespace

std::unique_ptr<RecordStore> OpenSqlite(const std::string& path, OpenFor purpose,
                                        std::string& error) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (purpose == OpenFor::kWriting) {
    if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
      if (!MakeFolders(path.substr(0, slash + 1), error)) return nullptr;
    }
    // Created here rather than by SQLite so that it is 0600 from the start;
    // SQLite gives its -wal and -shm files the mode of this one.
    int fd = -1;
    bool created = false;
    // Another collector (a site run's next line) may make it meanwhile.
    for (int tries = 0; fd < 0 && tries < 3; ++tries) {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT) break;
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return nullptr;
    }
    ::close(fd);
    // SQLite flushes the folder for the log files it makes, not for this.
    if (created && !jobs::SyncFolderOf(path, error)) return nullptr;
  } else if (::access(path.c_str(), F_OK) != 0) {
    error = path + ": no record store here (nothing collected yet?)";
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db, path);
  if (!store->Prepare(purpose, error)) return nullptr;
  return store;
}

}  // namespace rt8100::store::detail
