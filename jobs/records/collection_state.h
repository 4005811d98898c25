// The collector's state file, "controller-G-ID.state" beside the journal.
//
// Reading a record consumes it on the controller, so a collector killed
// between the read and the journal's row would lose that record. Before each
// read the job writes an intent, "reading at load pointer P" with the
// journal's size then; once every sink has the record the intent is
// settled. The next run that finds an intent unsettled decides from the
// journal and the controller's pointers:
// - the journal has grown past the size noted: the row is there (the journal
//   is the last sink, so every sink has it): nothing to do;
// - the load pointer is exactly one past P: the record was consumed and not
//   kept; the pointer is moved back by one and the record read again (a set
//   command: without a log-on the record is at risk, and the run says so);
// - the load pointer is still P: the read never took effect: nothing to do;
// - anything else (another collector moved on, the ring wrapped): the
//   pointer is left alone, the record is at risk, and the run says so.
//
// The file holds one line of fixed width, rewritten in place by one write,
// so a kill leaves either the old line or the new one.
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

struct ReadIntent {
  int position = 0;               // the load pointer the read was made at
  std::int64_t journal_size = 0;  // bytes in the journal before the read
};

class CollectionState {
 public:
  CollectionState() = default;
  ~CollectionState();
  CollectionState(const CollectionState&) = delete;
  CollectionState& operator=(const CollectionState&) = delete;

  // Opens or creates (0600) the file. A file that cannot be read as a state
  // line is taken as holding no intent; `notice()` says so.
  bool Open(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  const std::string& notice() const { return notice_; }

  // The intent the file holds when it is not settled.
  const std::optional<ReadIntent>& unsettled() const { return unsettled_; }

  bool Intend(const ReadIntent& intent, std::string& error);
  bool Settle(std::string& error);

 private:
  bool Write(const char* word, const ReadIntent& intent, std::string& error);

  int fd_ = -1;
  std::string path_;
  std::string notice_;
  std::optional<ReadIntent> unsettled_;
  ReadIntent last_;
};

}  // namespace rt8100::jobs
