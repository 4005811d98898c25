#include "store/log_copier.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>

namespace rt8100::store::detail {

namespace {

// After a round that copied nothing (a reader still uses the older frames,
// or another program's copier holds the log), the next one waits this long
// rather than spinning.
constexpr auto kPauseAfterNoProgress = std::chrono::milliseconds(10);

}  // namespace

std::unique_ptr<LogCopier> LogCopier::Start(const std::string& path, Limits limits) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      // A checkpoint on a connection that has not read the file yet does
      // not know the file is in WAL mode.
      sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA user_version", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<LogCopier>(new LogCopier(db, file, limits));
}

LogCopier::LogCopier(sqlite3* db, int file, Limits limits)
    : db_(db), file_(file), limits_(limits), thread_([this] { Run(); }) {}

LogCopier::~LogCopier() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(db_);
  ::close(file_);
}

void LogCopier::Serve(sqlite3* db) {
  sqlite3_wal_hook(db, &LogCopier::OnCommit, this);
}

int LogCopier::OnCommit(void* self, sqlite3* db, const char*, int frames) {
  static_cast<LogCopier*>(self)->AfterCommit(db, frames);
  // The record is committed whatever the copy did: a failed copy leaves
  // the frames in the log for the next one.
  return SQLITE_OK;
}

void LogCopier::AfterCommit(sqlite3* db, int frames) {
  if (frames < limits_.wake_frames) return;
  {
    std::unique_lock lock(mutex_);
    if (frames >= limits_.most_frames) {
      hold_ = true;
      wake_.notify_one();  // out of a pause after a round that copied nothing
      idle_.wait(lock, [this] { return !copying_; });
    } else if (!caught_up_) {
      if (!wanted_) {
        wanted_ = true;
        wake_.notify_one();
      }
      return;
    }
  }
  // The thread is idle and starts no round until this copy is done.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  std::lock_guard lock(mutex_);
  hold_ = false;
  caught_up_ = false;
  wanted_ = false;
}

bool LogCopier::Holding() {
  std::lock_guard lock(mutex_);
  return hold_ || stop_;
}

bool LogCopier::CopyRounds() {
  int last_log = -1;
  int last_done = -1;
  while (!Holding()) {
    int log = 0;
    int done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    if (rc != SQLITE_OK || (done == last_done && done < log)) {
      // Nothing copied: wait rather than spin.
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kPauseAfterNoProgress, [this] { return hold_ || stop_; });
      return false;
    }
    // SQLite flushes the file only after a complete copy, and the
    // collector makes that one: the disk starts writing each round's pages
    // here, without waiting for them, so that they are written by then and
    // the collector's flush is short.
    if (done != last_done) ::sync_file_range(file_, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (done == log && last_log >= 0 && log - last_log < limits_.caught_up_frames) return true;
    last_log = log;
    last_done = done;
  }
  return false;
}

void LogCopier::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (wanted_ && !hold_ && !caught_up_); });
    if (stop_) return;
    wanted_ = false;
    copying_ = true;
    lock.unlock();
    const bool caught_up = CopyRounds();
    lock.lock();
    copying_ = false;
    caught_up_ = caught_up && !hold_;
    idle_.notify_all();
  }
}

}  // namespace rt8100::store::detail
