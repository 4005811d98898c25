// Copies a SQLite write-ahead log into its database file on a thread of its
// own, so that a collector does not wait for the copy.
//
// SQLite makes that copy (a checkpoint) inside the commit that fills the
// log, and a complete copy ends with a flush of the file to the disk: with a
// million records the random pages of the card index make it tens of
// milliseconds, every few thousand records, on the collection's path. Here
// the thread copies in rounds while the collector goes on, and the disk
// starts writing each round's pages at once; a round copies what came in
// during the one before, so the rounds shorten. When one found only a few
// new frames, the collector's next commit copies those few itself: a
// complete copy, after which SQLite starts the log again from its beginning.
//
// Nothing here decides what is durable: SQLite's own checkpoint makes every
// copy, and the log is only started again after a complete one, as before.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace rt8100::store::detail {

class LogCopier {
 public:
  // Lengths of the log in frames (one page each).
  struct Limits {
    int wake_frames = 4000;      // the thread starts its rounds (16 MB of 4 KB pages)
    int caught_up_frames = 256;  // a round that found fewer new ones ends the rounds
    // The collector copies the rest itself at this length (128 MB),
    // waiting for a round in progress: the log stays this short when
    // records come faster than the disk takes the copies.
    int most_frames = 32000;
  };

  // The copier of the database file at `path`, with a connection of its
  // own; nothing when that connection cannot be opened (SQLite's own
  // checkpoints then stay in place).
  static std::unique_ptr<LogCopier> Start(const std::string& path, Limits limits);
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;
  ~LogCopier();

  // Takes over the checkpoints of the collector's connection `db`: SQLite's
  // own are turned off and the copier is called after each of its commits.
  // The copier must outlive that connection's commits.
  void Serve(sqlite3* db);

 private:
  LogCopier(sqlite3* db, int file, Limits limits);
  static int OnCommit(void* self, sqlite3* db, const char* name, int frames);
  void AfterCommit(sqlite3* db, int frames);
  void Run();
  // One series of rounds; true when it caught up with the collector.
  bool CopyRounds();
  bool Holding();

  sqlite3* db_;  // the thread's own connection
  int file_;     // the database file, whose writing each round starts
  Limits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;  // the thread waits here
  std::condition_variable idle_;  // the collector waits here for a round to end
  bool wanted_ = false;           // the log has grown past wake_frames
  bool copying_ = false;          // rounds in progress
  bool caught_up_ = false;        // the collector may finish the copy
  bool hold_ = false;             // the collector copies now: no new round
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace rt8100::store::detail
