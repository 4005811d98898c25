// The collector's state file, "controller-G-ID.state" beside the journal.
//
// Reading a record consumes it on the controller, and a record is only safe
// once the journal and the store have it on the disk. Collection goes in
// batches of reads (at most a second or kBatchRecords records); the state
// file says, on the disk, at every moment:
// - `stored`: the load pointer up to which every record read is on the disk
//   in the journal and the store (the first record not durably kept);
// - `limit`: how far the load pointer may have gone: before a batch is read
//   it is written ahead, so that reads never pass a limit the disk does not
//   know of; equal to `stored` when no batch is under way;
// - `journal_size`: the journal's size on the disk with the records before
//   `stored`, to cut it back to, so that records read again are not in it
//   twice.
// A batch's records reach the journal and the store as they are read; once
// both are flushed, the file is rewritten with the new `stored`. At the next
// start (after a kill or a power cut) a load pointer found between `stored`
// and `limit` is moved back to `stored` and those records are read again:
// the store drops what it already holds by its key, the journal is cut back.
//
// The file holds one line of fixed width, rewritten in place by one write
// and flushed before anything that relies on it, so the disk holds either the
// old line or the new one. Files an older collector wrote ("reading P" /
// "settled P", one record at a time) are read as a batch of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt8100::jobs {

// A file beside the journal at `journal_path`: its ".csv" replaced by
// `extension` (or `extension` added).
std::string PathBesideJournal(const std::string& journal_path, const std::string& extension);

// The state file beside `journal_path`: its ".csv" replaced by ".state"
// (or ".state" added).
std::string StatePathBeside(const std::string& journal_path);

struct CollectionMark {
  int stored = 0;                 // the first record not durably kept
  int limit = 0;                  // reads may have reached up to here
  std::int64_t journal_size = 0;  // the journal on the disk with those before `stored`

  // A batch was being read when the mark was written.
  bool in_flight() const { return limit != stored; }
};

class CollectionState {
 public:
  CollectionState() = default;
  ~CollectionState();
  CollectionState(const CollectionState&) = delete;
  CollectionState& operator=(const CollectionState&) = delete;

  // Opens or creates (0600, its folder flushed) the file. A file that cannot
  // be read as a state line is taken as holding no mark; `notice()` says so.
  bool Open(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  const std::string& notice() const { return notice_; }

  // The mark the file held when it was opened; nullopt for a new file.
  const std::optional<CollectionMark>& found() const { return found_; }

  // Writes `mark` and flushes it to the disk before returning true.
  bool Write(const CollectionMark& mark, std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
  std::string notice_;
  std::optional<CollectionMark> found_;
};

}  // namespace rt8100::jobs
