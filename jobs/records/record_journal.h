// The record journal: every record the collection job reads is appended to
// a CSV file before it is shown, because reading a record consumes it on the
// controller and the window's log keeps neither old lines nor anything past
// the program's end.
//
// UTF-8, a header row, one row per record. Columns: time collected (local,
// YYYY-MM-DD HH:MM:SS), network group, network ID, source, event date
// (YYYY-MM-DD), event time (HH:MM:SS), status (two hex digits), remark (two
// hex digits, all eight bits), kind (decimal, bit 7 cleared), title (without
// its surrounding blanks).
//
// Each row goes to the file in one write of the complete line, so a row is
// either all there or, when the disk fills in the middle of it, cut back off
// at once; a file that still ends in a part of a row (the machine went down
// during the write) has that part cut off when it is opened next, and the
// opener is told. The file is created private to the user (0600). Rows reach
// the disk at each Flush (one a batch); the size they reached is
// durable_size(), which the collector's state file keeps so that the rows
// of a batch read again after a power cut can be cut back off first.
#pragma once

#include <cstdint>
#include <string>

#include "commands/records.h"
#include "jobs/records/record_sink.h"
#include "link/controller_identity.h"

namespace rt8100::jobs {

inline constexpr const char* kJournalHeader =
    "collected,group,id,source,date,time,status,remark,kind,title";

// The journal of a controller: $XDG_DATA_HOME/rt8100/records/ (or
// ~/.local/share/rt8100/records/ when XDG_DATA_HOME is unset or not an
// absolute path), a folder per link (LinkFolderName) and in it one file per
// address, "controller-G-ID.csv"; without a link, the file right under
// records/, where every journal lived before controllers had links. Empty
// when neither XDG_DATA_HOME nor HOME gives a place.
std::string DefaultJournalPath(const ControllerIdentity& identity);
inline std::string DefaultJournalPath(ControllerAddress address) {
  return DefaultJournalPath(ControllerIdentity{{}, address});
}

// The folder that holds the per-link folders of `kind` ("records",
// "snapshots") under the data folder; empty when there is no place.
std::string DataFolder(const std::string& kind);

// One row, without its line end.
std::string JournalRow(const std::string& collected_at, ControllerAddress address,
                       const EventRecord& record);

// The title of a record's kind as the journal writes it.
std::string JournalTitle(const EventRecord& record);

// mkdir -p, the folders it makes private to the user (0700) and flushed into
// their parents.
bool MakePrivateFolders(const std::string& dir, std::string& error);

// "YYYY-MM-DD HH:MM:SS" of the system's local time now.
std::string CollectedAtNow();

class RecordJournal : public RecordSink {
 public:
  RecordJournal() = default;
  ~RecordJournal() override;
  RecordJournal(const RecordJournal&) = delete;
  RecordJournal& operator=(const RecordJournal&) = delete;

  // How Open treats a missing folder: the default journal's folders are
  // the program's own and are made (mode 0700); a file the operator named
  // must go into a folder that exists.
  enum class Folders { kCreate, kMustExist };

  // Opens `path` for appending, writing the header row into an empty file.
  // False with a reason. When the file ended in an incomplete row, that
  // part is cut off and `notice()` says so.
  bool Open(const std::string& path, std::string& error, Folders folders = Folders::kCreate);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // What Open had to repair, for the operator; empty when nothing.
  const std::string& notice() const { return notice_; }
  // Bytes in the file now; -1 when it is not open.
  std::int64_t size() const;

  // Bytes of the file known to be on the disk: at Open, after each Flush
  // and CutBack.
  std::int64_t durable_size() const { return durable_size_; }

  SinkResult Take(const CollectedRecord& record) override;
  SinkResult Flush() override;
  // Cuts off the rows written since the last flush, unless another
  // program has added to the file since (a copy file shared by two
  // collectors): then they stay.
  void Abandon() override;
  // Cuts the file back to `size` bytes and flushes it, for records about to
  // be read again; nothing when it is not longer.
  bool CutBack(std::int64_t size, std::string& error);

  // Appends one row and has it on its way to the disk; false when the row
  // could not be written whole (nothing of it is left behind then, as far
  // as the file system lets it be cut back).
  bool Append(ControllerAddress address, const EventRecord& record);

 private:
  bool AppendLine(const std::string& line, std::string& error);

  int fd_ = -1;
  std::string path_;
  std::string notice_;
  std::int64_t durable_size_ = 0;
  // Where this program's last row ended; -1 when unknown.
  std::int64_t written_end_ = -1;
};

}  // namespace rt8100::jobs
