// The record journal: every record the collection job reads is appended to
// a CSV file before it is shown, because reading a record consumes it on the
// controller and the window's log keeps neither old lines nor anything past
// the program's end.
//
// UTF-8, a header row, one row per record, flushed per record. Columns:
// time collected (local, YYYY-MM-DD HH:MM:SS), network group, network ID,
// source, event date (YYYY-MM-DD), event time (HH:MM:SS), status (two hex
// digits), remark (two hex digits, all eight bits), kind (decimal, bit 7
// cleared), title (without its surrounding blanks).
#pragma once

#include <cstdio>
#include <string>

#include "commands/records.h"

namespace rt8100::jobs {

inline constexpr const char* kJournalHeader =
    "collected,group,id,source,date,time,status,remark,kind,title";

// The journal of a controller: $XDG_DATA_HOME/rt8100/records/ (or
// ~/.local/share/rt8100/records/ when XDG_DATA_HOME is unset or not an
// absolute path), one file per address, "controller-G-ID.csv". Empty when
// neither XDG_DATA_HOME nor HOME gives a place.
std::string DefaultJournalPath(ControllerAddress address);

// One row, without its line end.
std::string JournalRow(const std::string& collected_at, ControllerAddress address,
                       const EventRecord& record);

// "YYYY-MM-DD HH:MM:SS" of the system's local time now.
std::string CollectedAtNow();

class RecordJournal {
 public:
  RecordJournal() = default;
  ~RecordJournal();
  RecordJournal(const RecordJournal&) = delete;
  RecordJournal& operator=(const RecordJournal&) = delete;

  // Opens `path` for appending, creating missing directories (mode 0700) and
  // writing the header row into an empty file. False with a reason.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Appends and flushes one row; false when the row could not be written.
  bool Append(ControllerAddress address, const EventRecord& record);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace rt8100::jobs
